// The graphical mode's own logic without a browser: the agent's records read
// and written at their byte offsets (a character of several bytes must not
// shift them), the chat channels of the terminal's range, the account's
// figures, and what counts as a mention.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notePayload, parseNote, parsePrefs, prefsPayload, channelOf, isChannel } from '../../web/gui/api.js';
import { accountFacts } from '../../web/gui/settings.js';
import { mentions } from '../../web/gui/chat.js';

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
    note: { from: 'Zoë', date: '12/22/26', time: '09:41:00', text: 'grüße', position: 4096 },
    status: '',
  });
  assert.deepEqual(parseNote(['End of list', 0]), { note: null, status: 'End of list' });
});

test('the preference record keeps its flags, its channel and its two texts in their fields', () => {
  const flags = {
    busy: false,
    refuse_pages: false,
    accept_notes: true,
    logon_notices: true,
    logoff_notices: false,
    invisible: false,
  };
  const [numbers, texts] = prefsPayload({ flags, channel: 7, handle: 'Ångström'.repeat(5), message: 'Hallo' });
  assert.deepEqual(numbers, [0x0014, 7]);
  assert.equal(bytes(texts).subarray(29, 34).toString(), 'Hallo', 'the message at byte 29, however long the handle');
  const read = parsePrefs([numbers, texts]);
  assert.deepEqual(read.flags, flags);
  assert.equal(read.message, 'Hallo');
  assert.ok(bytes(read.handle).length <= 29 && 'Ångström'.repeat(5).startsWith(read.handle));
});

test('chat channels run from 0 to 65535 as at the terminal, carried as signed 16-bit numbers', () => {
  for (const [shown, carried] of [
    [0, 0],
    [32767, 32767],
    [40000, -25536],
    [65535, -1],
  ]) {
    assert.equal(
      prefsPayload({ flags: {}, channel: shown, handle: '', message: '' })[0][1],
      carried,
      `channel ${shown}`,
    );
    assert.equal(channelOf(carried), shown);
    assert.equal(parsePrefs([[0, carried], '']).channel, shown);
  }
  assert.deepEqual(['0', '65535', ' 12 ', '65536', '-1', '1.5', '', 'x', '123456'].map(isChannel), [
    true,
    true,
    true,
    false,
    false,
    false,
    false,
    false,
    false,
  ]);
});

test('the account figures follow what the server leaves out', () => {
  const fixed = [
    'Ann',
    '01/02/26',
    '12/22/26',
    'NEWUSER',
    'UNLIMITED',
    'UNLIMITED',
    '5 days',
    '<1 minute',
    '<1 minute',
  ];
  // The paid and the free credits close every reply.
  const cases = [
    { credits: '120', rest: ['2', '0', '500', '0', '100', '20'], time: '2 h 0 min', limit: '500' },
    // Owing credits: no time, an empty field, then the limit.
    { credits: '-5', rest: ['', 'No Limit', '0', '-5', '0'], time: undefined, limit: 'No Limit' },
    // A class that ends the reply after the time when the balance is 0.
    { credits: '0', rest: ['1', '1', '0', '0'], time: '1 h 1 min', limit: undefined },
    // Nothing charged per minute: no hours and minutes to show.
    {
      credits: '7',
      rest: ['', '', '0', '5', '2'],
      time: 'not limited: nothing is charged per minute',
      limit: undefined,
    },
  ];
  for (const { credits, rest, time, limit } of cases) {
    const { labels, values } = accountFacts([...fixed, credits, ...rest]);
    const fact = (label) => values[labels.indexOf(label)];
    assert.equal(fact('Credits'), credits);
    assert.equal(fact('Time the credits buy'), time, credits);
    assert.equal(fact('Credit limit'), limit, credits);
    assert.deepEqual([fact('Paid credits'), fact('Free credits')], rest.slice(-2), credits);
  }
});

test('a mention is the id as a word of its own, in any case', () => {
  const cases = [
    ['alice, look', 'Alice', true],
    ['hi ALICE!', 'Alice', true],
    ['Alicent is here', 'Alice', false],
    ['malice', 'Alice', false],
    ['ask John Smith.', 'John Smith', true],
    ['a.b+c? yes', 'a.b+c', true],
    ['grüße Jörg', 'Jörg', true],
    ['Jörgen', 'Jörg', false],
  ];
  for (const [text, id, expected] of cases) assert.equal(mentions(text, id), expected, `${id} in "${text}"`);
});
