// The graphical mode's reading and writing of the agent's records: fields
// sit at byte offsets, so a character of several bytes must not shift them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notePayload, parseNote } from '../../web/gui/notes.js';
import { parsePrefs, prefsPayload } from '../../web/gui/prefs.js';
import { accountFacts } from '../../web/gui/account.js';

const bytes = (text) => Buffer.from(text, 'utf8');

test('a quick note is written and read at its byte offsets', () => {
  const [record, position] = notePayload('Zoë', 'ünïcode '.repeat(30));
  assert.equal(position, 0);
  const raw = bytes(record);
  assert.equal(raw.subarray(0, 4).toString(), 'Zoë', 'the recipient at byte 0');
  assert.equal(raw[4], 0);
  assert.equal(raw.subarray(47, 50).toString(), 'ün', 'the text at byte 47');
  assert.ok(raw.length - 47 <= 180, 'the text fits its 180 bytes');
  assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(raw), 'no character is cut in two');

  // A reply: sender, date and time, then the text, each NUL-padded.
  const pad = (text, size) => text + '\0'.repeat(size - bytes(text).length);
  const reply = pad('Zoë', 29) + pad('12/22/26', 9) + pad('09:41:00', 9) + 'grüße';
  assert.deepEqual(parseNote([reply, 4096]), {
    note: { sender: 'Zoë', date: '12/22/26', time: '09:41:00', text: 'grüße', position: 4096 },
    status: '',
  });
  assert.deepEqual(parseNote(['End of list', 0]), { note: null, status: 'End of list' });
});

test('the preference record keeps the handle and the logon message in their fields', () => {
  const [numbers, texts] = prefsPayload({ flags: 0x0014, channel: 7, handle: 'Ångström'.repeat(5), message: 'Hallo' });
  assert.deepEqual(numbers, [0x0014, 7]);
  assert.equal(bytes(texts).subarray(29, 34).toString(), 'Hallo', 'the message at byte 29, however long the handle');
  const read = parsePrefs([numbers, texts]);
  assert.equal(read.message, 'Hallo');
  assert.ok(bytes(read.handle).length <= 29 && 'Ångström'.repeat(5).startsWith(read.handle));
  assert.deepEqual(parsePrefs([[0, 0], '']), { flags: 0, channel: 0, handle: '', message: '' });
});

test('the account figures follow what the server leaves out', () => {
  const fixed = ['Ann', '01/02/26', '12/22/26', 'NEWUSER', 'UNLIMITED', 'UNLIMITED', '5 days', '<1 minute', '<1 minute'];
  const cases = [
    { credits: '120', rest: ['2', '0', '500', '0'], time: '2 h 0 min', limit: '500' },
    // Owing credits: no time, an empty field, then the limit.
    { credits: '-5', rest: ['', 'No Limit', '0'], time: undefined, limit: 'No Limit' },
    // A class that ends the reply after the time when the balance is 0.
    { credits: '0', rest: ['1', '1'], time: '1 h 1 min', limit: undefined },
  ];
  for (const { credits, rest, time, limit } of cases) {
    const { labels, values } = accountFacts([...fixed, credits, ...rest]);
    const fact = (label) => values[labels.indexOf(label)];
    assert.equal(fact('Credits'), credits);
    assert.equal(fact('Time the credits buy'), time, credits);
    assert.equal(fact('Credit limit'), limit, credits);
  }
});
