// The agent's requests as the views use them: each function asks the host
// and gives back plain objects, so the views never see how a reply is laid
// out.  Every answer has ok (false with a reason for a refusal).

const SEPARATOR = '\x01';

// Chat channels are 16-bit numbers that the terminal shows from 0 to 65535;
// the host may carry them signed.
export const MAX_CHANNEL = 65535;
export const channelOf = (n) => Number(n) & 0xffff;

export function isChannel(text) {
  return /^\d{1,5}$/.test(String(text).trim()) && Number(text) <= MAX_CHANNEL;
}

const refused = (answer) => ({ ok: false, reason: answer.reason });

// The named record of a reply, or a refusal when the reply has none.
function object(answer) {
  if (!answer.ok) return refused(answer);
  if (answer.object && typeof answer.object === 'object') return { ok: true, object: answer.object };
  return { ok: false, reason: 'the server sent no record' };
}

// The list of a reply, or a refusal when the reply has none.
async function list(cs, name, args) {
  const answer = await cs.read(name, args === undefined ? {} : { args });
  if (!answer.ok) return refused(answer);
  if (!Array.isArray(answer.data?.list)) return { ok: false, reason: 'the server sent no list' };
  return { ok: true, list: answer.data.list };
}

// A user on line as the lists and presence packets give him.
export function person(entry) {
  return {
    id: String(entry.id ?? ''),
    where: String(entry.where ?? ''),
    busy: Boolean(entry.busy),
    invisible: Boolean(entry.invisible),
    client: Boolean(entry.client),
    channel: channelOf(entry.channel ?? 0),
  };
}

export async function isSysop(cs) {
  const answer = object(await cs.read('sau:key'));
  return answer.ok && answer.object.sysop_key === true;
}

export async function chatChannel(cs) {
  const answer = object(await cs.read('sau:gch'));
  if (!answer.ok) return answer;
  return { ok: true, channel: channelOf(answer.object.channel) };
}

export function setChatChannel(cs, channel) {
  return cs.write('sau:cch', String(channel));
}

export function sendChat(cs, text) {
  return cs.write('sa:gch', text);
}

// Who is on line: an invisible user only for a caller who may see him.
export async function whoOnline(cs) {
  const answer = await list(cs, 'sa:who');
  if (!answer.ok) return answer;
  return { ok: true, people: answer.list.map(person) };
}

// Who is on the caller's chat channel.
export async function channelMembers(cs) {
  const answer = await list(cs, 'sa:members');
  if (!answer.ok) return answer;
  return { ok: true, members: answer.list.map((entry) => String(entry.id ?? '')) };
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
  if (answer.fields.length < 2) return { ok: true, found: false, text: answer.text.trim() };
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
const OP_FIRST = 0;
const OP_NEXT = 1;
const OP_DELETE = 2;
// The box is read note by note; past this many the inbox stops.
const MAX_NOTES = 200;

// A note of "sau:gqn ", or only a status ("End of list", "Deleted") when
// it has no date.
export function parseNote(record) {
  const from = String(record?.from ?? '');
  if (!record?.date) return { note: null, status: from };
  return {
    note: {
      from,
      date: String(record.date),
      time: String(record.time ?? ''),
      text: String(record.text ?? ''),
      position: Number(record.position ?? 0),
    },
    status: '',
  };
}

async function noteStep(cs, op, position) {
  const args = op === OP_FIRST ? String(op) : `${op}${SEPARATOR}${position}`;
  const answer = object(await cs.read('sau:gqn ', { args }));
  if (!answer.ok) return answer;
  return { ok: true, ...parseNote(answer.object) };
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

export async function sendNote(cs, to, text) {
  const answer = await cs.write('sau:wqn', { to, text });
  if (!answer.ok) return answer;
  const said = answer.text.trim();
  return { ...answer, text: said, sent: answer.status !== 0 && /^Quick note sent/i.test(said) };
}

// ---- paging ---------------------------------------------------------------------
export async function pageUser(cs, id, text) {
  const answer = await cs.write('sau:page', text, { target: id });
  if (!answer.ok) return answer;
  return { ...answer, text: answer.text.trim() };
}

// ---- lists ----------------------------------------------------------------------
export async function recentCallers(cs) {
  const answer = await list(cs, 'sa:recent');
  if (!answer.ok) return answer;
  return {
    ok: true,
    callers: answer.list.map((c) => ({
      id: String(c.id ?? ''),
      on: String(c.logon ?? ''),
      off: String(c.logoff ?? ''),
    })),
  };
}

// Everybody on line with his chat channel (the sysop's monitor).
export async function chatMonitor(cs) {
  const answer = await list(cs, 'sa:monitor');
  if (!answer.ok) return answer;
  return { ok: true, rows: answer.list.map(person) };
}

// A page of the accounts whose id begins with `prefix`, after the id
// `after` (the last of the page before; '' for the first page).
export const ACCOUNT_PAGE = 50;
export async function accountPage(cs, { prefix = '', after = '' } = {}) {
  const answer = await list(cs, 'sa:accounts', after ? `${prefix}${SEPARATOR}${after}` : prefix);
  if (!answer.ok) return answer;
  const accounts = answer.list.map((a) => ({
    id: String(a.id ?? ''),
    class: String(a.class ?? ''),
    last_call: String(a.last_call ?? ''),
    credits: Number(a.credits ?? 0),
    flags: ['suspended', 'tagged', 'protected', 'invisible'].filter((flag) => a[flag] === true),
  }));
  return { ok: true, accounts, more: accounts.length >= ACCOUNT_PAGE };
}

// ---- preferences --------------------------------------------------------------
// Each flag of the preferences, and the bit of "sau:ukeys" that says
// whether the caller holds the key that lets him change it.
export const PREF_FLAGS = [
  { name: 'busy', key: 3, label: 'Busy' },
  { name: 'refuse_pages', key: 8, label: 'Refuse pages' },
  { name: 'accept_notes', key: 11, label: 'Accept quick notes' },
  { name: 'notify_logon', key: 5, label: 'Tell me when users log on' },
  { name: 'notify_logoff', key: 5, label: 'Tell me when users log off' },
  { name: 'invisible', key: 18, label: 'Invisible' },
];
export const PREF_KEYS = { channel: 0, handle: 6, message: 30 };

export function parsePrefs(record) {
  return {
    flags: Object.fromEntries(PREF_FLAGS.map((f) => [f.name, record?.[f.name] === true])),
    channel: channelOf(record?.channel ?? 0),
    handle: String(record?.handle ?? ''),
    message: String(record?.logon_message ?? ''),
  };
}

// Every field, as the host wants them all.
export function prefsPayload({ flags, channel, handle, message }) {
  return {
    ...Object.fromEntries(PREF_FLAGS.map((f) => [f.name, Boolean(flags[f.name])])),
    channel,
    handle,
    logon_message: message,
  };
}

export async function readPrefs(cs) {
  const answer = object(await cs.read('sau:rpref'));
  if (!answer.ok) return answer;
  return { ok: true, prefs: parsePrefs(answer.object) };
}

export function writePrefs(cs, prefs) {
  return cs.write('sau:wpref', prefsPayload(prefs));
}

// Which of the keys 0-31 the caller holds.
export async function userKeys(cs) {
  const answer = object(await cs.read('sau:ukeys'));
  if (!answer.ok) return answer;
  const mask = Number(answer.object.mask) >>> 0;
  return { ok: true, holds: (bit) => ((mask >>> bit) & 1) === 1 };
}

// ---- credits and statistics -------------------------------------------------------------
export function transferCredits(cs, to, amount) {
  return cs.write('sau:xfer', { to, amount });
}

export function postCredits(cs, id, kind, amount) {
  return cs.write('sau:ps', { kind, amount }, { target: id });
}

// Calls and minutes of use per hour of the day, in all and since the
// snapshot; refused when it is not four lists of 24.
const HOURS = 24;
export async function hourlyUse(cs) {
  const answer = object(await cs.read('sa:hours'));
  if (!answer.ok) return answer;
  const { calls, minutes, calls_since_snapshot: callsSince, minutes_since_snapshot: minutesSince } = answer.object;
  const lists = [calls, minutes, callsSince, minutesSince];
  if (!lists.every((l) => Array.isArray(l) && l.length === HOURS)) {
    return { ok: false, reason: 'the server sent no usage per hour' };
  }
  return { ok: true, calls, minutes, callsSince, minutesSince };
}
