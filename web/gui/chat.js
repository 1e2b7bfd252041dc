// The chat of the caller's channel: its lines and join and leave notices as
// they arrive, a line to send, who is on the channel and a channel chooser.
import { h, fill, field, plainText } from './dom.js';
import { makePanel, group, resultLine, form, submitButton, textBlock } from './panel.js';

const MAX_LINES = 200;

export function createChatPanel(ctx) {
  const panel = makePanel('chat', 'Chat');
  const channelText = h('p', { class: 'gui-channel' }, 'Channel: ?');
  const log = h('div', { class: 'gui-chat-log', role: 'log', 'aria-live': 'polite', 'aria-label': 'Chat lines', tabindex: '0' });
  const line = field('Chat line', { type: 'text', autocomplete: 'off', maxlength: '200' });
  const sendResult = resultLine();
  const chooser = field('Channel number', { type: 'number', min: '0', max: '32767', inputmode: 'numeric' });
  const channelResult = resultLine();
  const members = textBlock('Users on this channel');

  function addLine(from, text) {
    const entry = h('p', { class: 'gui-chat-line' }, from ? ctx.nameButton(from) : null, ' ', plainText(text).trim());
    log.append(entry);
    while (log.childElementCount > MAX_LINES) log.firstElementChild.remove();
    log.scrollTop = log.scrollHeight;
  }

  async function showChannel() {
    const answer = await ctx.cs.read('sau:gch');
    if (answer.ok && Array.isArray(answer.record)) {
      fill(channelText, answer.record[0] === 0 ? 'Channel: none' : `Channel: ${answer.record[0]}`);
      chooser.input.value = String(answer.record[0]);
    } else {
      channelResult.show(answer);
    }
    await showMembers();
  }

  async function showMembers() {
    const who = await ctx.cs.read('sau:gchu');
    fill(members, who.ok ? plainText(who.text).trimEnd() : `Refused: ${who.reason}`);
  }

  ctx.cs.on('packet', (packet) => {
    if (packet.kind === 'chat') addLine(packet.argument, packet.data);
    // Who logs on or off may join or leave this channel.
    if (packet.kind === 'not') showMembers();
  });

  const sendForm = form(
    'Send a chat line',
    async () => {
      const text = line.input.value;
      if (text.trim() === '') return;
      const answer = await ctx.cs.write('sa:gch', text);
      // The line itself comes back as a packet, like everybody's.
      if (answer.ok && answer.status !== 0) {
        line.input.value = '';
        sendResult.say('');
      } else {
        sendResult.show(answer);
      }
    },
    line.row,
    submitButton('Send'),
  );

  const channelForm = form(
    'Change the chat channel',
    async () => {
      const value = chooser.input.value.trim();
      if (!/^\d+$/.test(value) || Number(value) > 32767) {
        channelResult.say('A channel is a number from 0 (none) to 32767.', true);
        return;
      }
      const answer = await ctx.cs.write('sau:cch', value);
      channelResult.show(answer, `Now on channel ${value}.`);
      await showChannel();
    },
    chooser.row,
    submitButton('Change channel'),
  );

  panel.element.append(
    channelText,
    log,
    sendForm,
    sendResult.element,
    group('Channel', channelForm, channelResult.element, members),
  );
  panel.start = showChannel;
  return panel;
}
