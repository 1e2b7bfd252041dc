// The sysop panel: look up an account and act on it (keys, class, credits,
// days, suspension, deletion tag, disconnect, unbusy), the usage statistics
// drawn as charts, and everybody's chat channel.
import { h, fill, field, plainText } from './dom.js';
import { makePanel, group, resultLine, form, submitButton, actionButton, textBlock } from './panel.js';
import { definitionList } from './info.js';
import { barChart } from './chart.js';

const LOOKUP_LABELS = [
  'User-ID', 'Address line 1', 'Class', 'Short line', 'Credits', 'Address line 2', 'Counter 1', 'Address line 3',
  'Counter 2', 'Address line 4', 'Age', 'Address line 5', 'Password', 'Created', 'Days left', 'Last use',
  'Computer', 'Last seen', 'ANSI', 'Time used', 'Birth date', 'Sex', 'Deletion', 'Suspension',
];
const ID_SIZE = 29;
const SEPARATOR = '\x01';
const PAID = 1;
const FREE = 2;

const HOURS = 24;

// The record of "sa:hours": calls and minutes of use per hour of the day,
// in all and since the snapshot; null when it is not four lists of 24.
export function parseHours(record) {
  if (!Array.isArray(record) || record.length !== 4) return null;
  if (!record.every((list) => Array.isArray(list) && list.length === HOURS)) return null;
  const [calls, minutes, callsSince, minutesSince] = record;
  return { calls, minutes, callsSince, minutesSince };
}

const hourLabels = Array.from({ length: HOURS }, (_, hour) => String(hour).padStart(2, '0'));

export function createSysopPanel(ctx) {
  const panel = makePanel('sysop', 'Sysop');
  panel.element.classList.add('gui-wide');
  const { cs } = ctx;

  // ---- look-up ---------------------------------------------------------
  const lookupId = field('User-ID to look up', { type: 'text', maxlength: String(ID_SIZE), autocomplete: 'off' });
  const lookupResult = resultLine();
  const facts = h('div', { class: 'gui-figures' });
  const keys = h('div', { class: 'gui-keys' });
  let looked = '';

  async function lookUp(id) {
    const answer = await cs.read('sau:lu', { target: id });
    if (!lookupResult.show(answer, '')) {
      fill(facts);
      fill(keys);
      return;
    }
    if (answer.fields.length < 2) {
      fill(facts, h('p', {}, answer.text));
      fill(keys);
      return;
    }
    lookupResult.say('');
    looked = id;
    target.input.value = id;
    fill(facts, definitionList(LOOKUP_LABELS, answer.fields));
    const own = await cs.read('sau:gkey1', { target: id });
    const classKeys = await cs.read('sau:gkey2', { target: id });
    const keyText = (a) => (a.ok ? a.text.trim() || 'none' : `Refused: ${a.reason}`);
    fill(keys, definitionList(['Own keys', 'Keys of the class'], [keyText(own), keyText(classKeys)]));
  }

  const lookupForm = form(
    'Look up an account',
    async () => {
      const id = lookupId.input.value.trim();
      if (id) await lookUp(id);
    },
    lookupId.row,
    submitButton('Look up'),
  );

  // ---- actions on one user ---------------------------------------------------
  const target = field('User-ID to act on', { type: 'text', maxlength: String(ID_SIZE), autocomplete: 'off' });
  const actionResult = resultLine();

  // Runs a write about the target user, shows the answer and refreshes the
  // look-up when it shows the same user.
  async function act(name, payload, { withTarget = true } = {}) {
    const id = target.input.value.trim();
    if (!id) {
      actionResult.say('Give the User-ID to act on.', true);
      return;
    }
    const answer = await cs.write(name, typeof payload === 'function' ? payload(id) : payload, withTarget ? { target: id } : {});
    actionResult.show(answer);
    if (looked && looked.toLowerCase() === id.toLowerCase()) await lookUp(looked);
  }

  const keyName = field('Key', { type: 'text', maxlength: '15', autocomplete: 'off' });
  const keyForm = form(
    'Give or remove a key',
    async (submitter) => {
      const key = keyName.input.value.trim();
      if (!key) {
        actionResult.say('Give the name of the key.', true);
        return;
      }
      const removal = submitter?.value === 'remove' ? 1 : 0;
      await act('sau:wkey', (id) => [id, key, removal].join(SEPARATOR), { withTarget: false });
    },
    keyName.row,
    h('div', { class: 'gui-actions' }, submitButton('Give key', { value: 'give' }), submitButton('Remove key', { value: 'remove' })),
  );

  const className = field('Class', { type: 'text', maxlength: '15', autocomplete: 'off' });
  const classForm = form(
    'Switch the class',
    async () => {
      const name = className.input.value.trim();
      if (name) await act('sau:sw', name);
    },
    className.row,
    submitButton('Switch class'),
  );

  const credits = field('Credits', { type: 'number', inputmode: 'numeric' });
  const kind = field('Kind', { tag: 'select' });
  kind.input.append(h('option', { value: String(PAID) }, 'Paid'), h('option', { value: String(FREE) }, 'Free'));
  const creditsForm = form(
    'Post credits',
    async () => {
      const amount = Number(credits.input.value);
      if (!Number.isInteger(amount) || amount === 0 || Math.abs(amount) > 2147483647) {
        actionResult.say('Give a whole number of credits.', true);
        return;
      }
      await act('sau:ps', [Number(kind.input.value), amount]);
    },
    credits.row,
    kind.row,
    submitButton('Post credits'),
  );

  const days = field('Days', { type: 'number', min: '-32768', max: '32767', inputmode: 'numeric' });
  const daysForm = form(
    'Post days',
    async () => {
      const count = days.input.value.trim();
      if (!/^-?\d+$/.test(count)) {
        actionResult.say('Give a whole number of days.', true);
        return;
      }
      await act('sau:pd', count);
    },
    days.row,
    submitButton('Post days'),
  );

  const toggles = h(
    'div',
    { class: 'gui-actions' },
    actionButton('Suspend or reinstate', () => act('sau:su', null)),
    actionButton('Tag or untag for deletion', () => act('sau:dl', null)),
    actionButton('Disconnect', () => act('sau:kl', null)),
    actionButton('Unbusy', () => act('sau:ub', null)),
  );

  // ---- statistics -----------------------------------------------------------
  const charts = h('div', { class: 'gui-charts' });
  const statsText = textBlock('Usage statistics as text');
  const statsResult = resultLine();

  async function stats() {
    const [figures, hours] = [await cs.read('sa:stat'), await cs.read('sa:hours')];
    if (statsResult.show(figures, '')) {
      statsResult.say('');
      fill(statsText, plainText(figures.text).trim());
    } else {
      fill(statsText);
    }
    if (!hours.ok) {
      fill(charts, h('p', { class: 'gui-error' }, `Refused: ${hours.reason}`));
      return;
    }
    const perHour = parseHours(hours.record);
    if (!perHour) {
      fill(charts, h('p', { class: 'gui-error' }, 'The server sent no usage per hour.'));
      return;
    }
    const hourly = (title, unit, all, since) =>
      barChart({
        title,
        unit,
        axisLabel: 'hour of the day',
        categories: hourLabels,
        series: [
          { name: 'In all', values: all },
          { name: 'Since the snapshot', values: since },
        ],
      });
    fill(
      charts,
      hourly('Calls per hour of the day', 'calls', perHour.calls, perHour.callsSince),
      hourly('Use per hour of the day', 'minutes', perHour.minutes, perHour.minutesSince),
    );
  }

  // ---- chat monitor -------------------------------------------------------
  const monitor = textBlock('Chat channel of every user');
  const monitorResult = resultLine();
  async function watchChat() {
    const answer = await cs.read('sa:ch');
    if (!monitorResult.show(answer, '')) return;
    monitorResult.say('');
    fill(monitor, plainText(answer.text).replace(/^\n+/, '').trimEnd());
  }

  panel.element.append(
    group('Look up', lookupForm, lookupResult.element, facts, keys),
    group('Act on a user', target.row, keyForm, classForm, creditsForm, daysForm, toggles, actionResult.element),
    group('Statistics', actionButton('Show statistics', stats), charts, statsText, statsResult.element),
    group('Chat monitor', actionButton('Show chat channels', watchChat), monitor, monitorResult.element),
  );
  panel.start = async () => {
    await stats();
    await watchChat();
  };
  // From a user's name elsewhere: this panel on view, the user looked up.
  panel.lookUp = async (id) => {
    panel.reveal?.();
    lookupId.input.value = id;
    lookupId.input.focus();
    await lookUp(id);
  };
  return panel;
}
