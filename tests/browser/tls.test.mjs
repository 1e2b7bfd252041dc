// The page over https from a host with a certificate of its own: both modes
// log on over wss, and the form has no warning of a plain connection.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, logOnGraphical, MAIN_MENU, newPage, REMOTE_NAME, startServer } from './support.mjs';

const ALICE = { id: 'Alice', password: 'alice1' };
const BOB = { id: 'Bob', password: 'bob1' };

let server;
before(async () => {
  server = await startServer({ users: [ALICE, BOB], tls: true });
});
after(async () => {
  await closeBrowser();
  await server?.stop();
});

test('over https the terminal and the graphical mode log on, and no warning is shown', async (t) => {
  assert.match(server.webUrl, /^https:/);
  // The certificate is the test's own: the browser is told to take it,
  // which Chromium never does for a service worker's script.
  const untrusted = { ignoreHTTPSErrors: true, serviceWorkers: 'block' };
  const page = await newPage(t, untrusted);
  await page.goto(`https://${REMOTE_NAME}:${server.webPort}/`);
  await page.locator('#logon-user').waitFor();
  assert.equal(await page.locator('#plain-connection').isVisible(), false, 'https is encrypted');

  await page.goto(server.webUrl);
  await page.fill('#logon-user', ALICE.id);
  await page.fill('#logon-password', ALICE.password);
  await page.click('#logon-submit');
  await page.waitForFunction(
    (menu) => [...document.querySelectorAll('.xterm-rows > div')].some((row) => row.textContent.includes(menu)),
    MAIN_MENU.trimEnd(),
    { timeout: 15000 },
  );

  const graphical = await newPage(t, untrusted);
  await logOnGraphical(graphical, server, BOB);
});
