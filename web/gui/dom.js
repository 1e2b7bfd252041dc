// Small DOM helpers shared by the panels.  Everything the server sends is
// untrusted, so text only ever reaches the page as text nodes, never as markup.

// h('button', { type: 'button', onclick: f }, 'Send') builds an element.
// Attributes starting with "on" become listeners; `class`, `for` and aria-*
// are set as attributes; strings and numbers among the children become text.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2), value);
    } else if (name === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (name in el && !name.includes('-') && name !== 'list') {
      el[name] = value;
    } else {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces the element's content.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

let nextId = 0;
// A page-unique id for label/for and aria references.
export function uid(prefix) {
  nextId += 1;
  return `gui-${prefix}-${nextId}`;
}

// A labelled form field: returns { row, input }.
export function field(label, attrs = {}) {
  const id = uid('field');
  const input = h(attrs.tag ?? 'input', { id, ...attrs, tag: undefined });
  const row = h('div', { class: 'form-field' }, h('label', { for: id }, label), input);
  return { row, input };
}

// A labelled checkbox: returns { row, input }.
export function checkbox(label) {
  const id = uid('check');
  const input = h('input', { id, type: 'checkbox' });
  const row = h('div', { class: 'check' }, input, h('label', { for: id }, label));
  return { row, input };
}
