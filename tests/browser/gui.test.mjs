// The graphical mode as people use it every day, at a desktop's width and a
// phone's: the sidebar follows who logs on, chat lines arrive with their time
// and count as unread while out of view, names open cards that send notes
// and pages, pages arrive from the terminal, the sysop finds and suspends an
// account, and the dark theme is dark.  Every page fails its test on a console error.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser,
  logOnGraphical,
  lowContrast,
  newPage,
  outsideTheWindow,
  PHONE,
  relay,
  sidebar,
  startServer,
  SYSOP,
  telnetUser,
  WIDE,
} from './support.mjs';

const WAIT = { timeout: 15000 };
const conversation = (page) => page.getByRole('log', { name: /^Channel \d+$/ });

for (const viewport of [WIDE, PHONE]) {
  describe(`at ${viewport.width} px`, () => {
    const ALICE = { id: 'Alice', password: 'alice1' };
    const BOB = { id: 'Bob', password: 'bob1' };
    const CAROL = { id: 'Carol', password: 'carol1' };
    const DAVE = { id: 'Dave', password: 'dave1' };
    const ERIN = { id: 'Erin', password: 'erin1' };
    const MALLORY = { id: 'Mallory', password: 'mallory1' };
    const MALLOW = { id: 'Mallow', password: 'mallow1' };
    let server;
    // A link between the page and the host that a test can cut.
    let link;
    before(async () => {
      link = await relay();
      server = await startServer({ users: [ALICE, BOB, CAROL, DAVE, ERIN, MALLORY, MALLOW], origins: [link.origin] });
      link.to(server.webPort);
    });
    after(async () => {
      await closeBrowser();
      await server?.stop();
      link?.close();
    });

    async function caller(t, account) {
      const c = await telnetUser(server.telnetPort, account.id, account.password);
      t.after(() => c.close());
      return c;
    }

    async function loggedOn(t, account, options = {}) {
      const page = await newPage(t, { viewport, ...options });
      await logOnGraphical(page, server, account);
      return page;
    }

    test('a telnet logon shows in the sidebar, and his chat line with its time counts as unread out of view', async (t) => {
      const page = await loggedOn(t, ALICE);
      let nav = await sidebar(page);
      await nav.getByRole('button', { name: 'Alice' }).waitFor(WAIT);
      assert.equal(await nav.getByRole('button', { name: 'Bob' }).count(), 0);

      const bob = await caller(t, BOB);
      await nav.getByRole('button', { name: 'Bob', exact: true }).waitFor(WAIT);
      await page.getByText('2 users on line.').waitFor(WAIT);

      // Out of the conversation, into the notes: a line there is unread.
      await nav.getByRole('button', { name: 'Quick notes' }).click();
      await page.getByRole('region', { name: 'Quick notes' }).waitFor(WAIT);
      bob.line('!anyone around?');
      nav = await sidebar(page);
      const channel = nav.getByRole('button', { name: /^Channel 1/ });
      await nav.getByRole('button', { name: 'Channel 1 (you are here), 1 unread line' }).waitFor(WAIT);
      assert.equal(await page.title(), '(1) KARVEN');
      assert.deepEqual(await outsideTheWindow(page), []);

      await channel.click();
      const line = conversation(page).getByRole('listitem').filter({ hasText: 'anyone around?' });
      await line.waitFor(WAIT);
      assert.match(await line.locator('time').textContent(), /^\d\d:\d\d/);
      assert.ok(Date.parse(await line.locator('time').getAttribute('datetime')) <= Date.now());
      await line.getByRole('button', { name: 'Bob', exact: true }).waitFor(WAIT);
      await page.waitForFunction(() => document.title === 'KARVEN');
      nav = await sidebar(page);
      await nav.getByRole('button', { name: 'Channel 1 (you are here)', exact: true }).waitFor(WAIT);

      // Her own id in a line marks it; a join or leave is quieter, and
      // the server's text is never markup.
      bob.line('!alice, <b>look</b> here');
      const mention = conversation(page).getByRole('listitem').filter({ hasText: 'look</b> here' });
      await mention.waitFor(WAIT);
      assert.match(await mention.getAttribute('class'), /is-mention/);
      assert.equal(await conversation(page).locator('b').count(), 0);
      bob.line('=T 5');
      const left = conversation(page).getByRole('listitem').filter({ hasText: 'has left this channel.' });
      await left.waitFor(WAIT);
      assert.match(await left.getAttribute('class'), /is-quiet/);
      assert.doesNotMatch(await line.getAttribute('class'), /is-quiet|is-mention/);

      // The composer at the bottom sends to the telnet caller's channel.
      bob.line('=T 1');
      await conversation(page).getByRole('listitem').filter({ hasText: 'has joined this channel.' }).waitFor(WAIT);
      const composer = page.getByRole('textbox', { name: 'Message' });
      await composer.fill('hello from the browser');
      await composer.press('Enter');
      await bob.expect('hello from the browser');
      await page.waitForFunction((el) => el.value === '', await composer.elementHandle());
      assert.deepEqual(await outsideTheWindow(page), []);
    });

    test('a name in chat opens the card; its note and page reach the telnet user, and his page reaches the browser', async (t) => {
      const page = await loggedOn(t, CAROL);
      const dave = await caller(t, DAVE);
      dave.line('!carol, send me a note');
      await conversation(page).getByRole('button', { name: 'Dave', exact: true }).first().click();
      const card = page.getByRole('dialog', { name: 'Dave' });
      await card.getByText('On line now.').waitFor(WAIT);
      // The line he called on, named as such: no chat channel is meant.
      await card.locator('dt', { hasText: /^Line$/ }).waitFor(WAIT);
      assert.deepEqual(await outsideTheWindow(page), []);

      await card.getByRole('textbox', { name: 'Quick note' }).fill('meet me at eight');
      await card.getByRole('button', { name: 'Send note' }).click();
      await card.getByText('Quick note sent to Dave.', { exact: true }).waitFor(WAIT);
      await dave.expect('A quick note from Carol');
      dave.line('=QN');
      await dave.expect('meet me at eight');
      dave.line('X');

      await card.getByLabel('Page text (may be left empty)').fill('are you there?');
      await card.getByRole('button', { name: 'Page', exact: true }).click();
      await card.getByText('Page sent to Dave.').waitFor(WAIT);
      await dave.expect('Carol pages you');
      await dave.expect('are you there?');
      await card.getByRole('button', { name: 'Close' }).click();
      await card.waitFor({ state: 'hidden', ...WAIT });

      dave.line('=P Carol yes, on my way');
      await dave.expect('Page sent to Carol.');
      const toast = page.getByRole('log', { name: 'Pages and alerts' });
      await toast.getByText(/yes, on my way/).waitFor(WAIT);
      await toast.getByRole('button', { name: 'Answer Dave' }).click();
      await page.getByRole('dialog', { name: 'Dave' }).waitFor(WAIT);
    });

    test('a quick note from the terminal lands in the inbox, where it is answered and deleted', async (t) => {
      const page = await loggedOn(t, ERIN);
      const bob = await caller(t, BOB);
      bob.line('=Erin lunch tomorrow?');
      await bob.expect('Quick note sent to Erin.');
      await page
        .getByRole('log', { name: 'Pages and alerts' })
        .getByText('A quick note from Bob has arrived.')
        .waitFor(WAIT);
      const nav = await sidebar(page);
      const notesButton = nav.getByRole('button', { name: /Quick notes/ });
      await nav.getByRole('button', { name: 'Quick notes 1 new quick note' }).waitFor(WAIT);
      assert.equal(await page.title(), '(1) KARVEN');

      await notesButton.click();
      const inbox = page.getByRole('list', { name: 'Your quick notes' });
      const note = inbox.getByRole('listitem').filter({ hasText: 'lunch tomorrow?' });
      await note.waitFor(WAIT);
      await note.getByRole('button', { name: 'Bob', exact: true }).waitFor(WAIT);
      await page.waitForFunction(() => document.title === 'KARVEN');

      await note.getByRole('button', { name: 'Answer Bob' }).click();
      const view = page.getByRole('region', { name: 'Quick notes' });
      assert.equal(await view.getByLabel('To (User-ID)').inputValue(), 'Bob');
      await view.getByLabel('Note', { exact: true }).fill('yes, at noon');
      await view.getByRole('button', { name: 'Send note' }).click();
      await view.getByText('Quick note sent to Bob.', { exact: true }).waitFor(WAIT);
      await bob.expect('A quick note from Erin');

      await note.getByRole('button', { name: 'Delete the note from Bob' }).click();
      await inbox.getByText('No quick notes are waiting.').waitFor(WAIT);
      await view.getByText('The note from Bob is deleted.').waitFor(WAIT);
      assert.deepEqual(await outsideTheWindow(page), []);
    });

    test('the sysop finds an account by its prefix in the table, opens it and suspends it', async (t) => {
      const page = await loggedOn(t, SYSOP);
      const nav = await sidebar(page);
      await nav.getByRole('button', { name: 'Sysop console' }).click();
      const console_ = page.getByRole('region', { name: 'Sysop console' });
      await console_.getByRole('searchbox', { name: 'Find accounts by User-ID prefix' }).fill('Mall');
      const table = console_.getByRole('table', { name: 'Accounts' });
      await table.getByRole('button', { name: 'Mallory' }).waitFor(WAIT);
      await table.getByRole('button', { name: 'Mallow' }).waitFor(WAIT);
      await table.getByRole('button', { name: 'Alice', exact: true }).waitFor({ state: 'detached', ...WAIT });
      assert.deepEqual(await outsideTheWindow(page), []);

      await table.getByRole('button', { name: 'Mallory' }).click();
      const account = console_.getByRole('region', { name: 'Account' });
      await account.getByRole('heading', { name: 'Account: Mallory' }).waitFor(WAIT);
      await account.getByRole('button', { name: 'Suspend or reinstate' }).click();
      await account
        .getByRole('status')
        .filter({ hasText: /suspend/i })
        .waitFor(WAIT);
      // The account is read again, and the table marks it too.
      await table
        .getByRole('row', { name: /Mallory/ })
        .getByText('suspended')
        .waitFor(WAIT);

      // Suspended: the account is refused at the logon.
      const other = await newPage(t, { viewport });
      await other.goto(server.webUrl);
      await other.getByLabel('User-ID', { exact: true }).fill(MALLORY.id);
      await other.getByLabel('Password').fill(MALLORY.password);
      await other.getByLabel('Graphical').check();
      await other.getByRole('button', { name: 'Log on' }).click();
      await other.getByText('This account is suspended.').waitFor(WAIT);
    });

    test('after the socket is cut the page says it is reconnecting, then shows the lines said meanwhile', async (t) => {
      const page = await newPage(t, { viewport });
      t.after(() => link.mend());
      await logOnGraphical(page, { ...server, webUrl: link.url }, DAVE);
      const erin = await caller(t, ERIN);
      await (await sidebar(page)).getByRole('button', { name: 'Erin', exact: true }).waitFor(WAIT);
      if (viewport === PHONE) await page.keyboard.press('Escape');

      link.cut();
      await page.getByRole('status').filter({ hasText: 'Reconnecting' }).waitFor(WAIT);
      for (const line of ['one while away', 'two while away', 'three while away']) erin.line(`!${line}`);
      erin.line('=Dave a note while away');
      await erin.expect('Quick note sent to Dave.');

      link.mend();
      const lines = conversation(page).getByRole('listitem');
      await lines.filter({ hasText: 'three while away' }).waitFor(WAIT);
      const said = (await lines.allTextContents()).filter((text) => text.includes('while away'));
      assert.equal(said.length, 3, said.join(' | '));
      assert.ok(said[0].includes('one') && said[1].includes('two') && said[2].includes('three'), 'in order, once');
      await page
        .getByRole('status')
        .filter({ hasText: 'Reconnecting' })
        .waitFor({ state: 'hidden', ...WAIT });
      await page
        .getByRole('log', { name: 'Pages and alerts' })
        .getByText('A quick note from Erin has arrived.')
        .waitFor(WAIT);
      // The same call went on: Erin heard of no logoff or logon.
      erin.line('!after');
      await lines.filter({ hasText: 'after' }).waitFor(WAIT);
      const heard = await erin.expect('after');
      assert.doesNotMatch(heard, /Dave (has left|is on line|logged)/);
    });

    test('in the dark theme the page is dark, and the switch turns it light', async (t) => {
      const page = await newPage(t, { viewport, colorScheme: 'dark' });
      const background = () =>
        page.evaluate(() => {
          const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        });
      await page.goto(server.webUrl);
      assert.ok((await background()) < 60, 'the logon page is dark');
      await logOnGraphical(page, server, BOB);
      assert.ok((await background()) < 60, 'the session is dark');
      const surface = await page.evaluate(() => getComputedStyle(document.querySelector('.topbar')).backgroundColor);
      assert.notEqual(surface, 'rgb(255, 255, 255)');
      // Every text on screen reads at WCAG AA in both themes, the sidebar
      // and a mention included.
      const nav = await sidebar(page);
      await nav.getByRole('button', { name: 'Quick notes' }).waitFor(WAIT);
      const carol = await telnetUser(server.telnetPort, CAROL.id, CAROL.password);
      t.after(() => carol.close());
      carol.line('!bob: a mention, and a <b>quiet</b> leave next');
      carol.line('=T 9');
      await conversation(page).getByText('has left this channel.').waitFor(WAIT);
      assert.deepEqual(await lowContrast(page), [], 'dark');
      await page.getByRole('button', { name: 'Switch to the light theme' }).click();
      assert.deepEqual(await lowContrast(page), [], 'light');
      assert.ok((await background()) > 200, 'the switch gives the light theme');
      await page.reload();
      assert.ok((await background()) > 200, 'and the choice is kept');
      assert.deepEqual(await outsideTheWindow(page), []);
    });
  });
}
