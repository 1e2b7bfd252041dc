// Information on a user, opened from his name anywhere in the panels.
import { h, fill } from './dom.js';

// The fields of "sau:info": twelve for a user on line, seven otherwise.
const INFO_LABELS = ['User-ID', 'Handle', 'Account created', 'Last on', 'Class', 'Total time', 'Sex', 'This call', 'Now in', 'Connection rate', 'Channel', 'Status'];

// `lookUp(id)`, when given (to sysops), opens the sysop's look-up of the user.
export function createInfoDialog(cs, { lookUp } = {}) {
  let shown = '';
  const heading = h('h2', { id: 'gui-info-title' }, 'User information');
  const body = h('div', { class: 'gui-info-body' });
  const close = h('button', { type: 'button', onclick: () => dialog.close() }, 'Close');
  const more = lookUp
    ? h('button', { type: 'button', onclick: () => { dialog.close(); lookUp(shown); } }, 'Sysop look-up')
    : null;
  const dialog = h('dialog', { class: 'gui-dialog', 'aria-labelledby': 'gui-info-title' }, heading, body, h('div', { class: 'gui-actions' }, more, close));

  async function show(id) {
    shown = id;
    fill(heading, `User information: ${id}`);
    fill(body, h('p', { role: 'status' }, 'Asking the server...'));
    if (!dialog.open) dialog.showModal();
    close.focus();
    const answer = await cs.read('sau:info', { target: id });
    if (!answer.ok) {
      fill(body, h('p', { class: 'gui-error', role: 'alert' }, `Refused: ${answer.reason}`));
      return;
    }
    if (answer.fields.length < 2) {
      fill(body, h('p', { role: 'status' }, answer.text));
      return;
    }
    fill(body, definitionList(INFO_LABELS, answer.fields));
  }

  return { element: dialog, show };
}

// A <dl> of label/value pairs; values past the labels are left out.
export function definitionList(labels, values) {
  const list = h('dl', { class: 'gui-facts' });
  labels.forEach((label, i) => {
    if (i >= values.length) return;
    list.append(h('dt', {}, label), h('dd', {}, values[i] === '' ? '\u2014' : values[i]));
  });
  return list;
}
