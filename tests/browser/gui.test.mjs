// The graphical mode of the browser client: its panels in Chromium against a
// real host, with telnet callers and other browsers on the other side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, newPage, startServer, telnetUser, SYSOP } from './support.mjs';

const ALICE = { id: 'Alice', password: 'alice1' };
const BOB = { id: 'Bob', password: 'bob1' };
const CAROL = { id: 'Carol', password: 'carol1' };
const DAVE = { id: 'Dave', password: 'dave1' };
const ERIN = { id: 'Erin', password: 'erin1' };
// Dave's password once the preferences test has changed it.
const DAVE_NEW_PASSWORD = { id: 'Dave', password: 'dave22' };
const WAIT = { timeout: 15000 };

let server;
before(async () => {
  server = await startServer({ users: [ALICE, BOB, CAROL, DAVE, ERIN] });
});
after(async () => {
  await closeBrowser();
  await server?.stop();
});

// Loads the page and starts the graphical mode in a root of its own, as the
// logon form does; resolves with the page and what startGraphical returned.
// window.guiExits counts the calls of onExit.
async function openGui(t, account, { viewport, takeOver = false, page } = {}) {
  page ??= await newPage(t, viewport ? { viewport } : {});
  await page.goto(server.webUrl);
  const result = await page.evaluate(
    async ({ user, password, takeOver }) => {
      const { startGraphical } = await import('/gui/main.js');
      window.guiExits = 0;
      const root = document.createElement('div');
      document.body.replaceChildren(root);
      return startGraphical(root, { user, password, takeOver, onExit: () => (window.guiExits += 1) });
    },
    { user: account.id, password: account.password, takeOver },
  );
  return { page, result };
}

async function loggedOn(t, account, options) {
  const { page, result } = await openGui(t, account, options);
  assert.deepEqual(result, { ok: true });
  return page;
}

const panel = (page, name) => page.getByRole('tabpanel', { name });

// A telnet caller hung up when the test ends, however it ends.
async function caller(t, account) {
  const c = await telnetUser(server.telnetPort, account.id, account.password);
  t.after(() => c.close());
  return c;
}

test('chat goes both ways between the browser and a telnet caller, with the join and leave lines', async (t) => {
  const page = await loggedOn(t, ALICE);
  const chat = panel(page, 'Chat');
  await chat.getByText('Channel: 1').waitFor(WAIT);

  const bob = await caller(t, BOB);
  // Bob's logon notice refreshes the list of who is on line.
  await panel(page, 'Who').getByRole('button', { name: 'Information on Bob' }).waitFor(WAIT);

  bob.line('!hello <b>browser</b>');
  const log = chat.getByRole('log', { name: 'Chat lines' });
  await log.getByText('hello <b>browser</b>').waitFor(WAIT);
  assert.equal(await log.locator('b').count(), 0, 'server text is never markup');

  await chat.getByLabel('Chat line', { exact: true }).fill('hi terminal');
  await chat.getByLabel('Chat line', { exact: true }).press('Enter');
  await bob.expect('hi terminal');
  await log.getByText('hi terminal').waitFor(WAIT);
  assert.equal(await chat.getByLabel('Chat line', { exact: true }).inputValue(), '');

  await chat.getByLabel('Channel number').fill('7');
  await chat.getByRole('button', { name: 'Change channel' }).click();
  await bob.expect('has left this channel.');
  await chat.getByText('Channel: 7').waitFor(WAIT);
  await log.getByText('has joined this channel.').waitFor(WAIT);
  await chat.getByLabel('Users on this channel').getByText(/Alice/).waitFor(WAIT);

  // A user's name in a chat line opens his information.
  await log.getByRole('button', { name: 'Information on Bob' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('User information: Bob').waitFor(WAIT);
  await dialog.getByText('Class').waitFor(WAIT);
  await dialog.getByRole('button', { name: 'Close' }).press('Enter');
  await dialog.waitFor({ state: 'hidden', ...WAIT });
});

test('a quick note from a telnet caller shows a badge, is read, answered and deleted', async (t) => {
  const page = await loggedOn(t, CAROL);
  const notes = panel(page, 'Notes');
  const erin = await caller(t, ERIN);
  erin.line('=Carol meet me on channel 7');
  await notes.getByText('A quick note from Erin has arrived.').waitFor(WAIT);
  await notes.getByRole('heading', { name: 'Quick notes 1 new quick note' }).waitFor(WAIT);

  await notes.getByRole('button', { name: 'Read notes' }).click();
  await notes.getByText('meet me on channel 7').waitFor(WAIT);
  await notes.getByText(/From\s*Erin\s*on/).waitFor(WAIT);
  assert.equal(await notes.locator('.gui-badge:visible').count(), 0, 'reading clears the badge');

  await notes.getByRole('button', { name: 'Answer' }).click();
  assert.equal(await notes.getByLabel('To (User-ID)').inputValue(), 'Erin');
  await notes.getByLabel('Note', { exact: true }).fill('see you there');
  await notes.getByRole('button', { name: 'Send note' }).click();
  await notes.getByText('Quick Note sent to Erin').waitFor(WAIT);
  await erin.expect('A quick note from Carol');

  await notes.getByRole('button', { name: 'Delete' }).click();
  await notes.getByText('Deleted').waitFor(WAIT);
  await notes.getByText('End of list').waitFor(WAIT);

  // A refusal of the server is shown as its text.
  await notes.getByLabel('To (User-ID)').fill('Nobody');
  await notes.getByLabel('Note', { exact: true }).fill('hello?');
  await notes.getByRole('button', { name: 'Send note' }).click();
  await notes.getByText('Cannot find user Nobody').waitFor(WAIT);
});

test('preferences and a new password are stored and read back at the next logon', async (t) => {
  let page = await loggedOn(t, DAVE);
  let prefs = panel(page, 'Preferences');
  // The form is filled from the stored record before it is changed.
  await assert.doesNotReject(() => prefs.getByLabel('Accept quick notes').and(page.locator(':checked')).waitFor(WAIT));
  await prefs.getByLabel('Handle', { exact: true }).fill('Davy');
  await prefs.getByLabel('Logon message').fill('Back from lunch');
  await prefs.getByLabel('Refuse pages').check();
  await prefs.getByLabel('Chat channel at the next logon').fill('12');
  await prefs.getByRole('button', { name: 'Save preferences' }).click();
  await prefs.getByText('Information updated').waitFor(WAIT);

  await prefs.getByLabel('New password', { exact: true }).fill('dave22');
  await prefs.getByLabel('New password again').fill('dave22');
  await prefs.getByRole('button', { name: 'Change password' }).click();
  await prefs.getByText('Your password has been changed.').waitFor(WAIT);
  await page.getByRole('button', { name: 'Log off' }).click();
  await page.waitForFunction(() => window.guiExits === 1);

  page = await loggedOn(t, DAVE_NEW_PASSWORD, { page });
  prefs = panel(page, 'Preferences');
  await page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Davy'));
  assert.equal(await prefs.getByLabel('Handle', { exact: true }).inputValue(), 'Davy');
  assert.equal(await prefs.getByLabel('Logon message').inputValue(), 'Back from lunch');
  assert.equal(await prefs.getByLabel('Refuse pages').isChecked(), true);
  assert.equal(await prefs.getByLabel('Chat channel at the next logon').inputValue(), '12');
  await panel(page, 'Chat').getByText('Channel: 12').waitFor(WAIT);
});

test('the client answers a burst of requests in order, past the host\'s rate, and matches each answer to its request', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  const outcome = await page.evaluate(async ({ user, password }) => {
    const { CsClient } = await import('/gui/cs.js');
    const cs = new CsClient(`ws://${location.host}/ws`);
    await cs.connect();
    // Taken over: the chat test's session may not have ended yet.
    const logon = await cs.logon(user, password, true);
    if (!logon.ok) return [`logon: ${logon.code} ${logon.reason}`];
    // More requests than the host serves in a second, alternating two kinds.
    const answers = await Promise.all(
      Array.from({ length: 30 }, (_, i) => (i % 2 === 0 ? cs.read('sau:gch') : cs.read('sau:info', { target: user }))),
    );
    await cs.logoff();
    return answers.map((a) => (a.ok ? (Array.isArray(a.record) ? 'channel' : a.fields[0]) : `refused: ${a.reason}`));
  }, { user: ALICE.id, password: ALICE.password });
  assert.deepEqual(outcome, Array.from({ length: 30 }, (_, i) => (i % 2 === 0 ? 'channel' : ALICE.id)));
});

test('a sysop looks up, credits and suspends a user, disconnects another, and reads the statistics as charts', async (t) => {
  const alice = await loggedOn(t, ALICE);
  assert.equal(await alice.getByRole('tab', { name: 'Sysop' }).count(), 0, 'no sysop panel without the sysop key');

  const page = await loggedOn(t, SYSOP, { viewport: { width: 1920, height: 1080 } });
  const sysop = panel(page, 'Sysop');

  // The charts draw the server's figures: a bar per hour for each series,
  // whose calls since the snapshot add up to what the statistics text says.
  const calls = sysop.getByRole('img', { name: /^Calls per hour of the day/ });
  await calls.waitFor(WAIT);
  assert.equal(await calls.locator('rect.gui-chart-bar').count(), 48);
  assert.ok((await calls.locator('.gui-chart-tick').count()) >= 2, 'the value axis is labelled');
  await calls.getByText('hour of the day', { exact: true }).waitFor(WAIT);
  const columnSums = await sysop.locator('table', { hasText: 'Calls per hour of the day' }).evaluate((table) =>
    [1, 2].map((col) => [...table.tBodies[0].rows].reduce((sum, row) => sum + Number(row.cells[col].textContent), 0)),
  );
  assert.equal(await sysop.locator('table', { hasText: 'Calls per hour' }).locator('tbody tr').count(), 24);
  const text = await sysop.getByLabel('Usage statistics as text').textContent();
  assert.equal(columnSums[1], Number(text.match(/Calls since the snapshot \(hourly tables\): (\d+)/)[1]));
  assert.ok(columnSums[0] >= 2, 'this test\'s own logons are counted');
  await sysop.getByRole('img', { name: /^Use per hour of the day/ }).waitFor(WAIT);

  await sysop.getByLabel('User-ID to look up').fill('Bob');
  await sysop.getByLabel('User-ID to look up').press('Enter');
  await sysop.getByText('NEWUSER').first().waitFor(WAIT);
  assert.equal(await sysop.getByLabel('User-ID to act on').inputValue(), 'Bob');

  await sysop.getByLabel('Credits', { exact: true }).fill('50');
  await sysop.getByRole('button', { name: 'Post credits' }).click();
  await sysop.getByText('Posted to Bob: 50 paid credits.').waitFor(WAIT);
  const credits = sysop.locator('dt', { hasText: /^Credits$/ }).locator('xpath=following-sibling::dd[1]');
  await page.waitForFunction((el) => el.textContent === '50', await credits.elementHandle());

  await sysop.getByRole('button', { name: 'Suspend or reinstate' }).click();
  await sysop.getByRole('status').filter({ hasText: /suspend/i }).waitFor(WAIT);
  const { result } = await openGui(t, BOB);
  assert.equal(result.ok, false);
  assert.equal(result.code, 'suspended');

  // The user the sysop disconnects is told why and goes back to the form.
  // A name anywhere leads to the sysop's look-up of the user, ready to act on.
  await panel(page, 'Who').getByRole('button', { name: 'Information on Alice' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Sysop look-up' }).click();
  await page.waitForFunction(() => document.activeElement?.labels?.[0]?.textContent === 'User-ID to look up');
  await page.waitForFunction((el) => el.value === 'Alice', await sysop.getByLabel('User-ID to act on').elementHandle());
  await sysop.getByRole('button', { name: 'Disconnect' }).click();
  await sysop.getByText('The user was on line and has been disconnected.').waitFor(WAIT);
  const ended = alice.getByRole('alert');
  await ended.getByText('The server has ended your session.').waitFor(WAIT);
  await ended.getByRole('button', { name: 'Back to the logon form' }).press('Enter');
  assert.equal(await alice.evaluate(() => window.guiExits), 1);
});

test('a phone-sized window shows one panel at a time, a wide one all side by side; the keyboard reaches everything', async (t) => {
  const phone = await loggedOn(t, CAROL, { viewport: { width: 360, height: 740 } });
  const tabs = phone.getByRole('tab');
  await tabs.first().waitFor(WAIT);
  assert.equal(await phone.getByRole('tabpanel').count(), 1, 'one panel on view');
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'no sideways scrolling');

  await phone.getByRole('tab', { name: 'Who' }).focus();
  await phone.keyboard.press('ArrowRight');
  assert.equal(await phone.getByRole('tab', { name: 'Chat' }).getAttribute('aria-selected'), 'true');
  assert.equal(await phone.evaluate(() => document.activeElement.textContent), 'Chat');
  assert.notEqual(await phone.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none', 'focus is visible');
  const chat = panel(phone, 'Chat');
  await chat.waitFor(WAIT);
  // From the tab bar the keyboard goes into the panel: the log, then the line.
  const focusedLabel = () => phone.evaluate(() => document.activeElement.labels?.[0]?.textContent);
  for (let i = 0; i < 6 && (await focusedLabel()) !== 'Chat line'; i++) await phone.keyboard.press('Tab');
  assert.equal(await phone.evaluate(() => document.activeElement.labels?.[0]?.textContent), 'Chat line');
  await phone.keyboard.type('typed without a mouse');
  await phone.keyboard.press('Enter');
  await chat.getByRole('log', { name: 'Chat lines' }).getByText('typed without a mouse').waitFor(WAIT);
  // Back up to the tab bar (the chat line's name button is on the way).
  for (let i = 0; i < 5 && (await phone.evaluate(() => document.activeElement.role)) !== 'tab'; i++) {
    await phone.keyboard.press('Shift+Tab');
  }
  await phone.keyboard.press('ArrowRight');
  await phone.keyboard.press('Enter');
  await panel(phone, 'Notes').waitFor(WAIT);
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'no sideways scrolling');

  const wide = await loggedOn(t, DAVE_NEW_PASSWORD, { viewport: { width: 1920, height: 1080 } });
  await wide.getByRole('tabpanel', { name: 'Preferences' }).waitFor(WAIT);
  assert.equal(await wide.getByRole('tablist').isVisible(), false);
  const tops = await wide.getByRole('tabpanel').evaluateAll((panels) => panels.map((p) => p.getBoundingClientRect().top));
  assert.equal(tops.length, 6, 'every panel on view');
  assert.ok(tops.filter((top) => top === tops[0]).length >= 3, 'panels side by side');
  assert.ok(await wide.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
});

test('from the logon form: a refusal shows its reason, a session on line elsewhere is taken over, logging off comes back', async (t) => {
  const page = await newPage(t);
  // The protocol's own reason reaches the form, which offers the terminal for sign-ups.
  const { result } = await openGui(t, { id: 'NEW', password: '' }, { page });
  assert.deepEqual({ ok: result.ok, code: result.code }, { ok: false, code: 'no sign-up' });

  await page.goto(server.webUrl);
  const logOn = async (account) => {
    await page.getByLabel('User-ID', { exact: true }).fill(account.id);
    await page.getByLabel('Password').fill(account.password);
    await page.getByLabel('Graphical').check();
    await page.getByRole('button', { name: 'Log on' }).click();
  };
  await logOn({ id: BOB.id, password: 'wrong' });
  await page.getByText('Wrong User-ID or password.').waitFor(WAIT);

  const elsewhere = await caller(t, ERIN);
  await logOn(ERIN);
  await page.getByRole('button', { name: 'Take over' }).click();
  await page.getByText('Logged on as Erin').waitFor(WAIT);
  await assert.rejects(elsewhere.expect('never sent'), /closed before/, 'the other session is ended');

  await page.getByRole('button', { name: 'Log off' }).press('Enter');
  await page.getByLabel('User-ID', { exact: true }).waitFor(WAIT);
  assert.equal(await page.getByRole('alert').filter({ hasText: /\S/ }).count(), 0, 'a logoff needs no explanation');
});
