// The graphical mode's other views against a real host: the settings
// (preferences, password, credits), the sysop console's actions and charts,
// the logon form's refusals and take-over, the keyboard's way through the
// page, and the protocol client under a burst of requests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser,
  logOnGraphical,
  newPage,
  outsideTheWindow,
  PHONE,
  sidebar,
  startServer,
  SYSOP,
  lowContrast,
  telnetUser,
  WIDE,
} from './support.mjs';

const ALICE = { id: 'Alice', password: 'alice1' };
const BOB = { id: 'Bob', password: 'bob1' };
const CAROL = { id: 'Carol', password: 'carol1' };
const DAVE = { id: 'Dave', password: 'dave1' };
const ERIN = { id: 'Erin', password: 'erin1' };
const FRANK = { id: 'Frank', password: 'frank1' };
const GRACE = { id: 'Grace', password: 'grace1' };
const HEIDI = { id: 'Heidi', password: 'heidi1' };
// Dave's password once the settings test has changed it.
const DAVE_NEW_PASSWORD = { id: 'Dave', password: 'dave22' };
const WAIT = { timeout: 15000 };

let server;
before(async () => {
  server = await startServer({ users: [ALICE, BOB, CAROL, DAVE, ERIN, FRANK, GRACE, HEIDI] });
});
after(async () => {
  await closeBrowser();
  await server?.stop();
});

async function loggedOn(t, account, options = {}) {
  const page = await newPage(t, options);
  await logOnGraphical(page, server, account);
  return page;
}

async function caller(t, account) {
  const c = await telnetUser(server.telnetPort, account.id, account.password);
  t.after(() => c.close());
  return c;
}

async function openView(page, name) {
  const nav = await sidebar(page);
  await nav.getByRole('button', { name, exact: true }).click();
  const view = page.getByRole('region', { name });
  await view.waitFor(WAIT);
  return view;
}

test('preferences and a new password are stored and read back at the next logon', async (t) => {
  let page = await loggedOn(t, DAVE);
  let settings = await openView(page, 'Settings');
  // The form is filled from the stored record before it is changed.
  await settings.getByLabel('Accept quick notes').and(page.locator(':checked')).waitFor(WAIT);
  await settings.getByLabel('Handle', { exact: true }).fill('Davy');
  await settings.getByLabel('Logon message').fill('Back from lunch');
  await settings.getByLabel('Refuse pages').check();
  // The terminal's channels go to 65535; one past is refused before it is sent.
  await settings.getByLabel('Chat channel at the next logon').fill('65536');
  await settings.getByRole('button', { name: 'Save preferences' }).click();
  await settings.getByText('The chat channel is a number from 0 (none) to 65535.').waitFor(WAIT);
  await settings.getByLabel('Chat channel at the next logon').fill('12');
  await settings.getByRole('button', { name: 'Save preferences' }).click();
  await settings.getByText('Information updated').waitFor(WAIT);

  await settings.getByLabel('New password', { exact: true }).fill('dave22');
  await settings.getByLabel('New password again').fill('dave22');
  await settings.getByRole('button', { name: 'Change password' }).click();
  await settings.getByText('Your password has been changed.').waitFor(WAIT);
  await page.getByRole('button', { name: 'Log off' }).click();
  await page.getByLabel('User-ID', { exact: true }).waitFor(WAIT);
  assert.equal(await page.getByRole('alert').filter({ hasText: /\S/ }).count(), 0, 'a logoff needs no explanation');

  await logOnGraphical(page, server, DAVE_NEW_PASSWORD);
  await page.getByRole('heading', { name: 'Channel 12' }).waitFor(WAIT);
  settings = await openView(page, 'Settings');
  await page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Davy'));
  assert.equal(await settings.getByLabel('Logon message').inputValue(), 'Back from lunch');
  assert.equal(await settings.getByLabel('Refuse pages').isChecked(), true);
  assert.equal(await settings.getByLabel('Chat channel at the next logon').inputValue(), '12');
});

test('a channel past 32767 is joined, shown and left as the terminal numbers it', async (t) => {
  const page = await loggedOn(t, ERIN);
  const frank = await caller(t, FRANK);
  frank.line('=T 40000');
  const nav = await sidebar(page);
  await nav.getByRole('spinbutton', { name: /Go to chat channel/ }).fill('40000');
  await nav.getByRole('button', { name: 'Go', exact: true }).click();
  await page.getByRole('heading', { name: 'Channel 40000' }).waitFor(WAIT);
  await frank.expect('has joined this channel.');
  frank.line('!up here');
  await page.getByRole('log', { name: 'Channel 40000' }).getByText('up here').waitFor(WAIT);
  // The channel stays in the sidebar with its lines after going elsewhere.
  await nav.getByRole('spinbutton', { name: /Go to chat channel/ }).fill('1');
  await nav.getByRole('button', { name: 'Go', exact: true }).click();
  await page.getByRole('heading', { name: 'Channel 1' }).waitFor(WAIT);
  await (await sidebar(page)).getByRole('button', { name: /^Channel 40000/ }).click();
  await page.getByRole('log', { name: 'Channel 40000' }).getByText('up here').waitFor(WAIT);
  await (await sidebar(page)).getByRole('spinbutton', { name: /Go to chat channel/ }).fill('65536');
  await (await sidebar(page)).getByRole('button', { name: 'Go', exact: true }).click();
  await page.getByText('A channel is a number from 0 (none) to 65535.').waitFor(WAIT);
});

test('a sysop credits a user and disconnects another from the console, and reads the charts', async (t) => {
  const alice = await loggedOn(t, ALICE);
  assert.equal(
    await (await sidebar(alice)).getByRole('button', { name: 'Sysop console' }).count(),
    0,
    'no console without the sysop key',
  );

  const page = await loggedOn(t, SYSOP);
  const console_ = await openView(page, 'Sysop console');

  // The charts draw the server's figures: a bar per hour for each series,
  // whose calls since the snapshot add up to what the statistics text says.
  const calls = console_.getByRole('img', { name: /^Calls per hour of the day/ });
  await calls.waitFor(WAIT);
  assert.equal(await calls.locator('rect.chart-bar').count(), 48);
  assert.ok((await calls.locator('.chart-tick').count()) >= 2, 'the value axis is labelled');
  const columnSums = await console_
    .locator('table', { hasText: 'Calls per hour of the day' })
    .evaluate((table) =>
      [1, 2].map((col) => [...table.tBodies[0].rows].reduce((sum, row) => sum + Number(row.cells[col].textContent), 0)),
    );
  const text = await console_.getByLabel('Usage statistics as text').textContent();
  assert.equal(columnSums[1], Number(text.match(/Calls since the snapshot \(hourly tables\): (\d+)/)[1]));
  assert.ok(columnSums[0] >= 2, "this test's own logons are counted");

  // The chat monitor lists who is on line, live.
  const monitor = console_.getByRole('table', { name: 'Every user on line and his chat channel' });
  await monitor.getByRole('button', { name: 'Alice', exact: true }).waitFor(WAIT);
  const bob = await caller(t, BOB);
  await monitor.getByRole('button', { name: 'Bob', exact: true }).waitFor(WAIT);
  bob.close();

  // From a name's card into the console on that user.
  await monitor.getByRole('button', { name: 'Alice', exact: true }).click();
  await page.getByRole('dialog', { name: 'Alice' }).getByRole('button', { name: 'Open in the sysop console' }).click();
  const account = console_.getByRole('region', { name: 'Account' });
  await account.getByRole('heading', { name: 'Account: Alice' }).waitFor(WAIT);
  await account.getByLabel('Credits', { exact: true }).fill('50');
  await account.getByRole('button', { name: 'Post credits' }).click();
  await account.getByText('Posted to Alice: 50 paid credits.').waitFor(WAIT);
  // The account is read again after the action, its figures drawn anew.
  await account.locator('xpath=//dt[.="Credits"]/following-sibling::dd[1][.="50"]').first().waitFor(WAIT);

  // The user the sysop disconnects is told why and goes back to the form.
  await account.getByRole('button', { name: 'Disconnect' }).click();
  await account.getByText('The user was on line and has been disconnected.').waitFor(WAIT);
  const ended = alice.getByRole('alert');
  await ended.getByText('The server has ended your session.').waitFor(WAIT);
  await ended.getByRole('button', { name: 'Back to the logon form' }).press('Enter');
  await alice.getByLabel('User-ID', { exact: true }).waitFor(WAIT);
});

test('from the logon form: a refusal shows its reason, a session on line elsewhere is taken over', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  assert.doesNotMatch(
    await page.locator('footer').textContent(),
    /WebSocket|karven\.|\/ws/,
    'the footer speaks to callers',
  );
  const logOn = async (account) => {
    await page.getByLabel('User-ID', { exact: true }).fill(account.id);
    await page.getByLabel('Password').fill(account.password);
    await page.getByLabel('Graphical').check();
    await page.getByRole('button', { name: 'Log on' }).click();
  };
  await logOn({ id: BOB.id, password: 'wrong' });
  await page.getByText('Wrong User-ID or password.').waitFor(WAIT);

  const elsewhere = await caller(t, CAROL);
  await logOn(CAROL);
  await page.getByRole('button', { name: 'Take over' }).click();
  await page.getByRole('heading', { name: 'Channel 1' }).waitFor(WAIT);
  await assert.rejects(elsewhere.expect('never sent'), /closed before/, 'the other session is ended');
});

test('on a phone the sidebar folds behind the menu button and the keyboard reaches everything', async (t) => {
  const page = await loggedOn(t, BOB, { viewport: PHONE });
  const nav = page.getByRole('navigation', { name: 'Channels, views and people' });
  assert.equal(await nav.isVisible(), false, 'folded away');
  const menu = page.getByRole('button', { name: 'Menu' });
  await menu.focus();
  await page.keyboard.press('Enter');
  await nav.waitFor(WAIT);
  assert.equal(await menu.getAttribute('aria-expanded'), 'true');
  assert.notEqual(
    await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle),
    'none',
    'focus is visible',
  );
  await page.keyboard.press('Escape');
  await nav.waitFor({ state: 'hidden', ...WAIT });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-controls')), 'gui-sidebar');

  // By keyboard alone: into the sidebar, to a view, and the sidebar folds.
  await page.keyboard.press('Enter');
  for (let i = 0; i < 12 && (await page.evaluate(() => document.activeElement.textContent)) !== 'Settings'; i++) {
    await page.keyboard.press('Tab');
  }
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Settings' }).waitFor(WAIT);
  assert.equal(await nav.isVisible(), false);
  assert.deepEqual(await outsideTheWindow(page), []);
});

// The element that has the focus, by its label or its text.
const focused = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent);

// Each width has a user of its own, who starts on channel 1.
for (const [width, viewport, account] of [
  ['1280', WIDE, GRACE],
  ['390', PHONE, HEIDI],
]) {
  test(`keyboard shortcuts at ${width} px switch channels, reach the composer and list themselves`, async (t) => {
    const page = await loggedOn(t, account, { viewport });
    const heading = (n) => page.getByRole('heading', { name: `Channel ${n}`, exact: true });
    const help = page.getByRole('dialog', { name: 'Keyboard shortcuts' });

    // Ctrl+K: to the channel field, the folded sidebar unfolded for it.
    await page.keyboard.press('Control+K');
    assert.match(await focused(page), /^Go to chat channel/);
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    await heading(5).waitFor(WAIT);
    assert.equal(await focused(page), 'Message', 'a channel reached is a channel to write in');

    // Alt+Up and Alt+Down go round the sidebar's channels, from the composer too.
    await page.keyboard.press('Alt+ArrowUp');
    await heading(1).waitFor(WAIT);
    await page.keyboard.press('Alt+ArrowUp');
    await heading(5).waitFor(WAIT);
    await page.keyboard.press('Alt+ArrowDown');
    await heading(1).waitFor(WAIT);

    // While typing, the one-key shortcuts are text.
    await page.keyboard.type('what? a/b');
    assert.equal(await page.getByLabel('Message', { exact: true }).inputValue(), 'what? a/b');
    assert.equal(await help.isVisible(), false);

    // Outside a field: ? lists the shortcuts, Escape closes the list, / goes back to the composer.
    await page.getByRole('log', { name: 'Channel 1' }).focus();
    await page.keyboard.press('?');
    await help.getByRole('cell', { name: 'Next chat channel' }).waitFor(WAIT);
    assert.deepEqual(await outsideTheWindow(page), []);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await lowContrast(page), [], `the list is legible (${scheme})`);
    }
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'hidden', ...WAIT });
    await page.getByRole('log', { name: 'Channel 1' }).focus();
    await page.keyboard.press('/');
    assert.equal(await focused(page), 'Message');

    // Escape closes a user's card; no shortcut acts behind it.
    const nav = await sidebar(page);
    await nav.getByRole('button', { name: account.id, exact: true }).click();
    const card = page.getByRole('dialog', { name: account.id });
    await card.waitFor(WAIT);
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'hidden', ...WAIT });
    await heading(1).waitFor(WAIT);

    // The one-key shortcuts can be turned off, from the list the sidebar opens.
    await (await sidebar(page)).getByRole('button', { name: 'Keyboard shortcuts' }).click();
    await help.getByLabel(/One-key shortcuts/).uncheck();
    await help.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('log', { name: 'Channel 1' }).focus();
    await page.keyboard.press('?');
    await page.keyboard.press('Alt+ArrowUp');
    await heading(5).waitFor(WAIT);
    assert.equal(await help.isVisible(), false, 'turned off');
    assert.deepEqual(await outsideTheWindow(page), []);
  });
}

test('recent callers are a table whose names open cards', async (t) => {
  const page = await loggedOn(t, FRANK);
  const view = await openView(page, 'Recent callers');
  // A hang-up is a call of the list, and the view follows the notice of it.
  const bob = await caller(t, BOB);
  bob.close();
  const table = view.getByRole('table', { name: 'The latest calls, newest first' });
  await table.getByRole('button', { name: 'Bob', exact: true }).first().click();
  await page.getByRole('dialog', { name: 'Bob' }).getByText('Not on line.').waitFor(WAIT);
});

test('the page can be installed: its manifest names the app and its icons load at the sizes it gives', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  const found = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    const url = new URL(link.getAttribute('href'), document.baseURI);
    const manifest = await (await fetch(url)).json();
    const icons = [];
    for (const icon of manifest.icons ?? []) {
      const image = new Image();
      image.src = new URL(icon.src, url).href;
      await image.decode();
      icons.push({ sizes: icon.sizes, got: `${image.naturalWidth}x${image.naturalHeight}`, purpose: icon.purpose });
    }
    return { manifest, icons, scope: new URL(manifest.scope, url).href, start: new URL(manifest.start_url, url).href };
  });
  assert.equal(found.manifest.name, 'KARVEN');
  assert.equal(found.manifest.display, 'standalone');
  assert.equal(found.start, server.webUrl.replace(/\/?$/, '/'));
  assert.ok(found.start.startsWith(found.scope));
  for (const icon of found.icons) if (icon.sizes !== 'any') assert.equal(icon.got, icon.sizes);
  // What a phone needs to install it: a large icon, and one it may crop.
  assert.ok(found.icons.some((icon) => icon.sizes === '512x512' && icon.purpose !== 'maskable'));
  assert.ok(found.icons.some((icon) => icon.purpose === 'maskable'));
});

test('the page opens from the service worker while the host is away, says so, and logs on once it is back', async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Only the page's own files are kept, and none of what a session carries.
  await logOnGraphical(page, server, CAROL);
  await page.getByRole('button', { name: 'Log off' }).click();
  await page.getByLabel('User-ID', { exact: true }).waitFor(WAIT);
  const kept = await page.evaluate(async () => {
    const names = [];
    for (const key of await caches.keys()) {
      for (const request of await (await caches.open(key)).keys()) names.push(new URL(request.url).pathname);
    }
    return names;
  });
  assert.ok(kept.includes('/index.html') && kept.includes('/gui/main.js'), kept.join(' '));
  for (const name of kept) assert.match(name, /^\/([\w-]+\/)*[\w.-]*$/, `a file of the page: ${name}`);
  assert.ok(!kept.some((name) => name.startsWith('/ws')), 'nothing of the socket');

  await page.context().setOffline(true);
  await page.reload();
  await page.getByText('The board does not answer. Reconnecting\u2026').waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Log on' }).isDisabled(), true);
  await page.context().setOffline(false);
  await page.getByText('The board does not answer. Reconnecting\u2026').waitFor({ state: 'hidden', ...WAIT });
  await logOnGraphical(page, server, CAROL);
});

test("while the tab is hidden, notes and pages reach the browser's notifications, once the caller agrees", async (t) => {
  const page = await newPage(t);
  // The tab as hidden as a browser makes it, and every notification kept.
  await page.addInitScript(() => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { get: () => hidden });
    window.hideTab = (on) => {
      hidden = on;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    window.shown = [];
    const Real = window.Notification;
    window.Notification = class extends Real {
      constructor(title, options) {
        super(title, options);
        window.shown.push(`${title}: ${options?.body ?? ''}`);
      }
    };
  });
  await logOnGraphical(page, server, ALICE);
  const bob = await caller(t, BOB);
  await page.evaluate(() => window.hideTab(true));
  bob.line('=P Alice wake up');
  await bob.expect('Page sent to Alice.');
  await page
    .getByRole('log', { name: 'Pages and alerts' })
    .getByText(/wake up/)
    .waitFor(WAIT);
  assert.equal(await page.title(), '(1) KARVEN', 'the page counts in the title');
  assert.deepEqual(await page.evaluate(() => window.shown), [], 'nothing before the caller agrees');

  await page.evaluate(() => window.hideTab(false));
  const settings = await openView(page, 'Settings');
  await settings.getByRole('button', { name: 'Notify me of notes and pages' }).waitFor(WAIT);
  // The caller says yes to the browser's question.
  await page.context().grantPermissions(['notifications']);
  await settings.getByRole('button', { name: 'Notify me of notes and pages' }).click();
  await settings.getByText('While this tab is hidden, your browser tells you of quick notes and pages.').waitFor(WAIT);
  await page.evaluate(() => window.hideTab(true));
  bob.line('=P Alice still there?');
  await bob.expect('Page sent to Alice.');
  bob.line('=Alice a note for later');
  await bob.expect('Quick note sent to Alice.');
  await page.waitForFunction(() => window.shown.length === 2);
  const shown = await page.evaluate(() => window.shown);
  assert.match(shown[0], /^Bob pages you: .*still there\?/s);
  assert.match(shown[1], /^Quick note: A quick note from Bob has arrived\.$/);
  await page.evaluate(() => window.hideTab(false));
  await page.waitForFunction(() => document.title === '(1) KARVEN');
});

test("the client answers a burst of requests in order, past the host's rate, and matches each answer to its request", async (t) => {
  const page = await newPage(t);
  await page.goto(server.webUrl);
  const outcome = await page.evaluate(
    async ({ user, password }) => {
      const { CsClient } = await import('/gui/cs.js');
      const cs = new CsClient(`ws://${location.host}/ws`);
      await cs.connect();
      const logon = await cs.logon(user, password, true);
      if (!logon.ok) return [`logon: ${logon.code} ${logon.reason}`];
      // More requests than the host serves in a second, alternating two kinds.
      const answers = await Promise.all(
        Array.from({ length: 30 }, (_, i) =>
          i % 2 === 0 ? cs.read('sau:gch') : cs.read('sau:info', { target: user }),
        ),
      );
      await cs.logoff();
      return answers.map((a) => (a.ok ? (a.fields.length > 0 ? a.fields[0] : 'channel') : `refused: ${a.reason}`));
    },
    { user: ERIN.id, password: ERIN.password },
  );
  assert.deepEqual(
    outcome,
    Array.from({ length: 30 }, (_, i) => (i % 2 === 0 ? 'channel' : ERIN.id)),
  );
});
