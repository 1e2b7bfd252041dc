// The light or dark theme: the system's choice unless the caller switched,
// and then his choice, kept in this browser only.
import { h } from './gui/dom.js';

const KEY = 'karven-theme';
const darkQuery = () => window.matchMedia('(prefers-color-scheme: dark)');

function stored() {
  try {
    const value = localStorage.getItem(KEY);
    return value === 'light' || value === 'dark' ? value : '';
  } catch {
    return '';
  }
}

export function currentTheme() {
  return document.documentElement.dataset.theme || (darkQuery().matches ? 'dark' : 'light');
}

export function applyTheme(theme = stored()) {
  if (theme) document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
}

// A button that switches to the other theme and says which it will give.
export function themeSwitch() {
  const button = h('button', { type: 'button', class: 'theme-switch secondary' });
  const label = () => {
    const other = currentTheme() === 'dark' ? 'light' : 'dark';
    button.replaceChildren(
      h('span', { class: 'switch-mark', 'aria-hidden': 'true' }, '\u25d0'),
      h('span', { class: 'switch-words' }, other === 'dark' ? 'Dark theme' : 'Light theme'),
    );
    button.setAttribute('aria-label', `Switch to the ${other} theme`);
  };
  button.addEventListener('click', () => {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    try {
      localStorage.setItem(KEY, next);
    } catch {
      // A browser that keeps nothing still switches for this page.
    }
    applyTheme(next);
    for (const other of document.querySelectorAll('.theme-switch')) other.dispatchEvent(new Event('karven-theme'));
  });
  button.addEventListener('karven-theme', label);
  darkQuery().addEventListener('change', label);
  label();
  return button;
}
