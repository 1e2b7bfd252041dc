// The caller's own things in one view: his account and credits (transfers,
// days bought and sold), his preferences, his password, and how the page
// tells him of notes and pages.
import { h, fill, field, checkbox } from './dom.js';
import { facts, form, resultLine, section, submitButton, actionButton } from './ui.js';
import { themeSwitch } from '../theme.js';
import {
  readPrefs,
  writePrefs,
  userKeys,
  transferCredits,
  PREF_FLAGS,
  PREF_KEYS,
  MAX_CHANNEL,
  isChannel,
} from './api.js';

const FIXED_LABELS = [
  'User-ID',
  'Account created',
  'Last call',
  'Class',
  'First time limit',
  'Second time limit',
  'Days',
  'Total time',
  'This call',
  'Credits',
];
const ID_LIMIT = 29;
const HANDLE_LIMIT = 29;
const MESSAGE_LIMIT = 39;
const PASSWORD_MAX = 9;
const MAX_CREDITS = 2147483647;
const MAX_DAYS = 32767;
const UNMETERED = 'not limited: nothing is charged per minute';

// The fields of "sau:ai" as label/value pairs.  After the credits come, when
// they are not negative, the hours and minutes they buy (both empty when
// nothing is charged per minute); then perhaps the class's credit limit and
// a flag of the class; last the paid and the free credits.
export function accountFacts(fields) {
  const labels = FIXED_LABELS.slice(0, fields.length);
  const values = fields.slice(0, labels.length);
  let rest = fields.slice(FIXED_LABELS.length, -2);
  const [paid, free] = fields.slice(-2);
  if (Number(fields[9]) >= 0 && rest.length >= 2) {
    labels.push('Time the credits buy');
    values.push(rest[0] === '' && rest[1] === '' ? UNMETERED : `${rest[0]} h ${rest[1]} min`);
    rest = rest.slice(2);
  } else {
    rest = rest.slice(1); // the empty field where the time would be
  }
  if (rest.length === 2) {
    labels.push('Credit limit');
    values.push(rest[0]);
  }
  labels.push('Paid credits', 'Free credits');
  values.push(paid, free);
  return { labels, values };
}

export function createSettingsView(ctx) {
  const { cs } = ctx;
  const view = { name: 'settings' };

  // ---- account ----------------------------------------------------------------------
  const figures = h('div', {});
  const figuresResult = resultLine();
  async function showAccount() {
    const answer = await cs.read('sau:ai');
    if (!answer.ok) {
      figuresResult.show(answer);
      return;
    }
    const { labels, values } = accountFacts(answer.fields);
    fill(figures, facts(labels, values));
  }

  const amount = field('Credits to give', { type: 'number', min: '1', inputmode: 'numeric' });
  const recipient = field('To (User-ID)', { type: 'text', maxlength: String(ID_LIMIT), autocomplete: 'off' });
  const transferResult = resultLine();
  const transferForm = form(
    'Transfer credits',
    async () => {
      const credits = Number(amount.input.value);
      const to = recipient.input.value.trim();
      if (!Number.isInteger(credits) || credits <= 0 || credits > MAX_CREDITS || to === '') {
        transferResult.say('Give a whole number of credits and a User-ID.', true);
        return;
      }
      if (transferResult.show(await transferCredits(cs, to, credits))) await showAccount();
    },
    amount.row,
    recipient.row,
    submitButton('Transfer'),
  );

  const price = h('p', { class: 'hint' });
  const refund = h('p', { class: 'hint' });
  const days = field('Days', { type: 'number', min: '1', max: String(MAX_DAYS), inputmode: 'numeric' });
  const convertResult = resultLine();
  const convertForm = form(
    'Buy or sell days',
    async (submitter) => {
      const count = days.input.value.trim();
      if (!/^\d+$/.test(count) || Number(count) < 1 || Number(count) > MAX_DAYS) {
        convertResult.say(`Give a number of days from 1 to ${MAX_DAYS}.`, true);
        return;
      }
      const answer = await cs.write(submitter?.value === 'sell' ? 'sau:dc' : 'sau:cd', count);
      if (convertResult.show(answer)) await showAccount();
    },
    days.row,
    h(
      'div',
      { class: 'actions' },
      submitButton('Buy days', { value: 'buy' }),
      submitButton('Sell days', { value: 'sell', class: 'secondary' }),
    ),
  );
  async function rates() {
    for (const [name, el] of [
      ['sau:cda', price],
      ['sau:dca', refund],
    ]) {
      const answer = await cs.read(name);
      fill(el, answer.ok ? answer.text.trim() : `Refused: ${answer.reason}`);
    }
  }

  // ---- preferences ------------------------------------------------------------------
  const boxes = PREF_FLAGS.map((flag) => ({ ...flag, ...checkbox(flag.label) }));
  const channel = field('Chat channel at the next logon', {
    type: 'number',
    min: '0',
    max: String(MAX_CHANNEL),
    inputmode: 'numeric',
  });
  const handle = field('Handle', { type: 'text', maxlength: String(HANDLE_LIMIT), autocomplete: 'off' });
  const message = field('Logon message', { type: 'text', maxlength: String(MESSAGE_LIMIT), autocomplete: 'off' });
  const prefsResult = resultLine();

  async function loadPrefs() {
    const answer = await readPrefs(cs);
    if (!answer.ok) {
      prefsResult.show(answer);
      return;
    }
    const { prefs } = answer;
    for (const box of boxes) box.input.checked = prefs.flags[box.name];
    channel.input.value = String(prefs.channel);
    handle.input.value = prefs.handle;
    message.input.value = prefs.message;
  }

  // What the caller may not change is shown but not offered: the server
  // would store the rest and answer that all is updated.
  async function markKeys() {
    const answer = await userKeys(cs);
    if (!answer.ok) return;
    for (const box of boxes) box.input.disabled = !answer.holds(box.key);
    channel.input.disabled = !answer.holds(PREF_KEYS.channel);
    handle.input.disabled = !answer.holds(PREF_KEYS.handle);
    message.input.disabled = !answer.holds(PREF_KEYS.message);
  }

  const prefsForm = form(
    'Preferences',
    async () => {
      const chan = channel.input.value.trim();
      if (!isChannel(chan)) {
        prefsResult.say(`The chat channel is a number from 0 (none) to ${MAX_CHANNEL}.`, true);
        return;
      }
      const flags = Object.fromEntries(boxes.map((box) => [box.name, box.input.checked]));
      const answer = await writePrefs(cs, {
        flags,
        channel: Number(chan),
        handle: handle.input.value,
        message: message.input.value,
      });
      // Read back, so the form shows what is stored.
      if (prefsResult.show(answer)) await loadPrefs();
    },
    h('fieldset', {}, h('legend', {}, 'Settings'), ...boxes.map((box) => box.row)),
    channel.row,
    handle.row,
    message.row,
    submitButton('Save preferences'),
  );

  // ---- password ---------------------------------------------------------------------
  const password = field('New password', {
    type: 'password',
    maxlength: String(PASSWORD_MAX),
    autocomplete: 'new-password',
  });
  const repeat = field('New password again', {
    type: 'password',
    maxlength: String(PASSWORD_MAX),
    autocomplete: 'new-password',
  });
  const passwordResult = resultLine();
  const passwordForm = form(
    'Change the password',
    async () => {
      const pw = password.input.value;
      if (pw !== repeat.input.value) {
        passwordResult.say('The two passwords differ.', true);
        return;
      }
      const answer = await cs.write('sau:pwd', pw);
      password.input.value = repeat.input.value = '';
      passwordResult.show(answer);
    },
    // Whose password it is, for the browser's password manager.
    h('input', { type: 'text', autocomplete: 'username', value: ctx.user, hidden: true, tabindex: '-1' }),
    password.row,
    repeat.row,
    submitButton('Change password'),
  );

  // ---- notifications and looks ----------------------------------------------------------
  const consentText = h('p', { class: 'hint', role: 'status', 'aria-live': 'polite' });
  const consentButton = actionButton('Notify me of notes and pages', async () => {
    await ctx.attention.ask();
    showConsent();
  });
  function showConsent() {
    const state = ctx.attention.permission();
    consentButton.hidden = state !== 'default';
    fill(
      consentText,
      {
        granted: 'While this tab is hidden, your browser tells you of quick notes and pages.',
        denied: 'Your browser blocks notifications from this page; its site settings can allow them.',
        default: 'While this tab is hidden, your browser can tell you of quick notes and pages.',
        unsupported: 'This browser has no notifications; the tab title counts what is new.',
      }[state],
    );
  }

  view.element = h(
    'div',
    { class: 'view', id: 'gui-view-settings', role: 'region', 'aria-label': 'Settings' },
    h('h2', {}, 'Settings'),
    section('Account', figures, figuresResult.element),
    section('Transfer credits', transferForm, transferResult.element),
    section('Credits and days', price, refund, convertForm, convertResult.element),
    section('Preferences', prefsForm, prefsResult.element),
    section('Password', passwordForm, passwordResult.element),
    section('Notifications and looks', consentText, h('div', { class: 'actions' }, consentButton, themeSwitch())),
  );

  view.onShow = async () => {
    showConsent();
    await showAccount();
    await loadPrefs();
    await markKeys();
    await rates();
  };
  return view;
}
