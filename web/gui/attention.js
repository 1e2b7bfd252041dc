// What calls the caller back to the page: the tab title counts what he has
// not seen (chat lines, quick notes, pages), and while the tab is hidden the
// browser's notifications tell of notes and pages, once he has agreed.
const BASE_TITLE = 'KARVEN';

export function createAttention() {
  const counts = new Map();
  const listeners = [];
  let running = false;

  function update() {
    if (!running) return;
    let total = 0;
    for (const n of counts.values()) total += n;
    document.title = total > 0 ? `(${total}) ${BASE_TITLE}` : BASE_TITLE;
    for (const listener of listeners) listener(total);
  }

  return {
    // `source` names what is counted ("chat", "notes", "pages").
    set(source, count) {
      counts.set(source, count);
      update();
    },
    // `listener(total)` hears every change of the count.
    onChange(listener) {
      listeners.push(listener);
    },
    start() {
      running = true;
      update();
    },
    stop() {
      running = false;
      document.title = BASE_TITLE;
    },
    supported: () => 'Notification' in window,
    permission: () => ('Notification' in window ? Notification.permission : 'unsupported'),
    // Asked only from a click of the caller's, as browsers want.
    async ask() {
      if (!('Notification' in window)) return 'unsupported';
      return Notification.requestPermission();
    },
    notify(title, body) {
      if (!document.hidden || !('Notification' in window) || Notification.permission !== 'granted') return;
      const note = new Notification(title, { body, tag: `karven-${title}` });
      note.addEventListener('click', () => {
        window.focus();
        note.close();
      });
    },
  };
}
