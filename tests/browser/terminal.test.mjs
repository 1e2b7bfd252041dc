// The terminal mode of the browser client: a real page in Chromium on a
// real host, with a telnet caller on the other side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, newPage, startServer, telnetUser } from './support.mjs';

let server;
before(async () => {
  server = await startServer({ users: [{ id: 'Alice', password: 'alice1' }] });
});
after(async () => {
  await closeBrowser();
  await server?.stop();
});

test('the page and the libraries it loads are served with their types', async (t) => {
  const page = await newPage(t);
  assert.equal((await page.goto(server.webUrl)).status(), 200);
  const types = { 'vendor/xterm.mjs': 'text/javascript', 'vendor/addon-fit.mjs': 'text/javascript', 'vendor/xterm.css': 'text/css' };
  for (const [file, type] of Object.entries(types)) {
    const res = await page.request.get(server.webUrl + file);
    assert.equal(res.status(), 200, file);
    assert.match(res.headers()['content-type'], new RegExp(`^${type}`), file);
  }
  const alice = await telnetUser(server.telnetPort, 'Alice', 'alice1');
  alice.line('w');
  await alice.expect('1 on line.');
  alice.close();
});
