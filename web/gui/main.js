// The graphical mode: logs on over karven.cs and, once in, lays out the bar,
// the sidebar (channels, views, people on line) and one large view, and
// keeps them live from what the host pushes.
import { CsClient } from './cs.js';
import { h, fill } from './dom.js';
import { badge } from './ui.js';
import { createAttention } from './attention.js';
import { createCard } from './card.js';
import { createChat } from './chat.js';
import { createPeople } from './people.js';
import { createNotesView } from './notes.js';
import { createCallersView } from './callers.js';
import { createSettingsView } from './settings.js';
import { createSysopView } from './sysop.js';
import { createShortcuts } from './shortcuts.js';
import { themeSwitch } from '../theme.js';
import { isSysop as isSysopKey } from './api.js';

const STYLE_ID = 'karven-gui-style';
const REASON_FRESH_MS = 10_000;
const NARROW = '(max-width: 760px)';

function loadStyle() {
  if (document.getElementById(STYLE_ID)) return;
  document.head.append(
    h('link', { id: STYLE_ID, rel: 'stylesheet', href: new URL('./gui.css', import.meta.url).href }),
  );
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

async function openSession(root, cs, user, onExit) {
  const isSysop = await isSysopKey(cs);

  const toasts = h('div', { class: 'toasts', role: 'log', 'aria-live': 'assertive', 'aria-label': 'Pages and alerts' });
  const attention = createAttention();
  const views = new Map();
  let currentView = '';

  const ctx = {
    cs,
    user,
    isSysop,
    attention,
    toast(text, { actions = [] } = {}) {
      const close = h('button', { type: 'button', class: 'secondary', onclick: () => item.remove() }, 'Dismiss');
      const item = h('div', { class: 'toast' }, h('p', {}, text), h('div', { class: 'actions' }, ...actions, close));
      toasts.append(item);
      while (toasts.childElementCount > 4) toasts.firstElementChild.remove();
      return item;
    },
    show: (name) => show(name),
    isShown: (name) => currentView === name && !document.hidden,
    openCard: (id) => card.open(id),
    // A user's name as a control that opens his card.
    nameButton: (id) =>
      h('button', { type: 'button', class: 'name', onclick: () => card.open(id), title: `${id}: card` }, id),
  };
  const card = createCard(ctx);

  const chat = createChat(ctx);
  const people = createPeople(ctx);
  const notes = createNotesView(ctx);
  const callers = createCallersView(ctx);
  const settings = createSettingsView(ctx);
  const sysop = isSysop ? createSysopView(ctx) : null;
  ctx.sysop = sysop;

  // ---- the sidebar ---------------------------------------------------------------
  const viewButtons = new Map();
  const viewItem = (name, label, count) => {
    const button = h(
      'button',
      { type: 'button', class: 'side-item', onclick: () => show(name) },
      h('span', { class: 'label' }, label),
      count?.element ?? null,
    );
    viewButtons.set(name, button);
    return h('li', {}, button);
  };
  const notesBadge = badge();
  notes.onUnread = (n) => notesBadge.set(n, n === 1 ? '1 new quick note' : `${n} new quick notes`);

  const menuButton = h(
    'button',
    { type: 'button', class: 'menu-button secondary', 'aria-expanded': 'false', 'aria-controls': 'gui-sidebar' },
    'Menu',
  );
  // Folded away, the sidebar's counts show on the button that unfolds it.
  const menuCount = h('span', { class: 'badge', hidden: true });
  menuButton.append(menuCount);
  attention.onChange((total) => {
    menuCount.hidden = total === 0;
    fill(
      menuCount,
      h('span', { 'aria-hidden': 'true' }, String(total)),
      h('span', { class: 'visually-hidden' }, `, ${total} new`),
    );
  });
  const sidebar = h(
    'nav',
    { class: 'sidebar', id: 'gui-sidebar', 'aria-label': 'Channels, views and people' },
    h('div', {}, h('h2', {}, 'Chat channels'), chat.sideList, chat.channelForm),
    h(
      'div',
      {},
      h('h2', {}, 'Views'),
      h(
        'ul',
        { class: 'side-list' },
        viewItem('notes', 'Quick notes', notesBadge),
        viewItem('callers', 'Recent callers'),
        viewItem('settings', 'Settings'),
        sysop ? viewItem('sysop', 'Sysop console') : null,
        h(
          'li',
          {},
          h(
            'button',
            { type: 'button', class: 'side-item', onclick: () => shortcuts.open() },
            h('span', { class: 'label' }, 'Keyboard shortcuts'),
          ),
        ),
      ),
    ),
    h('div', {}, h('h2', {}, 'On line'), people.element),
  );

  // ---- the bar -------------------------------------------------------------------
  const linkState = h('span', { class: 'link-state', role: 'status', hidden: true });
  const logoffButton = h('button', { type: 'button', class: 'secondary' }, 'Log off');
  const topbar = h(
    'header',
    { class: 'topbar' },
    menuButton,
    h('h1', {}, 'KARVEN'),
    linkState,
    h('span', { class: 'who-am-i' }, `Logged on as ${user}`),
    themeSwitch(),
    logoffButton,
  );

  const content = h('main', { class: 'content', id: 'gui-content' });
  for (const view of [chat, notes, callers, settings, sysop]) {
    if (!view) continue;
    views.set(view.name, view);
    view.element.hidden = true;
    content.append(view.element);
  }
  const narrow = window.matchMedia(NARROW);
  const shortcuts = createShortcuts({
    previousChannel: () => chat.step(-1),
    nextChannel: () => chat.step(1),
    goToChannel: () => {
      if (narrow.matches) setMenu(true);
      chat.focusChooser();
    },
    compose: () => chat.compose(),
  });
  const app = h('div', { class: 'app' }, topbar, sidebar, content, card.element, shortcuts.element, toasts);

  function setMenu(open) {
    app.classList.toggle('is-menu-open', open);
    menuButton.setAttribute('aria-expanded', String(open));
  }
  menuButton.addEventListener('click', () => {
    const open = !app.classList.contains('is-menu-open');
    setMenu(open);
    if (open) sidebar.querySelector('button')?.focus();
  });
  app.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && app.classList.contains('is-menu-open')) {
      setMenu(false);
      menuButton.focus();
    }
  });

  function show(name) {
    if (!views.has(name)) return;
    currentView = name;
    for (const [key, view] of views) view.element.hidden = key !== name;
    for (const [key, button] of viewButtons) {
      if (key === name) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    chat.markShown(name === 'chat');
    if (narrow.matches) setMenu(false);
    views.get(name).onShow?.();
  }
  chat.onOpen = () => show('chat');

  // ---- the end of the session, and the link's state ---------------------------------
  // Why the session ended, when the server said: its last text or error
  // frame, if that came shortly before the end (an old notice is no reason).
  let lastWord = '';
  let lastWordAt = 0;
  let leaving = false;
  const heard = (text) => {
    lastWord = String(text ?? '').trim();
    lastWordAt = Date.now();
    chat.notice(text);
  };
  cs.on('text', heard);
  cs.on('error', heard);
  let byeHeard = false;
  cs.on('bye', () => (byeHeard = true));
  cs.on('reconnecting', () => {
    fill(linkState, 'Reconnecting\u2026');
    linkState.hidden = false;
  });
  // What was pushed meanwhile has come in as packets; what is asked for
  // (the lists) is asked again.
  cs.on('resumed', async (dropped) => {
    linkState.hidden = true;
    if (dropped > 0) chat.notice(`While the connection was away, ${dropped} messages found no room and are lost.`);
    await people.refresh();
    await chat.start();
  });
  cs.on('close', () => {
    attention.stop();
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
    card.close();
    shortcuts.detach();
    if (!reason) {
      onExit();
      return;
    }
    const back = h('button', { type: 'button', onclick: () => onExit() }, 'Back to the logon form');
    fill(root, h('div', { class: 'ended', role: 'alert' }, h('p', {}, reason), back));
    back.focus();
  }

  // Closing the tab or leaving the page is leaving the board: the host would
  // otherwise hold the session for a reconnect that never comes.
  window.addEventListener('pagehide', () => {
    leaving = true;
    cs.logoff();
  });

  logoffButton.addEventListener('click', () => {
    leaving = true;
    logoffButton.disabled = true;
    cs.logoff();
  });

  // A page arrives as a notice in the page (and the browser's, while the
  // tab is hidden); it counts in the title until the caller comes back.
  let pages = 0;
  cs.on('packet', (packet) => {
    if (packet.kind !== 'page') return;
    const text = String(packet.data ?? '').trim();
    const from = packet.argument;
    if (document.hidden) attention.set('pages', (pages += 1));
    attention.notify(from ? `${from} pages you` : 'A page', text);
    ctx.toast(text, {
      actions: from ? [h('button', { type: 'button', onclick: () => card.open(from) }, `Answer ${from}`)] : [],
    });
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && pages > 0) attention.set('pages', (pages = 0));
  });

  fill(root, app);
  shortcuts.attach();
  show('chat');
  await chat.start();
  await people.start();
  await notes.start();
  attention.start();
}
