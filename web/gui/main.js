// The graphical mode: logs on over karven.cs and, once in, lays the panels
// out in the root element the page hands over.
import { CsClient } from './cs.js';
import { h, fill, plainText } from './dom.js';
import { createInfoDialog } from './info.js';
import { createWhoPanel } from './who.js';
import { createChatPanel } from './chat.js';
import { createNotesPanel } from './notes.js';
import { createRecentPanel } from './recent.js';
import { createAccountPanel } from './account.js';
import { createPrefsPanel } from './prefs.js';
import { createSysopPanel } from './sysop.js';

const STYLE_ID = 'karven-gui-style';
const SYSOP_KEY_BIT = 2;
const REASON_FRESH_MS = 10_000;

function loadStyle() {
  if (document.getElementById(STYLE_ID)) return;
  document.head.append(h('link', { id: STYLE_ID, rel: 'stylesheet', href: new URL('./gui.css', import.meta.url).href }));
}

function socketUrl() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/ws`;
}

export async function startGraphical(root, { user, password, takeOver = false, onExit = () => {} } = {}) {
  const cs = new CsClient(socketUrl());
  try {
    await cs.connect();
  } catch (error) {
    return { ok: false, reason: error.message, code: 'error' };
  }
  const result = await cs.logon(user, password, takeOver);
  if (!result.ok) {
    cs.close();
    return result;
  }
  loadStyle();
  await openSession(root, cs, user, onExit);
  return { ok: true };
}

// The header, the tab bar and the panels; the session ends when the socket does.
async function openSession(root, cs, user, onExit) {
  const keyAnswer = await cs.read('sau:key');
  const isSysop = keyAnswer.ok && Array.isArray(keyAnswer.record) && (keyAnswer.record[0] & SYSOP_KEY_BIT) !== 0;

  const notices = h('div', { class: 'gui-notices', role: 'log', 'aria-live': 'polite', 'aria-label': 'Notices from the server' });
  const announce = (text) => {
    const line = plainText(text).trim();
    if (!line) return;
    notices.append(h('p', {}, line));
    while (notices.childElementCount > 20) notices.firstElementChild.remove();
  };

  let sysopPanel = null;
  const info = createInfoDialog(cs, isSysop ? { lookUp: (id) => sysopPanel?.lookUp(id) } : {});
  const ctx = {
    cs,
    user,
    isSysop,
    announce,
    showUser: (id) => info.show(id),
    // A user's name as a control that opens his information.
    nameButton: (id) => h('button', { type: 'button', class: 'gui-name', onclick: () => info.show(id), 'aria-label': `Information on ${id}` }, id),
  };

  const panels = [createWhoPanel(ctx), createChatPanel(ctx), createNotesPanel(ctx), createRecentPanel(ctx), createAccountPanel(ctx), createPrefsPanel(ctx)];
  if (isSysop) {
    sysopPanel = createSysopPanel(ctx);
    panels.push(sysopPanel);
  }

  const logoffButton = h('button', { type: 'button', class: 'gui-logoff' }, 'Log off');
  const tabs = h('div', { class: 'gui-tabs', role: 'tablist', 'aria-label': 'Panels' });
  const board = h('div', { class: 'gui-board' });
  const title = h('span', { class: 'gui-user' }, `Logged on as ${user}`);
  const shell = h(
    'div',
    { class: 'karven-gui' },
    h('header', { class: 'gui-header' }, h('h1', {}, 'KARVEN'), title, logoffButton),
    tabs,
    notices,
    board,
    info.element,
  );

  let current = 0;
  const tabButtons = panels.map((panel, index) => {
    const tab = h(
      'button',
      { type: 'button', role: 'tab', id: `gui-tab-${panel.id}`, 'aria-controls': `gui-panel-${panel.id}`, onclick: () => select(index) },
      panel.tab,
      panel.badge ?? null,
    );
    tab.addEventListener('keydown', (event) => {
      const last = panels.length - 1;
      const to = { ArrowRight: (current + 1) % panels.length, ArrowLeft: (current + last) % panels.length, Home: 0, End: last }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      select(to);
      tabButtons[current].focus();
    });
    return tab;
  });
  tabs.append(...tabButtons);
  for (const panel of panels) {
    panel.element.id = `gui-panel-${panel.id}`;
    panel.element.classList.add('gui-panel');
    panel.element.setAttribute('role', 'tabpanel');
    panel.element.setAttribute('aria-labelledby', `gui-tab-${panel.id}`);
    board.append(panel.element);
  }

  if (sysopPanel) sysopPanel.reveal = () => select(panels.indexOf(sysopPanel));

  function select(index) {
    current = index;
    panels.forEach((panel, i) => {
      const on = i === index;
      panel.element.classList.toggle('is-current', on);
      tabButtons[i].setAttribute('aria-selected', String(on));
      tabButtons[i].tabIndex = on ? 0 : -1;
      if (on) panel.onShow?.();
    });
  }

  // Why the session ended, when the server said: its last text or error
  // frame, if that came shortly before the end (an old notice is no reason).
  let lastWord = '';
  let lastWordAt = 0;
  let leaving = false;
  const heard = (text) => {
    lastWord = plainText(text).trim();
    lastWordAt = Date.now();
    announce(text);
  };
  cs.on('text', heard);
  cs.on('error', heard);
  cs.announcements.forEach((frame) => announce(frame.text));
  cs.on('announce', (frame) => announce(frame.text));
  let byeHeard = false;
  cs.on('bye', () => (byeHeard = true));
  cs.on('close', () => {
    if (leaving) {
      finish('');
      return;
    }
    if (lastWord && Date.now() - lastWordAt < REASON_FRESH_MS) finish(lastWord);
    else finish(byeHeard ? 'The server has ended your session.' : 'The connection to the server has closed.');
  });

  let finished = false;
  function finish(reason) {
    if (finished) return;
    finished = true;
    if (!reason) {
      onExit();
      return;
    }
    const back = h('button', { type: 'button', onclick: () => onExit() }, 'Back to the logon form');
    fill(root, h('div', { class: 'karven-gui' }, h('div', { class: 'gui-ended', role: 'alert' }, h('p', {}, reason), back)));
    back.focus();
  }

  logoffButton.addEventListener('click', () => {
    leaving = true;
    logoffButton.disabled = true;
    cs.logoff();
  });

  fill(root, shell);
  select(0);
  for (const panel of panels) panel.start?.();
}
