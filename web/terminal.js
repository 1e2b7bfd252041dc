// The terminal mode: xterm.js on a karven.term WebSocket.  Binary frames
// carry the terminal's bytes both ways; a text frame reports the window
// size on connect and on every resize.  When the logon form gave a User-ID
// and a password, they answer the host's own prompts, each only once the
// prompt is on the screen; otherwise the caller types at the prompts.
import { Terminal } from './vendor/xterm.mjs';
import { FitAddon } from './vendor/addon-fit.mjs';

// Fewer columns than this only on a window too narrow for them: the host's
// menus and lists are laid out for 80.
const WIDE_COLUMNS = 80;
const MIN_COLUMNS = 20;
const MIN_ROWS = 5;
// Below this window width a smaller font gets the terminal more columns.
const NARROW_WINDOW_PX = 700;
// The prompts are matched on the end of what arrived, ANSI sequences taken
// out, so a prompt's word in other text does not trigger an answer.
const USER_PROMPT = /User-ID: ?$/;
const PASSWORD_PROMPT = /Passwor[dt]: ?$/;
const RECENT_TEXT_CHARS = 256;
const ANSI_SEQUENCE = /\x1b(?:\[[0-9;?]*[ -/]*[@-~]|[@-Z\\-_])/g;
// Ctrl and this key, the telnet escape key, leave the terminal for its
// toolbar, since Tab and Shift+Tab are keys the host's forms use.
const LEAVE_KEY = ']';

// The colours of a classic PC terminal, with a readable blue.
const THEME = {
  background: '#101418',
  foreground: '#d0d0d0',
  cursor: '#ffd75f',
  selectionBackground: '#3a5a7a',
  black: '#000000',
  red: '#c23621',
  green: '#25bc24',
  yellow: '#adad27',
  blue: '#3b5bdb',
  magenta: '#d338d3',
  cyan: '#33bbc8',
  white: '#cbcccd',
  brightBlack: '#818383',
  brightRed: '#fc391f',
  brightGreen: '#31e722',
  brightYellow: '#eaec23',
  brightBlue: '#5c7cfa',
  brightMagenta: '#f935f8',
  brightCyan: '#14f0f0',
  brightWhite: '#e9ebeb',
};

function socketUrl() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/ws`;
}

function element(tag, attributes = {}, text = '') {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}

// The clipboard API exists only in a secure context (https, or this
// machine); elsewhere a copy goes through a selected text area, which a
// key press may still copy from.
function copyText(text, refocus) {
  if (window.isSecureContext && navigator.clipboard) {
    navigator.clipboard.writeText(text).catch(() => {});
    return;
  }
  const area = element('textarea', { 'aria-hidden': 'true', class: 'copy-buffer' });
  area.value = text;
  document.body.append(area);
  area.select();
  document.execCommand('copy');
  area.remove();
  refocus();
}

// Answers the User-ID and Password prompts of one connection, each once:
// a refused logon shows the User-ID prompt again, and the caller takes over.
class PromptAnswerer {
  constructor(user, password, send) {
    this.steps = [];
    if (user) this.steps.push({ prompt: USER_PROMPT, answer: user });
    if (user && password) this.steps.push({ prompt: PASSWORD_PROMPT, answer: password });
    this.send = send;
    this.recent = '';
  }

  get done() {
    return this.steps.length === 0;
  }

  see(text) {
    if (this.done) return;
    this.recent = (this.recent + text).slice(-RECENT_TEXT_CHARS);
    const visible = this.recent.replace(ANSI_SEQUENCE, '');
    if (!this.steps[0].prompt.test(visible)) return;
    const step = this.steps.shift();
    this.recent = '';
    this.send(`${step.answer}\r`);
  }
}

// Opens the terminal in `root`.  `user` and `password` may be empty (the
// caller types them); `user` "NEW" starts the host's sign-up.  onExit() is
// called when the caller goes back to the logon form.  Returns { close }.
export function startTerminal(root, { user = '', password = '', onExit = () => {} } = {}) {
  const view = element('section', { class: 'terminal-view', 'aria-label': 'Terminal' });
  const bar = element('div', { class: 'terminal-bar' });
  const status = element('span', { class: 'terminal-status', role: 'status' });
  const reconnect = element('button', { type: 'button', class: 'terminal-reconnect' }, 'Reconnect');
  reconnect.hidden = true;
  const back = element(
    'button',
    { type: 'button', class: 'terminal-back secondary', title: 'Hangs up when connected' },
    'Back to the logon form',
  );
  const hint = element('span', { class: 'terminal-hint' }, 'Ctrl+] leaves the terminal');
  bar.append(status, hint, reconnect, back);
  const screen = element('div', { class: 'terminal-screen' });
  view.append(bar, screen);
  root.replaceChildren(view);

  const term = new Terminal({
    cols: WIDE_COLUMNS,
    rows: 24,
    cursorBlink: true,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
    fontSize: window.innerWidth < NARROW_WINDOW_PX ? 11 : 15,
    scrollback: 2000,
    theme: THEME,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(screen);

  let socket = null;
  let answerer = null;
  let closedByUs = false;
  const encoder = new TextEncoder();

  const sendBytes = (text) => {
    if (socket?.readyState === WebSocket.OPEN) socket.send(encoder.encode(text));
  };
  const sendSize = () => {
    if (socket?.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify({ type: 'size', cols: term.cols, rows: term.rows }));
  };

  function resize() {
    const proposed = fit.proposeDimensions();
    if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return;
    const cols = Math.max(MIN_COLUMNS, proposed.cols);
    const rows = Math.max(MIN_ROWS, proposed.rows);
    if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
  }
  // xterm tells of every change of size, whatever caused it.
  term.onResize(sendSize);
  const observer = new ResizeObserver(resize);
  observer.observe(screen);
  resize();
  // The first measure may be of a fallback font: measure again once the
  // page's fonts are in.
  document.fonts?.ready.then(resize);

  term.onData((data) => sendBytes(data));
  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== 'keydown') return true;
    if (event.ctrlKey && event.key === LEAVE_KEY) {
      (reconnect.hidden ? back : reconnect).focus();
      return false;
    }
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    // Ctrl+C copies a selection and interrupts only without one.
    if (ctrl && key === 'c' && (event.shiftKey || term.hasSelection())) {
      if (term.hasSelection()) copyText(term.getSelection(), () => term.focus());
      event.preventDefault();
      return false;
    }
    // Ctrl+V is left to the browser, whose paste event reaches the terminal.
    if (ctrl && key === 'v') return false;
    return true;
  });

  function setStatus(text, connected) {
    status.textContent = text;
    reconnect.hidden = connected;
    view.classList.toggle('is-closed', !connected);
  }

  function connect() {
    closedByUs = false;
    setStatus('Connecting…', true);
    answerer = new PromptAnswerer(user, password, sendBytes);
    const decoder = new TextDecoder();
    socket = new WebSocket(socketUrl(), 'karven.term');
    socket.binaryType = 'arraybuffer';
    socket.addEventListener('open', () => {
      setStatus('Connected', true);
      sendSize();
      term.focus();
    });
    socket.addEventListener('message', (event) => {
      if (typeof event.data === 'string') return;
      const bytes = new Uint8Array(event.data);
      term.write(bytes);
      if (!answerer.done) answerer.see(decoder.decode(bytes, { stream: true }));
    });
    socket.addEventListener('close', () => {
      if (closedByUs) return;
      setStatus('Disconnected', false);
      term.write('\r\n\x1b[33m[The connection has closed.]\x1b[0m\r\n');
      reconnect.focus();
    });
  }

  function hangUp() {
    closedByUs = true;
    socket?.close();
    socket = null;
  }

  function close() {
    hangUp();
    observer.disconnect();
    term.dispose();
    root.replaceChildren();
  }

  reconnect.addEventListener('click', () => {
    term.reset();
    connect();
  });
  back.addEventListener('click', () => {
    close();
    onExit();
  });

  connect();
  return { close };
}
