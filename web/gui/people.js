// Who is on line, in the sidebar: each name opens the user's card, with his
// presence (busy, where he is, his chat channel).  The host's presence
// packets change the list at once; the list is asked again after each, for
// what the packets do not carry (where a user is).
import { h, fill } from './dom.js';
import { whoOnline, person } from './api.js';

function presenceText(p) {
  const parts = [];
  if (p.invisible) parts.push('invisible');
  if (p.busy) parts.push('busy');
  if (p.where) parts.push(p.where);
  if (p.channel) parts.push(`channel ${p.channel}`);
  return parts.join(' \u00b7 ');
}

export function createPeople(ctx) {
  const list = h('ul', { class: 'side-list', 'aria-label': 'People on line' });
  const count = h('p', { class: 'hint', role: 'status', 'aria-live': 'polite' });
  const people = new Map(); // lower-case id -> person
  let asking = null;
  let again = false;

  function render() {
    const sorted = [...people.values()].sort((a, b) => a.id.localeCompare(b.id));
    fill(
      list,
      ...sorted.map((p) => {
        const dot = h('span', {
          class: `presence${p.busy ? ' is-busy' : ''}${p.invisible ? ' is-invisible' : ''}`,
          'aria-hidden': 'true',
        });
        const state = presenceText(p);
        const name = ctx.nameButton(p.id);
        const you = p.id.toLowerCase() === ctx.user.toLowerCase() ? ' (you)' : '';
        return h(
          'li',
          { class: 'person side-item' },
          dot,
          h('span', { class: 'label' }, name, you, state ? h('span', { class: 'where' }, state) : null),
        );
      }),
    );
    fill(count, people.size === 1 ? '1 user on line.' : `${people.size} users on line.`);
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
        if (!answer.ok) {
          fill(count, `Refused: ${answer.reason}`);
          continue;
        }
        people.clear();
        for (const p of answer.people) people.set(p.id.toLowerCase(), p);
        render();
      } while (again);
    })();
    try {
      await asking;
    } finally {
      asking = null;
    }
  }

  ctx.cs.on('packet', (packet) => {
    if (packet.kind !== 'who' || typeof packet.data !== 'object') return;
    const seen = person(packet.data);
    const key = seen.id.toLowerCase();
    if (packet.data.event === 'off') people.delete(key);
    else people.set(key, { ...people.get(key), ...seen, where: people.get(key)?.where ?? '' });
    render();
    refresh();
  });

  return { element: h('div', {}, list, count), start: refresh, refresh };
}
