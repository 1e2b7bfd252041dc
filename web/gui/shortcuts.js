// The keyboard shortcuts of the graphical mode and the overlay that lists
// them.  A key without Ctrl, Alt or Meta types text, so such a shortcut
// acts only while the caller is not typing in a field, and the caller can
// turn those off (speech input trips over them); the others always act.
// While a card or the overlay is open, its own keys rule (Escape closes).
import { h, checkbox } from './dom.js';

const ONE_KEY_SETTING = 'karven-one-key-shortcuts';

// Input types that take text (a checkbox or a button takes no typing).
const TEXT_INPUTS = new Set(['text', 'search', 'number', 'password', 'email', 'url', 'tel', 'date', 'time']);

export function isTyping(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && TEXT_INPUTS.has(target.type);
}

function oneKeysOn() {
  try {
    return localStorage.getItem(ONE_KEY_SETTING) !== 'off';
  } catch {
    return true;
  }
}

function keepOneKeys(on) {
  try {
    if (on) localStorage.removeItem(ONE_KEY_SETTING);
    else localStorage.setItem(ONE_KEY_SETTING, 'off');
  } catch {
    // A browser that keeps nothing forgets the choice with the page.
  }
}

// Alt with an arrow opens a list box: there the arrows stay its own.
const onlyAlt = (event) =>
  event.altKey && !event.ctrlKey && !event.metaKey && !(event.target instanceof HTMLSelectElement);
const noModifier = (event) => !event.altKey && !event.ctrlKey && !event.metaKey;

// actions: { previousChannel, nextChannel, goToChannel, compose }.
export function createShortcuts(actions) {
  const list = [
    {
      keys: ['Alt', '\u2191'],
      spoken: 'Alt plus Up arrow',
      does: 'Previous chat channel',
      match: (e) => onlyAlt(e) && e.key === 'ArrowUp',
      run: actions.previousChannel,
    },
    {
      keys: ['Alt', '\u2193'],
      spoken: 'Alt plus Down arrow',
      does: 'Next chat channel',
      match: (e) => onlyAlt(e) && e.key === 'ArrowDown',
      run: actions.nextChannel,
    },
    {
      keys: ['Ctrl', 'K'],
      spoken: 'Control plus K',
      does: 'Go to a chat channel by its number',
      match: (e) => (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k',
      run: actions.goToChannel,
    },
    {
      keys: ['/'],
      spoken: 'Slash',
      does: 'Write in the chat',
      oneKey: true,
      match: (e) => noModifier(e) && e.key === '/',
      run: actions.compose,
    },
    {
      keys: ['?'],
      spoken: 'Question mark',
      does: 'This list of shortcuts',
      oneKey: true,
      match: (e) => !e.altKey && !e.ctrlKey && !e.metaKey && e.key === '?',
      run: () => open(),
    },
  ];

  const oneKeys = checkbox('One-key shortcuts (/ and ?) outside the fields');
  oneKeys.input.addEventListener('change', () => keepOneKeys(oneKeys.input.checked));
  const close = h('button', { type: 'button', class: 'secondary', onclick: () => dialog.close() }, 'Close');
  const rows = [
    ...list.map((s) => ({ keys: s.keys, spoken: s.spoken, does: s.does })),
    { keys: ['Esc'], spoken: 'Escape', does: 'Close a card, this list or the folded menu' },
    { keys: ['Enter'], spoken: 'Enter', does: 'Send the line or the form' },
  ];
  const dialog = h(
    'dialog',
    { class: 'card shortcuts', 'aria-labelledby': 'gui-shortcuts-title' },
    h('h2', { id: 'gui-shortcuts-title' }, 'Keyboard shortcuts'),
    h(
      'table',
      { class: 'shortcut-table' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Keys'), h('th', { scope: 'col' }, 'Does'))),
      h(
        'tbody',
        {},
        ...rows.map((r) =>
          h(
            'tr',
            {},
            h(
              'td',
              { 'aria-label': r.spoken },
              ...r.keys.flatMap((k, i) => (i === 0 ? [h('kbd', {}, k)] : [' + ', h('kbd', {}, k)])),
            ),
            h('td', {}, r.does),
          ),
        ),
      ),
    ),
    h('p', { class: 'hint' }, 'Shortcuts with Ctrl or Alt work in the fields too; on a Mac, \u2318 K works as Ctrl K.'),
    oneKeys.row,
    h('div', { class: 'actions card-close' }, close),
  );

  function open() {
    oneKeys.input.checked = oneKeysOn();
    if (!dialog.open) dialog.showModal();
    close.focus();
  }

  function onKey(event) {
    if (event.defaultPrevented || event.isComposing || event.repeat) return;
    if (document.querySelector('dialog[open]')) return;
    const modified = event.altKey || event.ctrlKey || event.metaKey;
    if (!modified && isTyping(event.target)) return;
    const shortcut = list.find((s) => s.match(event));
    if (!shortcut || (shortcut.oneKey && !oneKeysOn())) return;
    event.preventDefault();
    shortcut.run();
  }

  return {
    element: dialog,
    open,
    attach: () => document.addEventListener('keydown', onKey),
    detach: () => {
      document.removeEventListener('keydown', onKey);
      if (dialog.open) dialog.close();
    },
  };
}
