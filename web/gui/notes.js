// The quick-note box as an inbox: every note with its sender, date and
// time, each to answer or delete, and a note to write to anybody.  The
// sidebar's badge counts the notes that arrived since the box was last on
// view.
import { h, fill, field } from './dom.js';
import { form, resultLine, section, submitButton, actionButton } from './ui.js';
import { readNotes, deleteNote, sendNote } from './api.js';

const ID_LIMIT = 29;
const NOTE_LIMIT = 180;

export function createNotesView(ctx) {
  const view = { name: 'notes', onUnread: () => {} };
  let unread = 0;
  let loading = null;

  const list = h('ol', { class: 'inbox', 'aria-label': 'Your quick notes' });
  const listResult = resultLine();

  const recipient = field('To (User-ID)', { type: 'text', maxlength: String(ID_LIMIT), autocomplete: 'off' });
  const text = field('Note', { tag: 'textarea', maxlength: String(NOTE_LIMIT), rows: 3 });
  const sendResult = resultLine();
  const sendForm = form(
    'Write a quick note',
    async () => {
      const to = recipient.input.value.trim();
      if (to === '' || text.input.value.trim() === '') {
        sendResult.say('Give a User-ID and a note.', true);
        return;
      }
      const answer = await sendNote(ctx.cs, to, text.input.value);
      if (!answer.ok) {
        sendResult.show(answer);
        return;
      }
      sendResult.say(answer.text || 'Not sent.', !answer.sent);
      if (answer.sent) text.input.value = '';
    },
    recipient.row,
    text.row,
    submitButton('Send note'),
  );

  function setUnread(n) {
    unread = n;
    view.onUnread(n);
    ctx.attention.set('notes', n);
  }

  function answer(from) {
    recipient.input.value = from;
    text.input.focus();
  }

  function render(notes) {
    if (notes.length === 0) {
      fill(list, h('li', { class: 'hint' }, 'No quick notes are waiting.'));
      return;
    }
    fill(
      list,
      ...notes.map((note) =>
        h(
          'li',
          { class: 'note' },
          h(
            'div',
            { class: 'note-head' },
            h('span', {}, 'From ', ctx.nameButton(note.from)),
            h('time', {}, `${note.date} ${note.time}`),
          ),
          h('p', { class: 'note-text' }, note.text),
          h(
            'div',
            { class: 'actions' },
            actionButton('Answer', () => answer(note.from), {
              class: 'secondary',
              'aria-label': `Answer ${note.from}`,
            }),
            actionButton('Delete', () => remove(note), {
              class: 'danger',
              'aria-label': `Delete the note from ${note.from}`,
            }),
          ),
        ),
      ),
    );
  }

  async function load() {
    if (loading) return loading;
    loading = (async () => {
      const answer = await readNotes(ctx.cs);
      if (!answer.ok) {
        listResult.show(answer);
        return null;
      }
      render(answer.notes);
      return answer.notes;
    })();
    try {
      return await loading;
    } finally {
      loading = null;
    }
  }

  async function remove(note) {
    const answer = await deleteNote(ctx.cs, note.position);
    if (!answer.ok) {
      listResult.show(answer);
      return;
    }
    listResult.say(answer.deleted ? `The note from ${note.from} is deleted.` : answer.text, !answer.deleted);
    await load();
    list.querySelector('button')?.focus();
  }

  view.element = h(
    'div',
    { class: 'view', id: 'gui-view-notes', role: 'region', 'aria-label': 'Quick notes' },
    h('h2', {}, 'Quick notes'),
    section('Your box', list, listResult.element),
    section('Write a note', sendForm, sendResult.element),
  );

  ctx.cs.on('packet', async (packet) => {
    if (packet.kind !== 'gqn') return;
    const said = packet.data.trim();
    if (ctx.isShown('notes')) {
      await load();
      return;
    }
    setUnread(unread + 1);
    ctx.attention.notify('Quick note', said);
    ctx.toast(said, { actions: [actionButton('Read', () => ctx.show('notes'))] });
  });

  view.onShow = async () => {
    setUnread(0);
    await load();
  };
  // Notes waiting at logon count as unread until the box is opened.
  view.start = async () => {
    if (!ctx.cs.announcements.some((frame) => frame.key === 'qn')) return;
    const notes = await load();
    if (notes && !ctx.isShown('notes')) setUnread(notes.length);
  };
  view.compose = (to) => {
    ctx.show('notes');
    answer(to);
  };
  return view;
}
