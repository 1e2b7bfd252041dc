// What every view is made of: titled sections, forms whose buttons work by
// keyboard as by mouse, a line that shows the server's answer, names that
// open a user's card, and tables that fold into cards on a phone.
import { h, fill } from './dom.js';

export function section(title, ...children) {
  return h('section', { 'aria-label': title }, h('h3', {}, title), ...children);
}

// The line under a form that tells what the server answered.  A refusal is
// shown with the server's reason; a write whose status is 0 is an error.
export function resultLine() {
  const el = h('p', { class: 'result', role: 'status', 'aria-live': 'polite' });
  return {
    element: el,
    show(answer, doneText = 'Done.') {
      el.classList.remove('is-error');
      if (!answer.ok) {
        el.classList.add('is-error');
        fill(el, `Refused: ${answer.reason}`);
        return false;
      }
      const text = answer.text.trim() || (answer.status === 0 ? 'Not done.' : doneText);
      if (answer.status === 0) el.classList.add('is-error');
      fill(el, text);
      return answer.status !== 0;
    },
    say(text, isError = false) {
      el.classList.toggle('is-error', isError);
      fill(el, text);
    },
  };
}

// A form that runs `action` on submit (Enter in a field or its button).  A
// second submit while the first is under way is dropped, so a request is not
// sent twice; the buttons stay enabled so the keyboard focus stays put.
export function form(label, action, ...children) {
  const el = h('form', { class: 'form', 'aria-label': label, noValidate: true }, ...children);
  let busy = false;
  el.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (busy) return;
    busy = true;
    el.setAttribute('aria-busy', 'true');
    try {
      await action(event.submitter);
    } finally {
      busy = false;
      el.removeAttribute('aria-busy');
    }
  });
  return el;
}

export function submitButton(text, attrs = {}) {
  return h('button', { type: 'submit', ...attrs }, text);
}

export function actionButton(text, onclick, attrs = {}) {
  return h('button', { type: 'button', onclick, ...attrs }, text);
}

// A <dl> of label/value pairs; values past the labels are left out.
export function facts(labels, values) {
  const list = h('dl', { class: 'facts' });
  labels.forEach((label, i) => {
    if (i >= values.length) return;
    const value = values[i];
    list.append(h('dt', {}, label), h('dd', {}, value === '' || value === undefined ? '\u2014' : value));
  });
  return list;
}

// A table of `rows` (objects) under `columns` ({ key, label, cell? }): a
// cell is the row's value as text, or what `cell(row)` builds.  Each cell
// carries its column's name for the folded layout of a narrow window.
export function dataTable(caption, columns, rows, { headCell } = {}) {
  const head = h('tr', {}, ...columns.map((c) => h('th', { scope: 'col' }, headCell ? headCell(c) : c.label)));
  const body = rows.map((row) =>
    h(
      'tr',
      {},
      ...columns.map((c) => h('td', { dataset: { label: c.label } }, c.cell ? c.cell(row) : String(row[c.key] ?? ''))),
    ),
  );
  return h(
    'div',
    { class: 'table-wrap' },
    h('table', { class: 'data-table' }, h('caption', {}, caption), h('thead', {}, head), h('tbody', {}, ...body)),
  );
}

// A small count beside a label; a screen reader hears the whole phrase.
export function badge() {
  const el = h('span', { class: 'badge', hidden: true });
  return {
    element: el,
    set(count, spoken) {
      el.hidden = count === 0;
      fill(el, h('span', { 'aria-hidden': 'true' }, String(count)), h('span', { class: 'visually-hidden' }, spoken));
    },
  };
}
