// The quick-note box: reading it note by note, deleting and answering, and
// sending a note; a badge counts the notes that arrived since the last read.
import { h, fill, field, plainText, byteSlice, padBytes, fitBytes } from './dom.js';
import { makePanel, group, resultLine, form, submitButton, actionButton } from './panel.js';

// The note record's text field: sender (or a status text) in bytes 0-28,
// date 29-37, time 38-46, the note 47-226.
const SENDER = [0, 29];
const DATE = [29, 38];
const TIME = [38, 47];
const TEXT = [47, 227];
const RECIPIENT_SIZE = 29;
const NOTE_SIZE = 180;

const OP_FIRST = 0;
const OP_NEXT = 1;
const OP_PREVIOUS = -1;
const OP_DELETE = 2;
const SEPARATOR = '\x01';

// A reply of "sau:gqn ": a note, or only a status text ("End of list", ...).
export function parseNote(record) {
  const [bytes = '', position = 0] = Array.isArray(record) ? record : [];
  const first = byteSlice(bytes, ...SENDER);
  const date = byteSlice(bytes, ...DATE);
  if (date === '') return { note: null, status: first };
  return {
    note: { sender: first, date, time: byteSlice(bytes, ...TIME), text: byteSlice(bytes, ...TEXT), position },
    status: '',
  };
}

export function notePayload(recipient, text) {
  return [padBytes(fitBytes(recipient, RECIPIENT_SIZE), TEXT[0]) + fitBytes(text, NOTE_SIZE), 0];
}

export function createNotesPanel(ctx) {
  const panel = makePanel('notes', 'Quick notes', 'Notes');
  let unread = 0;
  let current = null;

  const tabBadge = h('span', { class: 'gui-badge', hidden: true });
  const headBadge = h('span', { class: 'gui-badge', hidden: true });
  panel.badge = tabBadge;
  panel.element.querySelector('h2').append(' ', headBadge);

  // The badge shows a count (or "new" when the server only said notes wait);
  // a screen reader hears the whole phrase instead.
  function setBadge(count, text) {
    unread = count;
    const spoken = text ? 'New quick notes' : count === 1 ? '1 new quick note' : `${count} new quick notes`;
    for (const badge of [tabBadge, headBadge]) {
      badge.hidden = count === 0;
      fill(badge, h('span', { 'aria-hidden': 'true' }, text ?? String(count)), h('span', { class: 'gui-hidden' }, spoken));
    }
  }

  const arrival = h('p', { class: 'gui-hint', role: 'status', 'aria-live': 'polite' });
  const view = h('div', { class: 'gui-note', 'aria-live': 'polite' }, h('p', {}, 'Press "Read notes" to read your box.'));
  const readResult = resultLine();

  function show(parsed) {
    current = parsed.note;
    if (!current) {
      fill(view, h('p', {}, parsed.status || 'Nothing to show.'));
    } else {
      fill(
        view,
        h('p', { class: 'gui-note-head' }, 'From ', ctx.nameButton(current.sender), ` on ${current.date} at ${current.time}`),
        h('p', { class: 'gui-note-text' }, plainText(current.text)),
      );
    }
    // A control about to be disabled would take the keyboard focus with it.
    if (!current && [deleteButton, answerButton].includes(document.activeElement)) readButton.focus();
    deleteButton.disabled = answerButton.disabled = !current;
  }

  async function read(op) {
    const position = current?.position ?? 0;
    const args = op === OP_FIRST ? String(op) : `${op}${SEPARATOR}${position}`;
    const answer = await ctx.cs.read('sau:gqn ', { args });
    if (!answer.ok) {
      readResult.show(answer);
      return null;
    }
    return parseNote(answer.record);
  }

  async function step(op) {
    if (op !== OP_FIRST && !current) op = OP_FIRST;
    const parsed = await read(op);
    if (!parsed) return;
    if (op === OP_FIRST) setBadge(0);
    // At either end of the box the last note stays on view.
    if (!parsed.note && current && op !== OP_FIRST) {
      readResult.say(parsed.status);
      return;
    }
    readResult.say('');
    show(parsed);
  }

  async function remove() {
    if (!current) return;
    const parsed = await read(OP_DELETE);
    if (!parsed) return;
    readResult.say(parsed.status, parsed.status !== 'Deleted');
    current = null;
    const next = await read(OP_FIRST);
    if (next) show(next);
  }

  const recipient = field('To (User-ID)', { type: 'text', maxlength: String(RECIPIENT_SIZE), autocomplete: 'off' });
  const noteText = field('Note', { tag: 'textarea', maxlength: String(NOTE_SIZE), rows: 3 });
  const sendResult = resultLine();

  const readButton = actionButton('Read notes', () => step(OP_FIRST));
  const deleteButton = actionButton('Delete', remove, { disabled: true });
  const answerButton = actionButton(
    'Answer',
    () => {
      recipient.input.value = current?.sender ?? '';
      noteText.input.focus();
    },
    { disabled: true },
  );

  const sendForm = form(
    'Send a quick note',
    async () => {
      const to = recipient.input.value.trim();
      if (to === '' || noteText.input.value.trim() === '') {
        sendResult.say('Give a User-ID and a note.', true);
        return;
      }
      const answer = await ctx.cs.write('sau:wqn', notePayload(to, noteText.input.value));
      // The server answers status 1 whatever became of the note; its text says.
      sendResult.show(answer);
      if (answer.ok && /^Quick Note sent/.test(answer.text)) noteText.input.value = '';
    },
    recipient.row,
    noteText.row,
    submitButton('Send note'),
  );

  ctx.cs.on('packet', (packet) => {
    if (packet.kind !== 'gqn') return;
    setBadge(unread + 1);
    fill(arrival, plainText(packet.data).trim());
  });
  const waiting = (frame) => {
    if (frame.key === 'qn' && unread === 0) setBadge(1, 'new');
  };
  ctx.cs.announcements.forEach(waiting);
  ctx.cs.on('announce', waiting);

  panel.element.append(
    arrival,
    group(
      'Your box',
      view,
      h(
        'div',
        { class: 'gui-actions' },
        readButton,
        actionButton('Previous', () => step(OP_PREVIOUS)),
        actionButton('Next', () => step(OP_NEXT)),
        answerButton,
        deleteButton,
      ),
      readResult.element,
    ),
    group('Send a note', sendForm, sendResult.element),
  );
  return panel;
}
