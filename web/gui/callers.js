// The recent callers as a table whose names open the users' cards.  A
// departure adds a caller, so the list is asked again on each.
import { h, fill } from './dom.js';
import { dataTable, resultLine } from './ui.js';
import { recentCallers } from './api.js';

export function createCallersView(ctx) {
  const view = { name: 'callers' };
  const holder = h('div', {});
  const result = resultLine();

  async function refresh() {
    const answer = await recentCallers(ctx.cs);
    if (!answer.ok) {
      result.show(answer);
      fill(holder);
      return;
    }
    result.say('');
    if (answer.callers.length === 0) {
      fill(holder, h('p', { class: 'hint' }, 'Nobody has called yet.'));
      return;
    }
    fill(
      holder,
      dataTable(
        'The latest calls, newest first',
        [
          { key: 'id', label: 'User-ID', cell: (row) => ctx.nameButton(row.id) },
          { key: 'on', label: 'On' },
          { key: 'off', label: 'Off' },
        ],
        answer.callers,
      ),
    );
  }

  view.element = h(
    'div',
    { class: 'view', id: 'gui-view-callers', role: 'region', 'aria-label': 'Recent callers' },
    h('h2', {}, 'Recent callers'),
    h('section', { 'aria-label': 'Calls' }, holder, result.element),
  );
  ctx.cs.on('packet', (packet) => {
    if (packet.kind === 'who' && packet.data?.event === 'off' && ctx.isShown('callers')) refresh();
  });
  view.onShow = refresh;
  return view;
}
