// Who is on line: the bare list of user ids, refreshed whenever a logon or
// logoff notice arrives.
import { h, fill, plainText } from './dom.js';
import { makePanel, resultLine, actionButton } from './panel.js';

export function createWhoPanel(ctx) {
  const panel = makePanel('who', 'Who is on line', 'Who');
  const list = h('ul', { class: 'gui-names', 'aria-label': 'Users on line' });
  const result = resultLine();
  const latest = h('p', { class: 'gui-hint', 'aria-live': 'polite' });

  async function refresh() {
    const answer = await ctx.cs.read('sa:sul');
    if (!answer.ok) {
      result.show(answer);
      return;
    }
    // Each id is followed by a separator; an invisible user is an empty field.
    const ids = answer.fields.filter((id) => id !== '');
    fill(list, ...ids.map((id) => h('li', {}, ctx.nameButton(id))));
    result.say(ids.length === 1 ? '1 user on line.' : `${ids.length} users on line.`);
  }

  ctx.cs.on('packet', (packet) => {
    if (packet.kind !== 'not') return;
    fill(latest, plainText(packet.data).trim());
    refresh();
  });

  panel.element.append(actionButton('Refresh', refresh), list, result.element, latest);
  panel.start = refresh;
  return panel;
}
