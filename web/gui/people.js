// Who is on line, in the sidebar: each name opens the user's card, with his
// presence (busy, where he is, his chat channel) when the host tells it.
// The list follows the logon and logoff notices and the presence packets,
// so it never needs a refresh.
import { h, fill } from './dom.js';
import { whoOnline } from './api.js';

function presenceText(person) {
  const parts = [];
  if (person.invisible) parts.push('invisible');
  if (person.busy) parts.push('busy');
  if (person.where) parts.push(`in ${person.where}`);
  if (person.channel) parts.push(`channel ${person.channel}`);
  return parts.join(', ');
}

export function createPeople(ctx) {
  const list = h('ul', { class: 'side-list', 'aria-label': 'People on line' });
  const count = h('p', { class: 'hint', role: 'status', 'aria-live': 'polite' });
  let asking = null;
  let again = false;

  function render(people) {
    fill(
      list,
      ...people.map((person) => {
        const dot = h('span', {
          class: `presence${person.busy ? ' is-busy' : ''}${person.invisible ? ' is-invisible' : ''}`,
          'aria-hidden': 'true',
        });
        const state = presenceText(person);
        const name = ctx.nameButton(person.id);
        if (person.id === ctx.user) name.append(' (you)');
        return h(
          'li',
          { class: 'person side-item' },
          dot,
          h('span', { class: 'label' }, name, state ? h('span', { class: 'where' }, state) : null),
        );
      }),
    );
    fill(count, people.length === 1 ? '1 user on line.' : `${people.length} users on line.`);
  }

  // One question at a time; a change that arrives meanwhile asks once more.
  async function refresh() {
    if (asking) {
      again = true;
      return asking;
    }
    asking = (async () => {
      do {
        again = false;
        const answer = await whoOnline(ctx.cs);
        if (answer.ok) render(answer.people);
        else fill(count, `Refused: ${answer.reason}`);
      } while (again);
    })();
    try {
      await asking;
    } finally {
      asking = null;
    }
  }

  ctx.cs.on('packet', (packet) => {
    if (packet.kind === 'not' || packet.kind === 'pres') refresh();
  });

  return { element: h('div', {}, list, count), start: refresh, refresh };
}
