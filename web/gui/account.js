// The caller's own account: its figures, credit transfers to another user,
// and buying days with credits or selling them back.
import { h, fill, field, plainText, fitBytes } from './dom.js';
import { makePanel, group, resultLine, form, submitButton, actionButton } from './panel.js';
import { definitionList } from './info.js';

const FIXED_LABELS = ['User-ID', 'Account created', 'Last call', 'Class', 'First time limit', 'Second time limit', 'Days', 'Total time', 'This call', 'Credits'];
const RECIPIENT_SIZE = 29;

// The fields of "sau:ai" as label/value pairs.  After the credits come, when
// they are not negative, the hours and minutes they buy; then perhaps the
// class's credit limit, then a flag of the class.
export function accountFacts(fields) {
  const labels = FIXED_LABELS.slice(0, fields.length);
  const values = fields.slice(0, labels.length);
  let rest = fields.slice(FIXED_LABELS.length);
  if (Number(fields[9]) >= 0 && rest.length >= 2) {
    labels.push('Time the credits buy');
    values.push(`${rest[0]} h ${rest[1]} min`);
    rest = rest.slice(2);
  } else {
    rest = rest.slice(1); // the empty field where the time would be
  }
  if (rest.length === 2) {
    labels.push('Credit limit');
    values.push(rest[0]);
  }
  return { labels, values };
}

export function createAccountPanel(ctx) {
  const panel = makePanel('account', 'Account and credits', 'Account');
  const figures = h('div', { class: 'gui-figures' });
  const figuresResult = resultLine();

  async function refresh() {
    const answer = await ctx.cs.read('sau:ai');
    if (!answer.ok) {
      figuresResult.show(answer);
      return;
    }
    const { labels, values } = accountFacts(answer.fields);
    fill(figures, definitionList(labels, values));
  }

  const amount = field('Credits to give', { type: 'number', min: '1', inputmode: 'numeric' });
  const recipient = field('To (User-ID)', { type: 'text', maxlength: String(RECIPIENT_SIZE), autocomplete: 'off' });
  const transferResult = resultLine();
  const transferForm = form(
    'Transfer credits',
    async () => {
      const credits = Number(amount.input.value);
      const to = recipient.input.value.trim();
      if (!Number.isInteger(credits) || credits <= 0 || credits > 2147483647 || to === '') {
        transferResult.say('Give a whole number of credits and a User-ID.', true);
        return;
      }
      const answer = await ctx.cs.write('sau:xfer', [credits, fitBytes(to, RECIPIENT_SIZE)]);
      if (transferResult.show(answer)) await refresh();
    },
    amount.row,
    recipient.row,
    submitButton('Transfer'),
  );

  const price = h('p', { class: 'gui-hint' });
  const refund = h('p', { class: 'gui-hint' });
  const days = field('Days', { type: 'number', min: '1', max: '32767', inputmode: 'numeric' });
  const convertResult = resultLine();
  const convertForm = form(
    'Buy or sell days',
    async (submitter) => {
      const count = days.input.value.trim();
      if (!/^\d+$/.test(count) || Number(count) < 1 || Number(count) > 32767) {
        convertResult.say('Give a number of days from 1 to 32767.', true);
        return;
      }
      const answer = await ctx.cs.write(submitter?.value === 'sell' ? 'sau:dc' : 'sau:cd', count);
      if (convertResult.show(answer)) await refresh();
    },
    days.row,
    h('div', { class: 'gui-actions' }, submitButton('Buy days', { value: 'buy' }), submitButton('Sell days', { value: 'sell' })),
  );

  async function rates() {
    for (const [name, el] of [['sau:cda', price], ['sau:dca', refund]]) {
      const answer = await ctx.cs.read(name);
      fill(el, answer.ok ? plainText(answer.text).trim() : `Refused: ${answer.reason}`);
    }
  }

  panel.element.append(
    group('Figures', figures, figuresResult.element, actionButton('Refresh', refresh)),
    group('Transfer credits', transferForm, transferResult.element),
    group('Credits and days', price, refund, convertForm, convertResult.element),
  );
  panel.start = async () => {
    await refresh();
    await rates();
  };
  return panel;
}
