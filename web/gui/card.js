// A user's card, opened from his name anywhere: what the host tells about
// him, a quick note and a page to send him, and for a sysop the way to the
// console on him.
import { h, fill, field } from './dom.js';
import { facts, form, resultLine, submitButton } from './ui.js';
import { userInfo, sendNote, pageUser } from './api.js';

const NOTE_LIMIT = 180;
const PAGE_LIMIT = 70;

export function createCard(ctx) {
  let shown = '';
  const heading = h('h2', { id: 'gui-card-title' }, 'User');
  const body = h('div', {});

  const note = field('Quick note', { tag: 'textarea', rows: 3, maxlength: String(NOTE_LIMIT) });
  const noteResult = resultLine();
  const noteForm = form(
    'Send a quick note',
    async () => {
      const text = note.input.value;
      if (text.trim() === '') {
        noteResult.say('Write the note first.', true);
        return;
      }
      const answer = await sendNote(ctx.cs, shown, text);
      if (!answer.ok) {
        noteResult.show(answer);
        return;
      }
      noteResult.say(answer.text || 'Not sent.', !answer.sent);
      if (answer.sent) note.input.value = '';
    },
    note.row,
    submitButton('Send note'),
  );

  const page = field('Page text (may be left empty)', {
    type: 'text',
    maxlength: String(PAGE_LIMIT),
    autocomplete: 'off',
  });
  const pageResult = resultLine();
  const pageForm = form(
    'Page',
    async () => {
      const answer = await pageUser(ctx.cs, shown, page.input.value);
      if (pageResult.show(answer, 'Page sent.')) page.input.value = '';
    },
    page.row,
    submitButton('Page'),
  );
  const pageSection = h('section', { 'aria-label': 'Page' }, h('h3', {}, 'Page'), pageForm, pageResult.element);

  const consoleButton = ctx.isSysop
    ? h(
        'button',
        {
          type: 'button',
          class: 'secondary',
          onclick: () => {
            dialog.close();
            ctx.sysop?.open(shown);
          },
        },
        'Open in the sysop console',
      )
    : null;
  const close = h('button', { type: 'button', class: 'card-close secondary', onclick: () => dialog.close() }, 'Close');

  const dialog = h(
    'dialog',
    { class: 'card', 'aria-labelledby': 'gui-card-title' },
    heading,
    body,
    h('section', { 'aria-label': 'Quick note' }, h('h3', {}, 'Quick note'), noteForm, noteResult.element),
    pageSection,
    h('div', { class: 'actions card-close' }, consoleButton, close),
  );

  async function open(id) {
    shown = id;
    fill(heading, id);
    fill(body, h('p', { role: 'status' }, 'Asking the server\u2026'));
    noteResult.say('');
    pageResult.say('');
    pageSection.hidden = id.toLowerCase() === ctx.user.toLowerCase();
    if (!dialog.open) dialog.showModal();
    close.focus();
    const answer = await userInfo(ctx.cs, id);
    if (shown !== id) return;
    if (!answer.ok) {
      fill(body, h('p', { class: 'is-error', role: 'alert' }, `Refused: ${answer.reason}`));
    } else if (!answer.found) {
      fill(body, h('p', { role: 'status' }, answer.text));
    } else {
      fill(
        body,
        h('p', { class: 'hint' }, answer.online ? 'On line now.' : 'Not on line.'),
        facts(answer.labels, answer.values),
      );
      if (!answer.online) pageSection.hidden = true;
    }
  }

  return {
    element: dialog,
    open,
    close: () => dialog.open && dialog.close(),
  };
}
