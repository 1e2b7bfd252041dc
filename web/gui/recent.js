// The recent callers, as the server lays out its list.
import { fill, plainText } from './dom.js';
import { makePanel, resultLine, actionButton, textBlock } from './panel.js';

export function createRecentPanel(ctx) {
  const panel = makePanel('recent', 'Recent callers', 'Callers');
  const list = textBlock('Recent callers');
  const result = resultLine();

  async function refresh() {
    const answer = await ctx.cs.read('sa:rcl');
    if (!answer.ok) {
      result.show(answer);
      fill(list, '');
      return;
    }
    result.say('');
    fill(list, plainText(answer.text).replace(/^\n+/, '').trimEnd());
  }

  panel.element.append(actionButton('Refresh', refresh), list, result.element);
  panel.start = refresh;
  return panel;
}
