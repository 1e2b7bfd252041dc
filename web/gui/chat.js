// The conversation: the lines of the caller's chat channel with their time,
// joins and leaves in a quieter style, notices from the host, and the
// composer at the bottom.  Each channel's lines are kept while the page is
// open, so going back to a channel shows what was said there; lines that
// arrive while the conversation is out of view are counted as unread.
import { h, fill, field } from './dom.js';
import { chatChannel, setChatChannel, sendChat, channelMembers, isChannel, MAX_CHANNEL } from './api.js';

const MAX_LINES = 500;
const LINE_LIMIT = 200;
// The texts a member's join and leave arrive as (the sysop's options hold
// them; these are the shipped ones).
const QUIET = /^has (joined|left) this channel\.?$|^(ist|hat) (diesem Kanal beigetreten|den Kanal verlassen)\.?$/i;

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const fullTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Whether `text` names `id` as a word of its own, in any case.
export function mentions(text, id) {
  if (!id) return false;
  return new RegExp(`(^|[^\\p{L}\\p{N}])${escapeRegExp(id)}(?=$|[^\\p{L}\\p{N}])`, 'iu').test(text);
}

export function createChat(ctx) {
  const { cs, user } = ctx;
  const channels = new Map(); // number -> { lines: [], unread: 0 }
  let current = null; // the caller's chat channel, once known
  let shown = false; // the conversation is the view on screen
  const chat = { name: 'chat', onOpen: () => {} };

  const title = h('h2', { id: 'gui-chat-title' }, 'Chat');
  const members = h('div', { class: 'members', 'aria-label': 'On this channel' });
  const log = h('ol', {
    class: 'conversation',
    role: 'log',
    'aria-live': 'polite',
    'aria-labelledby': 'gui-chat-title',
    tabindex: '0',
  });
  const line = field('Message', {
    type: 'text',
    autocomplete: 'off',
    maxlength: String(LINE_LIMIT),
    placeholder: 'Say something to the channel',
  });
  line.row.querySelector('label').classList.add('visually-hidden');
  const sendButton = h('button', { type: 'submit' }, 'Send');
  const sendResult = h('p', { class: 'composer-result', role: 'status', 'aria-live': 'polite' });
  const composer = h('form', { class: 'composer', 'aria-label': 'Send a chat line' }, line.input, sendButton);
  line.input.setAttribute('aria-label', 'Message');

  chat.element = h(
    'div',
    { class: 'view chat-view', id: 'gui-view-chat' },
    h('div', { class: 'view-head' }, title, members),
    log,
    sendResult,
    composer,
  );

  // ---- the sidebar's channel list ----------------------------------------------------
  chat.sideList = h('ul', { class: 'side-list', 'aria-label': 'Chat channels' });
  const chooser = field('Go to channel', {
    type: 'number',
    min: '0',
    max: String(MAX_CHANNEL),
    inputmode: 'numeric',
    placeholder: 'Channel',
  });
  chooser.input.setAttribute('aria-label', `Go to chat channel (0 to ${MAX_CHANNEL}, 0 leaves the chat)`);
  const chooserResult = h('p', { class: 'hint', role: 'status', 'aria-live': 'polite' });
  chat.channelForm = h(
    'div',
    {},
    h(
      'form',
      {
        class: 'channel-form',
        noValidate: true,
        'aria-label': 'Go to a chat channel',
        onsubmit: (event) => {
          event.preventDefault();
          const value = chooser.input.value.trim();
          if (!isChannel(value)) {
            fill(chooserResult, `A channel is a number from 0 (none) to ${MAX_CHANNEL}.`);
            chooserResult.classList.add('is-error');
            return;
          }
          chooserResult.classList.remove('is-error');
          fill(chooserResult, '');
          chooser.input.value = '';
          go(Number(value));
        },
      },
      chooser.input,
      h('button', { type: 'submit' }, 'Go'),
    ),
    chooserResult,
  );

  function channel(n) {
    if (!channels.has(n)) channels.set(n, { lines: [], unread: 0 });
    return channels.get(n);
  }

  function unreadTotal() {
    let total = 0;
    for (const c of channels.values()) total += c.unread;
    return total;
  }

  // The channels of the sidebar, in its order.
  function sideNumbers() {
    return [...channels.keys()].filter((n) => n !== 0).sort((a, b) => a - b);
  }

  function renderSide() {
    const numbers = sideNumbers();
    fill(
      chat.sideList,
      ...numbers.map((n) => {
        const c = channels.get(n);
        const count = h('span', { class: 'badge', hidden: c.unread === 0 }, String(c.unread));
        const spoken = c.unread === 1 ? ', 1 unread line' : c.unread > 1 ? `, ${c.unread} unread lines` : '';
        const item = h(
          'button',
          {
            type: 'button',
            class: 'side-item',
            'aria-label': `Channel ${n}${n === current ? ' (you are here)' : ''}${spoken}`,
            onclick: () => (n === current ? chat.onOpen() : go(n)),
          },
          h('span', { class: 'label' }, `Channel ${n}`),
          count,
        );
        if (n === current && shown) item.setAttribute('aria-current', 'true');
        return h('li', {}, item);
      }),
      current === 0 ? h('li', { class: 'hint' }, 'You are on no chat channel.') : null,
    );
    ctx.attention.set('chat', unreadTotal());
  }

  function renderLine(entry) {
    const classes = ['line'];
    if (entry.kind !== 'line') classes.push(entry.kind === 'notice' ? 'is-notice' : 'is-quiet');
    if (entry.mention) classes.push('is-mention');
    const body = h('span', { class: 'body' });
    if (entry.from) body.append(ctx.nameButton(entry.from), entry.kind === 'line' ? ': ' : ' ');
    body.append(entry.text);
    return h(
      'li',
      { class: classes.join(' ') },
      h(
        'time',
        { datetime: entry.at.toISOString(), title: fullTimeFormat.format(entry.at) },
        timeFormat.format(entry.at),
      ),
      body,
    );
  }

  function renderLog() {
    const c = current === null ? null : channels.get(current);
    fill(log, ...(c ? c.lines.map(renderLine) : []));
    log.scrollTop = log.scrollHeight;
  }

  function add(n, entry) {
    const c = channel(n);
    c.lines.push(entry);
    if (c.lines.length > MAX_LINES) c.lines.splice(0, c.lines.length - MAX_LINES);
    const seen = shown && !document.hidden && n === current;
    if (n === current) {
      const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
      log.append(renderLine(entry));
      while (log.childElementCount > MAX_LINES) log.firstElementChild.remove();
      if (atBottom || entry.from === user) log.scrollTop = log.scrollHeight;
    }
    if (!seen && entry.kind === 'line' && entry.from !== user) {
      c.unread += 1;
      if (entry.mention) ctx.attention.notify(`${entry.from} mentions you`, entry.text);
    }
    renderSide();
  }

  function setCurrent(n) {
    current = n;
    channel(n);
    fill(title, n === 0 ? 'No chat channel' : `Channel ${n}`);
    renderLog();
    renderSide();
    showMembers();
  }

  async function showMembers() {
    if (current === 0) {
      fill(members, 'Choose a channel in the sidebar to chat.');
      return;
    }
    const answer = await channelMembers(cs);
    if (!answer.ok) {
      fill(members);
      return;
    }
    fill(members, h('span', { class: 'visually-hidden' }, 'On this channel: '), ...answer.members.map(ctx.nameButton));
  }

  async function go(n) {
    if (n === current) {
      chat.onOpen();
      return;
    }
    const answer = await setChatChannel(cs, n);
    if (!answer.ok || answer.status === 0) {
      fill(chooserResult, answer.ok ? answer.text.trim() || 'Not done.' : `Refused: ${answer.reason}`);
      chooserResult.classList.add('is-error');
      return;
    }
    const now = await chatChannel(cs);
    setCurrent(now.ok ? now.channel : n);
    chat.onOpen();
  }

  cs.on('packet', (packet) => {
    if (packet.kind === 'chat') {
      const text = String(packet.data ?? '').trim();
      const kind = QUIET.test(text) ? 'quiet' : 'line';
      const entry = { at: new Date(), from: packet.argument, text, kind };
      entry.mention = kind === 'line' && packet.argument !== user && mentions(text, user);
      add(current ?? 0, entry);
      if (kind === 'quiet') showMembers();
    } else if (packet.kind === 'not') {
      if (current !== null)
        add(current, { at: new Date(), from: '', text: String(packet.data ?? '').trim(), kind: 'notice' });
    } else if (packet.kind === 'who') {
      // Somebody came, went or moved: the channel's members may differ.
      showMembers();
    }
  });

  composer.addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = line.input.value;
    if (text.trim() === '') return;
    if (current === 0) {
      fill(sendResult, 'You are on no chat channel: choose one in the sidebar first.');
      return;
    }
    const answer = await sendChat(cs, text);
    // The line itself comes back as a packet, like everybody's.
    if (answer.ok && answer.status !== 0) {
      line.input.value = '';
      fill(sendResult, '');
    } else {
      fill(sendResult, answer.ok ? answer.text.trim() || 'Not sent.' : `Refused: ${answer.reason}`);
    }
  });

  // The conversation is seen when it is the view and the tab is on view.
  chat.markShown = (on) => {
    shown = on;
    if (on && !document.hidden && current !== null) channel(current).unread = 0;
    renderSide();
  };
  document.addEventListener('visibilitychange', () => chat.markShown(shown));
  chat.onShow = () => line.input.focus({ preventScroll: true });

  // A text from the host (a notice while busy, the shutdown warning).
  chat.notice = (text) => {
    const said = String(text ?? '').trim();
    if (said && current !== null) add(current, { at: new Date(), from: '', text: said, kind: 'notice' });
  };

  // The next (delta 1) or previous (-1) channel of the sidebar, round.
  chat.step = (delta) => {
    const numbers = sideNumbers();
    if (numbers.length === 0) return;
    const at = numbers.indexOf(current);
    if (at < 0) go(delta > 0 ? numbers[0] : numbers[numbers.length - 1]);
    else go(numbers[(at + delta + numbers.length) % numbers.length]);
  };
  chat.focusChooser = () => chooser.input.focus();
  chat.compose = () => chat.onOpen();

  chat.start = async () => {
    const answer = await chatChannel(cs);
    setCurrent(answer.ok ? answer.channel : 0);
  };
  chat.channel = () => current;
  return chat;
}
