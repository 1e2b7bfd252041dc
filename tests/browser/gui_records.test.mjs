// The graphical mode's own logic without a browser: the agent's named
// records as the views read and write them, the chat channels of the
// terminal's range, the account's figures, and what counts as a mention.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseNote, parsePrefs, prefsPayload, person, channelOf, isChannel } from '../../web/gui/api.js';
import { accountFacts } from '../../web/gui/settings.js';
import { mentions } from '../../web/gui/chat.js';

test('a note reply is a note, or only a status when it has no date', () => {
  const note = { from: 'Zoë', date: '2027-01-01', time: '09:41:00', text: 'grüße', position: 4096 };
  assert.deepEqual(parseNote(note), { note, status: '' });
  for (const status of ['End of list', 'Deleted']) {
    assert.deepEqual(parseNote({ from: status, date: '', time: '', text: '', position: 0 }), { note: null, status });
  }
});

test('the preferences go back with every field the host wants, named as it reads them', () => {
  const record = {
    busy: false,
    refuse_pages: true,
    accept_notes: true,
    notify_logoff: false,
    notify_logon: true,
    invisible: false,
    channel: 12,
    handle: 'Ångström',
    logon_message: 'Hallo',
  };
  const prefs = parsePrefs(record);
  assert.equal(prefs.flags.refuse_pages, true);
  assert.equal(prefs.message, 'Hallo');
  assert.deepEqual(prefsPayload(prefs), record);
  // A reply missing a field reads as off or empty, never as undefined.
  assert.deepEqual(prefsPayload(parsePrefs({})), {
    busy: false,
    refuse_pages: false,
    accept_notes: false,
    notify_logon: false,
    notify_logoff: false,
    invisible: false,
    channel: 0,
    handle: '',
    logon_message: '',
  });
});

test('chat channels run from 0 to 65535 as at the terminal, however the host carries them', () => {
  for (const [carried, shown] of [
    [0, 0],
    [32767, 32767],
    [-25536, 40000],
    [-1, 65535],
    [40000, 40000],
  ]) {
    assert.equal(channelOf(carried), shown, `carried ${carried}`);
    assert.equal(person({ id: 'Ann', channel: carried }).channel, shown);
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
