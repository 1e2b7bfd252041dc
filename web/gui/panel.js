// What every panel is made of: a titled section, forms whose buttons work by
// keyboard as by mouse, and a line that shows the server's answer.
import { h, fill, plainText } from './dom.js';

// `tab` is the short name on the tab bar of a narrow window.
export function makePanel(id, title, tab = title) {
  const heading = h('h2', {}, title);
  const element = h('section', { class: 'gui-panel-body', 'aria-label': title }, heading);
  return { id, title, tab, element };
}

// A sub-section of a panel with its own heading.
export function group(title, ...children) {
  return h('div', { class: 'gui-group', role: 'group', 'aria-label': title }, h('h3', {}, title), ...children);
}

// The line under a form that tells what the server answered.  A refusal is
// shown with the server's reason; a write whose status is 0 is an error.
export function resultLine() {
  const el = h('p', { class: 'gui-result', role: 'status', 'aria-live': 'polite' });
  return {
    element: el,
    show(answer, doneText = 'Done.') {
      el.classList.remove('gui-error');
      if (!answer.ok) {
        el.classList.add('gui-error');
        fill(el, `Refused: ${answer.reason}`);
        return false;
      }
      const text = plainText(answer.text).trim() || (answer.status === 0 ? 'Not done.' : doneText);
      if (answer.status === 0) el.classList.add('gui-error');
      fill(el, text);
      return answer.status !== 0;
    },
    say(text, isError = false) {
      el.classList.toggle('gui-error', isError);
      fill(el, text);
    },
  };
}

// A form that runs `action` on submit (Enter in a field or its button).  A
// second submit while the first is under way is dropped, so a request is not
// sent twice; the buttons stay enabled so the keyboard focus stays put.
export function form(label, action, ...children) {
  const el = h('form', { class: 'gui-form', 'aria-label': label }, ...children);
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

// A server text shown as it is laid out (lists in columns).
export function textBlock(label) {
  return h('pre', { class: 'gui-text', tabindex: '0', 'aria-label': label });
}
