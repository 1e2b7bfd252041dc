// The caller's preferences as one form, and the password change.
import { h, field, checkbox, byteSlice, padBytes, fitBytes } from './dom.js';
import { makePanel, group, resultLine, form, submitButton } from './panel.js';

const HANDLE_SIZE = 29;
const MESSAGE_SIZE = 39;
const PASSWORD_MAX = 9;

// Each flag of the preference record, and the bit of "sau:ukeys" that says
// whether the caller holds the key that lets him change it.
const FLAGS = [
  { bit: 0x0001, key: 3, label: 'Busy' },
  { bit: 0x0002, key: 8, label: 'Refuse pages' },
  { bit: 0x0004, key: 11, label: 'Accept quick notes' },
  { bit: 0x0010, key: 5, label: 'Tell me when users log on' },
  { bit: 0x0008, key: 5, label: 'Tell me when users log off' },
  { bit: 0x0020, key: 18, label: 'Invisible' },
];
const CHANNEL_KEY = 0;
const HANDLE_KEY = 6;
const MESSAGE_KEY = 30;

// The record of "sau:rpref": [[flags, channel], handle and logon message].
export function parsePrefs(record) {
  const [[flags = 0, channel = 0] = [], texts = ''] = Array.isArray(record) ? record : [];
  return { flags, channel, handle: byteSlice(texts, 0, HANDLE_SIZE), message: byteSlice(texts, HANDLE_SIZE, HANDLE_SIZE + MESSAGE_SIZE) };
}

export function prefsPayload({ flags, channel, handle, message }) {
  return [[flags, channel], padBytes(fitBytes(handle, HANDLE_SIZE), HANDLE_SIZE) + fitBytes(message, MESSAGE_SIZE)];
}

export function createPrefsPanel(ctx) {
  const panel = makePanel('prefs', 'Preferences');
  const boxes = FLAGS.map((flag) => ({ ...flag, ...checkbox(flag.label) }));
  const channel = field('Chat channel at the next logon', { type: 'number', min: '0', max: '32767', inputmode: 'numeric' });
  const handle = field('Handle', { type: 'text', maxlength: String(HANDLE_SIZE), autocomplete: 'off' });
  const message = field('Logon message', { type: 'text', maxlength: String(MESSAGE_SIZE), autocomplete: 'off' });
  const prefsResult = resultLine();

  async function load() {
    const answer = await ctx.cs.read('sau:rpref');
    if (!answer.ok) {
      prefsResult.show(answer);
      return;
    }
    const prefs = parsePrefs(answer.record);
    for (const box of boxes) box.input.checked = (prefs.flags & box.bit) !== 0;
    channel.input.value = String(prefs.channel);
    handle.input.value = prefs.handle;
    message.input.value = prefs.message;
  }

  // What the caller may not change is shown but not offered: the server
  // would store the rest and answer that all is updated.
  async function markKeys() {
    const answer = await ctx.cs.read('sau:ukeys');
    if (!answer.ok || !Array.isArray(answer.record)) return;
    const mask = answer.record[0] >>> 0;
    const held = (bit) => ((mask >>> bit) & 1) === 1;
    for (const box of boxes) box.input.disabled = !held(box.key);
    channel.input.disabled = !held(CHANNEL_KEY);
    handle.input.disabled = !held(HANDLE_KEY);
    message.input.disabled = !held(MESSAGE_KEY);
  }

  const prefsForm = form(
    'Preferences',
    async () => {
      const chan = channel.input.value.trim();
      if (!/^-?\d+$/.test(chan) || Math.abs(Number(chan)) > 32767) {
        prefsResult.say('The chat channel is a number from 0 (none) to 32767.', true);
        return;
      }
      let flags = 0;
      for (const box of boxes) if (box.input.checked) flags |= box.bit;
      const answer = await ctx.cs.write('sau:wpref', prefsPayload({ flags, channel: Number(chan), handle: handle.input.value, message: message.input.value }));
      // Read back, so the form shows what is stored.
      if (prefsResult.show(answer)) await load();
    },
    h('fieldset', {}, h('legend', {}, 'Settings'), ...boxes.map((box) => box.row)),
    channel.row,
    handle.row,
    message.row,
    submitButton('Save preferences'),
  );

  const password = field('New password', { type: 'password', maxlength: String(PASSWORD_MAX), autocomplete: 'new-password' });
  const repeat = field('New password again', { type: 'password', maxlength: String(PASSWORD_MAX), autocomplete: 'new-password' });
  const passwordResult = resultLine();
  const passwordForm = form(
    'Change the password',
    async () => {
      const pw = password.input.value;
      if (pw !== repeat.input.value) {
        passwordResult.say('The two passwords differ.', true);
        return;
      }
      const answer = await ctx.cs.write('sau:pwd', pw);
      password.input.value = repeat.input.value = '';
      passwordResult.show(answer);
    },
    // Whose password it is, for the browser's password manager.
    h('input', { type: 'text', autocomplete: 'username', value: ctx.user, hidden: true, tabindex: '-1' }),
    password.row,
    repeat.row,
    submitButton('Change password'),
  );

  panel.element.append(group('Your settings', prefsForm, prefsResult.element), group('Password', passwordForm, passwordResult.element));
  panel.start = async () => {
    await load();
    await markKeys();
  };
  return panel;
}
