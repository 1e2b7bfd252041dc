// The sysop console: the accounts as a table to search, sort and open; the
// opened account with every sysop action beside it (keys, class, credits,
// days, suspension, deletion tag, disconnect, unbusy); the usage charts; and
// the chat monitor, every user's channel, as a live table.
import { h, fill, field } from './dom.js';
import { dataTable, facts, form, resultLine, section, submitButton, actionButton } from './ui.js';
import { chatMonitor, accountPage, postCredits, hourlyUse } from './api.js';
import { barChart } from './chart.js';

const LOOKUP_LABELS = [
  'User-ID',
  'Address line 1',
  'Class',
  'Short line',
  'Credits',
  'Address line 2',
  'Counter 1',
  'Address line 3',
  'Counter 2',
  'Address line 4',
  'Age',
  'Address line 5',
  'Password',
  'Created',
  'Days left',
  'Last use',
  'Computer',
  'Last seen',
  'ANSI',
  'Time used',
  'Birth date',
  'Sex',
  'Deletion',
  'Suspension',
];
// What a sysop sees first of an account; the rest is a click away.
const SHOWN_FIRST = new Set([
  'User-ID',
  'Class',
  'Credits',
  'Created',
  'Days left',
  'Last use',
  'Deletion',
  'Suspension',
]);
const ID_LIMIT = 29;
const SEPARATOR = '\x01';
const MAX_CREDITS = 2147483647;
const HOURS = 24;

const hourLabels = Array.from({ length: HOURS }, (_, hour) => String(hour).padStart(2, '0'));

export function createSysopView(ctx) {
  const { cs } = ctx;
  const view = { name: 'sysop' };

  // ---- the accounts table -------------------------------------------------------------
  const search = field('Find accounts by User-ID prefix', {
    type: 'search',
    maxlength: String(ID_LIMIT),
    autocomplete: 'off',
  });
  const tableHolder = h('div', {});
  const tableResult = resultLine();
  const pageText = h('span', { class: 'hint' });
  const previous = actionButton('Previous page', () => loadAccounts(page - 1), { class: 'secondary' });
  const next = actionButton('Next page', () => loadAccounts(page + 1), { class: 'secondary' });
  // The host pages by the last id of the page before: the ids each page
  // started after, so that Previous goes back.
  let starts = [''];
  let page = 0;
  let sort = { key: 'id', down: false };
  let rows = [];

  const SORTS = {
    id: (a, b) => a.id.localeCompare(b.id),
    class: (a, b) => a.class.localeCompare(b.class) || a.id.localeCompare(b.id),
    last_call: (a, b) => a.last_call.localeCompare(b.last_call) || a.id.localeCompare(b.id),
    credits: (a, b) => a.credits - b.credits || a.id.localeCompare(b.id),
  };
  const columns = [
    { key: 'id', label: 'User-ID', cell: (row) => actionButton(row.id, () => open(row.id), { class: 'name' }) },
    { key: 'class', label: 'Class' },
    { key: 'last_call', label: 'Last call', cell: (row) => row.last_call || 'never' },
    { key: 'credits', label: 'Credits', cell: (row) => String(row.credits) },
    { key: 'flags', label: 'State', cell: (row) => row.flags.join(', ') },
  ];

  function renderTable() {
    const order = SORTS[sort.key] ?? SORTS.id;
    const sorted = [...rows].sort((a, b) => (sort.down ? -order(a, b) : order(a, b)));
    const headCell = (c) =>
      SORTS[c.key]
        ? h(
            'button',
            {
              type: 'button',
              'aria-label': `Sort by ${c.label.toLowerCase()}`,
              'aria-pressed': String(sort.key === c.key),
              onclick: () => {
                sort = { key: c.key, down: sort.key === c.key ? !sort.down : c.key === 'last_call' };
                renderTable();
              },
            },
            c.label,
            sort.key === c.key ? (sort.down ? ' \u25bc' : ' \u25b2') : '',
          )
        : c.label;
    fill(
      tableHolder,
      sorted.length === 0
        ? h('p', { class: 'hint' }, 'No account begins with that.')
        : dataTable('Accounts', columns, sorted, { headCell }),
    );
  }

  async function loadAccounts(to = 0) {
    if (to === 0) starts = [''];
    const target = Math.max(0, Math.min(to, starts.length - 1));
    const answer = await accountPage(cs, { prefix: search.input.value.trim(), after: starts[target] });
    if (!answer.ok) {
      tableResult.show(answer);
      return;
    }
    tableResult.say('');
    page = target;
    rows = answer.accounts;
    starts.length = page + 1;
    if (answer.more && rows.length > 0) starts.push(rows[rows.length - 1].id);
    previous.disabled = page === 0;
    next.disabled = starts.length <= page + 1;
    fill(pageText, `Page ${page + 1}`);
    renderTable();
  }
  let typing = null;
  search.input.addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => loadAccounts(0), 250);
  });
  const searchForm = form(
    'Find accounts',
    () => loadAccounts(0),
    h('div', { class: 'table-tools' }, search.row, submitButton('Find')),
  );

  // ---- one account ---------------------------------------------------------------------
  const userTitle = h('h3', {}, 'Account');
  const userFacts = h('div', {});
  const moreFacts = h('details', {}, h('summary', {}, 'Every field'));
  const keys = h('div', {});
  const actionResult = resultLine();
  let current = '';

  async function lookUp(id) {
    const answer = await cs.read('sau:lu', { target: id });
    if (!answer.ok) {
      actionResult.show(answer);
      return false;
    }
    if (answer.fields.length < 2) {
      actionResult.say(answer.text.trim(), true);
      return false;
    }
    current = answer.fields[0] || id;
    fill(userTitle, `Account: ${current}`);
    const labels = [];
    const values = [];
    LOOKUP_LABELS.forEach((label, i) => {
      if (SHOWN_FIRST.has(label)) {
        labels.push(label);
        values.push(answer.fields[i] ?? '');
      }
    });
    fill(userFacts, facts(labels, values));
    fill(moreFacts, h('summary', {}, 'Every field'), facts(LOOKUP_LABELS, answer.fields));
    const own = await cs.read('sau:gkey1', { target: current });
    const classKeys = await cs.read('sau:gkey2', { target: current });
    const keyText = (a) => (a.ok ? a.text.trim() || 'none' : `Refused: ${a.reason}`);
    fill(keys, facts(['Own keys', 'Keys of the class'], [keyText(own), keyText(classKeys)]));
    userPanel.hidden = false;
    return true;
  }

  async function open(id) {
    actionResult.say('');
    if (await lookUp(id)) userTitle.focus();
  }

  // Runs a write about the opened account, shows the answer and reads the
  // account again.
  // `request` is a request's name, or a function that sends one.
  async function act(request, payload, { withTarget = true } = {}) {
    if (!current) return;
    const answer =
      typeof request === 'function'
        ? await request()
        : await cs.write(
            request,
            typeof payload === 'function' ? payload(current) : payload,
            withTarget ? { target: current } : {},
          );
    actionResult.show(answer);
    await lookUp(current);
    if (rows.some((row) => row.id === current)) await loadAccounts(page);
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
    h(
      'div',
      { class: 'actions' },
      submitButton('Give key', { value: 'give' }),
      submitButton('Remove key', { value: 'remove', class: 'secondary' }),
    ),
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
  kind.input.append(h('option', { value: 'paid' }, 'Paid'), h('option', { value: 'free' }, 'Free'));
  const creditsForm = form(
    'Post credits',
    async () => {
      const amount = Number(credits.input.value);
      if (!Number.isInteger(amount) || amount === 0 || Math.abs(amount) > MAX_CREDITS) {
        actionResult.say('Give a whole number of credits.', true);
        return;
      }
      await act(() => postCredits(cs, current, kind.input.value, amount));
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
    { class: 'actions' },
    actionButton('Suspend or reinstate', () => act('sau:su', null)),
    actionButton('Tag or untag for deletion', () => act('sau:dl', null), { class: 'secondary' }),
    actionButton('Disconnect', () => act('sau:kl', null), { class: 'danger' }),
    actionButton('Unbusy', () => act('sau:ub', null), { class: 'secondary' }),
  );

  userTitle.tabIndex = -1;
  const userPanel = h(
    'section',
    { 'aria-label': 'Account', hidden: true },
    userTitle,
    userFacts,
    moreFacts,
    keys,
    actionResult.element,
    toggles,
    keyForm,
    classForm,
    creditsForm,
    daysForm,
  );

  // ---- statistics -------------------------------------------------------------------------
  const charts = h('div', { class: 'charts' });
  const statsText = h('pre', { class: 'stats-text', 'aria-label': 'Usage statistics as text' });
  const statsResult = resultLine();

  async function stats() {
    const figures = await cs.read('sa:stat');
    const hours = await hourlyUse(cs);
    if (statsResult.show(figures, '')) {
      statsResult.say('');
      fill(statsText, figures.text.trim());
    } else {
      fill(statsText);
    }
    if (!hours.ok) {
      fill(charts, h('p', { class: 'is-error' }, `Refused: ${hours.reason}`));
      return;
    }
    const perHour = hours;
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

  // ---- the chat monitor ---------------------------------------------------------------------
  const monitor = h('div', {});
  const monitorResult = resultLine();
  async function watch() {
    const answer = await chatMonitor(cs);
    if (!answer.ok) {
      monitorResult.show(answer);
      return;
    }
    monitorResult.say('');
    fill(
      monitor,
      answer.rows.length === 0
        ? h('p', { class: 'hint' }, 'Nobody is on line.')
        : dataTable(
            'Every user on line and his chat channel',
            [
              { key: 'id', label: 'User-ID', cell: (row) => ctx.nameButton(row.id) },
              {
                key: 'channel',
                label: 'Chat channel',
                cell: (row) => (row.channel === 0 ? 'none' : String(row.channel)),
              },
            ],
            answer.rows,
          ),
    );
  }
  // Who comes, goes or changes his channel changes the monitor.
  ctx.cs.on('packet', (packet) => {
    if (!ctx.isShown('sysop')) return;
    if (packet.kind === 'who') watch();
  });

  view.element = h(
    'div',
    { class: 'view console', id: 'gui-view-sysop', role: 'region', 'aria-label': 'Sysop console' },
    h('h2', {}, 'Sysop console'),
    h(
      'div',
      { class: 'console-pair' },
      section(
        'Accounts',
        searchForm,
        tableHolder,
        h('div', { class: 'pager' }, previous, pageText, next),
        tableResult.element,
      ),
      userPanel,
    ),
    section('Chat monitor', monitor, monitorResult.element),
    section(
      'Statistics',
      charts,
      h('details', {}, h('summary', {}, 'The figures as text'), statsText),
      statsResult.element,
    ),
  );

  let started = false;
  view.onShow = async () => {
    await watch();
    if (started) return;
    started = true;
    await loadAccounts(0);
    await stats();
  };
  // From a user's card: this view on screen, the account opened.
  view.open = async (id) => {
    ctx.show('sysop');
    await open(id);
  };
  return view;
}
