// The agent's requests as the views use them: each function asks the host
// and gives back plain objects, so the views never see how a reply is laid
// out.  Every answer has ok (false with a reason for a refusal).
import { plainText, byteSlice, padBytes, fitBytes } from './dom.js';

const SEPARATOR = '\x01';
const ID_SIZE = 29;

// Chat channels are 16-bit numbers that the terminal shows from 0 to 65535;
// the records carry them signed.
export const MAX_CHANNEL = 65535;
export const channelOf = (n) => Number(n) & 0xffff;
const signed16 = (n) => (n > 32767 ? n - 65536 : n);

export function isChannel(text) {
  return /^\d{1,5}$/.test(String(text).trim()) && Number(text) <= MAX_CHANNEL;
}

const refused = (answer) => ({ ok: false, reason: answer.reason });

// The lines of a text reply, without the terminal's colours and blank lines.
function lines(text) {
  return plainText(text)
    .split('\n')
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== '');
}

export async function chatChannel(cs) {
  const answer = await cs.read('sau:gch');
  if (!answer.ok || !Array.isArray(answer.record)) return refused(answer);
  return { ok: true, channel: channelOf(answer.record[0]) };
}

export function setChatChannel(cs, channel) {
  return cs.write('sau:cch', String(channel));
}

export function sendChat(cs, text) {
  return cs.write('sa:gch', text);
}

// Who is on line: [{ id }]; an invisible user is left out unless the
// caller may see him.
export async function whoOnline(cs) {
  const answer = await cs.read('sa:sul');
  if (!answer.ok) return refused(answer);
  const ids = answer.fields.filter((id) => id !== '');
  return { ok: true, people: [...new Set(ids)].map((id) => ({ id })) };
}

// The members of the caller's chat channel: a heading, then one id a line.
export async function channelMembers(cs) {
  const answer = await cs.read('sau:gchu');
  if (!answer.ok) return refused(answer);
  return {
    ok: true,
    members: lines(answer.text)
      .slice(1)
      .map((line) => line.trim()),
  };
}

// The fields of "sau:info": twelve for a user on line, seven otherwise.
// Its channel field is the line the user called on, not his chat channel.
const INFO_LABELS = [
  'User-ID',
  'Handle',
  'Account created',
  'Last on',
  'Class',
  'Total time',
  'Sex',
  'This call',
  'Now in',
  'Connection rate',
  'Line',
  'Status',
];

export async function userInfo(cs, id) {
  const answer = await cs.read('sau:info', { target: id });
  if (!answer.ok) return refused(answer);
  if (answer.fields.length < 2) return { ok: true, found: false, text: plainText(answer.text).trim() };
  const fields = answer.fields.slice(0, INFO_LABELS.length);
  return {
    ok: true,
    found: true,
    online: fields.length > 7,
    labels: INFO_LABELS.slice(0, fields.length),
    values: fields,
  };
}

// ---- quick notes ---------------------------------------------------------------
// The note record's text field: sender (or a status text) in bytes 0-28,
// date 29-37, time 38-46, the note 47-226.
const NOTE = { sender: [0, 29], date: [29, 38], time: [38, 47], text: [47, 227] };
const NOTE_SIZE = 180;
const OP_FIRST = 0;
const OP_NEXT = 1;
const OP_DELETE = 2;
// The box is read note by note; past this many the inbox stops.
const MAX_NOTES = 200;

// A reply of "sau:gqn ": a note, or only a status text ("End of list", ...).
export function parseNote(record) {
  const [bytes = '', position = 0] = Array.isArray(record) ? record : [];
  const first = byteSlice(bytes, ...NOTE.sender);
  const date = byteSlice(bytes, ...NOTE.date);
  if (date === '') return { note: null, status: first };
  return {
    note: { from: first, date, time: byteSlice(bytes, ...NOTE.time), text: byteSlice(bytes, ...NOTE.text), position },
    status: '',
  };
}

export function notePayload(recipient, text) {
  return [padBytes(fitBytes(recipient, ID_SIZE), NOTE.text[0]) + fitBytes(text, NOTE_SIZE), 0];
}

async function noteStep(cs, op, position) {
  const args = op === OP_FIRST ? String(op) : `${op}${SEPARATOR}${position}`;
  const answer = await cs.read('sau:gqn ', { args });
  if (!answer.ok) return refused(answer);
  return { ok: true, ...parseNote(answer.record) };
}

// Every note of the caller's box, oldest first.
export async function readNotes(cs) {
  const notes = [];
  let step = await noteStep(cs, OP_FIRST, 0);
  while (step.ok && step.note && notes.length < MAX_NOTES) {
    if (notes.some((n) => n.position === step.note.position)) break;
    notes.push(step.note);
    step = await noteStep(cs, OP_NEXT, step.note.position);
  }
  if (!step.ok) return step;
  return { ok: true, notes };
}

export async function deleteNote(cs, position) {
  const step = await noteStep(cs, OP_DELETE, position);
  if (!step.ok) return step;
  return { ok: true, deleted: step.status === 'Deleted', text: step.status };
}

// The server answers status 1 whatever became of the note; its text says.
export async function sendNote(cs, to, text) {
  const answer = await cs.write('sau:wqn', notePayload(to, text));
  if (!answer.ok) return answer;
  const said = plainText(answer.text).trim();
  return { ...answer, text: said, sent: /^Quick note sent/i.test(said) };
}

// ---- paging ---------------------------------------------------------------------
export async function pageUser(cs, id, text) {
  const answer = await cs.write('sau:page', text, { target: id });
  if (!answer.ok) return answer;
  return { ...answer, text: plainText(answer.text).trim() };
}

// ---- lists ----------------------------------------------------------------------
// The recent callers: "%-29s %c    on  off  minutes" a line under a heading.
export async function recentCallers(cs) {
  const answer = await cs.read('sa:rcl');
  if (!answer.ok) return refused(answer);
  const rows = lines(answer.text);
  const callers = [];
  for (const line of rows.slice(1)) {
    const rest = line
      .slice(ID_SIZE + 1)
      .trim()
      .split(/\s+/);
    if (rest.length < 4) continue;
    callers.push({ id: line.slice(0, ID_SIZE).trim(), sex: rest[0], on: rest[1], off: rest[2], minutes: rest[3] });
  }
  return { ok: true, callers, text: rows.length === 1 ? rows[0] : '' };
}

// The chat channel of every user on line: "%-30s %d" a line under a heading.
export async function chatMonitor(cs) {
  const answer = await cs.read('sa:ch');
  if (!answer.ok) return refused(answer);
  const rows = lines(answer.text)
    .slice(1)
    .map((line) => {
      const match = line.match(/^(.*\S)\s+(-?\d+)$/);
      return match ? { id: match[1], channel: channelOf(match[2]) } : null;
    })
    .filter(Boolean);
  return { ok: true, rows };
}

// ---- preferences --------------------------------------------------------------
const HANDLE_SIZE = 29;
const MESSAGE_SIZE = 39;

// Each flag of the preference record, and the bit of "sau:ukeys" that says
// whether the caller holds the key that lets him change it.
export const PREF_FLAGS = [
  { name: 'busy', bit: 0x0001, key: 3, label: 'Busy' },
  { name: 'refuse_pages', bit: 0x0002, key: 8, label: 'Refuse pages' },
  { name: 'accept_notes', bit: 0x0004, key: 11, label: 'Accept quick notes' },
  { name: 'logon_notices', bit: 0x0010, key: 5, label: 'Tell me when users log on' },
  { name: 'logoff_notices', bit: 0x0008, key: 5, label: 'Tell me when users log off' },
  { name: 'invisible', bit: 0x0020, key: 18, label: 'Invisible' },
];
export const PREF_KEYS = { channel: 0, handle: 6, message: 30 };

// The record of "sau:rpref": [[flags, channel], handle and logon message].
export function parsePrefs(record) {
  const [[bits = 0, channel = 0] = [], texts = ''] = Array.isArray(record) ? record : [];
  const flags = Object.fromEntries(PREF_FLAGS.map((f) => [f.name, (bits & f.bit) !== 0]));
  return {
    flags,
    channel: channelOf(channel),
    handle: byteSlice(texts, 0, HANDLE_SIZE),
    message: byteSlice(texts, HANDLE_SIZE, HANDLE_SIZE + MESSAGE_SIZE),
  };
}

export function prefsPayload({ flags, channel, handle, message }) {
  let bits = 0;
  for (const f of PREF_FLAGS) if (flags[f.name]) bits |= f.bit;
  return [
    [bits, signed16(channel)],
    padBytes(fitBytes(handle, HANDLE_SIZE), HANDLE_SIZE) + fitBytes(message, MESSAGE_SIZE),
  ];
}

export async function readPrefs(cs) {
  const answer = await cs.read('sau:rpref');
  if (!answer.ok) return refused(answer);
  return { ok: true, prefs: parsePrefs(answer.record) };
}

export function writePrefs(cs, prefs) {
  return cs.write('sau:wpref', prefsPayload(prefs));
}

// Which of the keys 0-31 the caller holds.
export async function userKeys(cs) {
  const answer = await cs.read('sau:ukeys');
  if (!answer.ok || !Array.isArray(answer.record)) return refused(answer);
  const mask = answer.record[0] >>> 0;
  return { ok: true, holds: (bit) => ((mask >>> bit) & 1) === 1 };
}

// ---- credits ----------------------------------------------------------------------
export function transferCredits(cs, to, amount) {
  return cs.write('sau:xfer', [amount, fitBytes(to, ID_SIZE)]);
}

// ---- the sysop's account list -----------------------------------------------------------
// A page of the accounts whose id begins with `prefix`: [{ id, class,
// last_call, credits, flags: [texts] }] and whether more follow.
export async function accountPage(cs, { prefix = '', page = 0, size = 20 } = {}) {
  const answer = await cs.read('sa:accounts', { args: JSON.stringify({ prefix, first: page * size, count: size }) });
  if (!answer.ok) return refused(answer);
  const list = Array.isArray(answer.data?.accounts) ? answer.data.accounts : [];
  return {
    ok: true,
    more: Boolean(answer.data?.more),
    accounts: list.map((a) => ({
      id: String(a.id ?? ''),
      class: String(a.class ?? ''),
      last_call: String(a.last_call ?? ''),
      credits: Number(a.credits ?? 0),
      flags: Array.isArray(a.flags) ? a.flags.map(String) : [],
    })),
  };
}
