// The browser client's page and its terminal mode: a real page in Chromium
// on a real host, with a telnet caller on the other side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, MAIN_MENU, newPage, REMOTE_NAME, startServer, telnetUser } from './support.mjs';

// Each test logs on accounts of its own, so that none waits for the host
// to see an earlier test's session end.
const ALICE = { id: 'Alice', password: 'alice1' };
const BOB = { id: 'Bob', password: 'bob1' };
const CAROL = { id: 'Carol', password: 'carol1' };
const DAVE = { id: 'Dave', password: 'dave1' };
const ERIN = { id: 'Erin', password: 'erin1' };
const FRANK = { id: 'Frank', password: 'frank1' };

let server;
before(async () => {
  server = await startServer({ users: [ALICE, BOB, CAROL, DAVE, ERIN, FRANK] });
});
after(async () => {
  await closeBrowser();
  await server?.stop();
});

// What the terminal shows now, its rows joined by newlines.
function screenText(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.xterm-rows > div')]
      .map((row) => row.textContent.replace(/\u00a0/g, ' '))
      .join('\n'),
  );
}

// Waits until `matches(rows)` holds for the terminal's rows (run in the page).
async function waitForRows(page, matches, what, timeout) {
  try {
    await page.waitForFunction(
      ({ source, wanted }) => {
        const rows = [...document.querySelectorAll('.xterm-rows > div')].map((row) =>
          row.textContent.replace(/\u00a0/g, ' '),
        );
        return new Function('rows', 'wanted', source)(rows, wanted);
      },
      { source: matches, wanted: what },
      { timeout, polling: 50 },
    );
  } catch {
    assert.fail(`the terminal did not show "${what}"; it shows:\n${await screenText(page)}`);
  }
}

function waitForScreen(page, text, timeout = 15000) {
  return waitForRows(page, 'return rows.some((row) => row.includes(wanted));', text, timeout);
}

// Waits for `prompt` at the end of the last row that is not blank: the
// host is waiting for an answer to it now.
function waitForPrompt(page, prompt, timeout = 15000) {
  return waitForRows(
    page,
    'const shown = rows.filter((row) => row.trim()); return shown.length > 0 && shown[shown.length - 1].trimEnd().endsWith(wanted.trimEnd());',
    prompt,
    timeout,
  );
}

// Resizes the window and waits for the terminal to take the new size,
// which it reports to the host before anything typed after it.
async function resizeWindow(page, width, height) {
  const before = await page.evaluate(() => document.querySelectorAll('.xterm-rows > div').length);
  await page.setViewportSize({ width, height });
  await page.waitForFunction((rows) => document.querySelectorAll('.xterm-rows > div').length !== rows, before);
}

async function logOnInTerminal(page, { id, password }) {
  await page.goto(server.webUrl);
  await page.fill('#logon-user', id);
  await page.fill('#logon-password', password);
  await page.click('#logon-submit');
  await waitForPrompt(page, MAIN_MENU);
}

test('the terminal answers the logon prompts, reports its size and reconnects', async (t) => {
  const page = await newPage(t, { viewport: { width: 1600, height: 900 } });
  for (const file of ['vendor/xterm.mjs', 'vendor/addon-fit.mjs', 'vendor/xterm.css']) {
    assert.equal((await page.request.get(server.webUrl + file)).status(), 200, file);
  }
  // The page's text frames, passed on to the host: size reports only.
  const sent = [];
  let frameArrived = () => {};
  await page.routeWebSocket(/\/ws$/, (socket) => {
    const host = socket.connectToServer();
    socket.onMessage((message) => {
      if (typeof message === 'string') sent.push(JSON.parse(message));
      host.send(message);
      frameArrived();
    });
  });
  const framesSent = (count) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${count} text frames expected, ${sent.length} sent`)), 15000);
      frameArrived = () => {
        if (sent.length < count) return;
        clearTimeout(timer);
        resolve();
      };
      frameArrived();
    });
  await logOnInTerminal(page, ALICE);
  const wide = sent[0];
  assert.equal(wide.type, 'size');
  assert.ok(wide.cols > 80 && wide.rows > 24, `a wide window is more than 80 by 24: ${JSON.stringify(wide)}`);
  const screen = await screenText(page);
  assert.match(screen, /User-ID: Alice\n/);
  assert.doesNotMatch(screen, /alice1/, 'the password is never shown');
  assert.equal(await page.inputValue('#logon-password'), '', 'the form keeps no password');

  // The host pauses long output a screenful at a time, by the height the
  // terminal reports: a short window gets the pause, a tall one does not.
  await resizeWindow(page, 1600, 300);
  await framesSent(2);
  assert.deepEqual(
    sent.map((frame) => frame.type),
    ['size', 'size'],
  );
  assert.ok(sent[1].rows < 24 && sent[1].cols === wide.cols, `the new size is reported: ${JSON.stringify(sent[1])}`);
  await page.keyboard.type('=H\r');
  await waitForPrompt(page, '(Enter to go on, N to stop)');
  await page.keyboard.type('N\r');
  await waitForPrompt(page, MAIN_MENU);
  await resizeWindow(page, 1600, 900);
  await page.keyboard.type('=H\r');
  await waitForScreen(page, 'Leave the system');
  await waitForPrompt(page, MAIN_MENU);
  assert.doesNotMatch(
    (await screenText(page)).split(`${MAIN_MENU}=H`).pop(),
    /-- More --/,
    'no pause on a tall window',
  );

  const telnet = await telnetUser(server.telnetPort, BOB.id, BOB.password);
  telnet.line('w');
  await telnet.expect('2 on line.');

  await page.keyboard.type('o\r');
  await page.waitForSelector('.terminal-reconnect:focus');
  await page.keyboard.press('Enter');
  await waitForScreen(page, 'Welcome, Alice!');
  await waitForPrompt(page, MAIN_MENU);
  telnet.close();
});

test('a browser caller and a telnet caller chat both ways', async (t) => {
  const page = await newPage(t);
  await logOnInTerminal(page, CAROL);
  const dave = await telnetUser(server.telnetPort, DAVE.id, DAVE.password);
  await page.keyboard.type('!hello from the browser\r');
  await dave.expect('hello from the browser');
  dave.line('!and hello from telnet');
  await waitForScreen(page, 'and hello from telnet');

  // Copy: a double click selects a word of the screen, Ctrl+C copies it.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const word = await page.evaluate(() => {
    const walker = document.createTreeWalker(document.querySelector('.xterm-rows'), NodeFilter.SHOW_TEXT);
    while (walker.nextNode() && !walker.currentNode.textContent.includes('from telnet'));
    const range = document.createRange();
    const at = walker.currentNode.textContent.indexOf('telnet') + 2;
    range.setStart(walker.currentNode, at);
    range.setEnd(walker.currentNode, at + 1);
    const box = range.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.mouse.dblclick(word.x, word.y);
  await page.keyboard.press('Control+C');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'telnet');

  // Paste: Ctrl+V types the clipboard's text at the prompt.
  await page.evaluate(() => navigator.clipboard.writeText('!a pasted line'));
  await page.keyboard.press('Control+V');
  await page.keyboard.press('Enter');
  await dave.expect('a pasted line');
  dave.close();
});

test('the logon form fits a phone and a wide screen without sideways scrolling', async (t) => {
  for (const [width, height] of [
    [360, 640],
    [1920, 1080],
  ]) {
    const page = await newPage(t, { viewport: { width, height } });
    await page.goto(server.webUrl);
    const layout = await page.evaluate(() => {
      const form = document.getElementById('logon-form').getBoundingClientRect();
      return { scrollWidth: document.documentElement.scrollWidth, left: form.left, right: form.right };
    });
    assert.ok(layout.scrollWidth <= width, `${width} px: the page is ${layout.scrollWidth} px wide`);
    assert.ok(layout.left >= 0 && layout.right <= width, `${width} px: the form spans ${layout.left}..${layout.right}`);
  }
});

test('the form says a plain connection is not encrypted only when another machine is served it', async (t) => {
  const page = await newPage(t);
  const hint = page.locator('#plain-connection');
  await page.goto(server.webUrl);
  await page.locator('#logon-user').waitFor();
  assert.equal(await hint.isVisible(), false, 'shown to this machine');
  await page.goto(`http://${REMOTE_NAME}:${server.webPort}/`);
  await hint.waitFor({ state: 'visible' });
  assert.match(await hint.textContent(), /not encrypted/);
});

test('the keyboard alone logs on, reaches the terminal and comes back to the form', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);
  assert.equal(await focused(), 'logon-user', 'the User-ID field has the focus');
  await page.keyboard.type(ERIN.id);
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'logon-password');
  await page.keyboard.type(ERIN.password);
  await page.keyboard.press('Enter');
  await waitForPrompt(page, MAIN_MENU);
  await page.keyboard.type('w\r');
  await waitForScreen(page, ' on line.');

  await page.keyboard.press('Control+]');
  assert.equal(await focused(), 'terminal-back secondary', 'Ctrl+] leaves the terminal for its bar');
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none', 'the focus is visible');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#logon-form', { state: 'visible' });
  assert.equal(await page.inputValue('#logon-user'), ERIN.id);
  assert.equal(await focused(), 'logon-password', 'back on the form, ready for the password');
});

test('a refused password is answered once, then the caller types', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  await page.fill('#logon-user', FRANK.id);
  await page.fill('#logon-password', 'wrong1');
  await page.click('#logon-submit');
  await waitForScreen(page, 'not accepted');
  await waitForPrompt(page, 'User-ID:');
  await page.keyboard.type(`${FRANK.id}\r`);
  await waitForPrompt(page, 'Password:');
  await page.keyboard.type(`${FRANK.password}\r`);
  await waitForPrompt(page, MAIN_MENU);
  assert.doesNotMatch(await screenText(page), /wrong1|frank1/, 'no password is shown');
});

test("signing up opens the terminal at the host's own sign-up", async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  await page.click('#signup');
  await waitForPrompt(page, 'Choose a User-ID (1 to 29 letters, digits and blanks):');
});
