// The graphical client's side of karven.cs: one WebSocket, requests matched
// to their answers by id, and the frames nobody asked for (packets, text,
// announcements) handed to whoever listens.

const LOGON_WAIT_MS = 90_000;
const BYE_WAIT_MS = 5_000;
// The host refuses requests past its rate with this reason; such a request
// is sent again a little later rather than shown as refused.
const TOO_MANY = 'too many requests';
const RETRY_MS = 1_000;
const RETRIES = 3;

// What each logon refusal means to the caller.
const LOGON_REASONS = {
  refused: 'Wrong User-ID or password.',
  suspended: 'This account is suspended.',
  'on line': 'This account is on line already. Log on again to take over that session.',
  busy: 'A logon is still being checked. Try again in a moment.',
  'no sign-up': 'New accounts are made in terminal mode: log on there as NEW.',
};

export function logonReasonText(code) {
  return LOGON_REASONS[code] ?? `The server refused the logon (${code}).`;
}

// The parts of a packet header "sau=YOU;:chat FROM": kind "chat", argument "FROM".
export function parseHeader(header) {
  const part = String(header ?? '')
    .split(';')
    .find((p) => p.startsWith(':'));
  if (!part) return { kind: '', argument: '' };
  const space = part.indexOf(' ');
  return space < 0
    ? { kind: part.slice(1), argument: '' }
    : { kind: part.slice(1, space), argument: part.slice(space + 1) };
}

// An answer as the panels use it: ok is false for a refusal (reason set);
// for a reply, status (writes only), text, fields and record as sent.
function answerOf(frame) {
  if (frame.type === 'refused') return { ok: false, reason: frame.reason ?? 'refused' };
  const data = frame.data ?? null;
  return {
    ok: true,
    status: frame.status,
    text: data?.text ?? '',
    fields: data?.fields ?? [],
    record: data?.record ?? null,
  };
}

export class CsClient {
  constructor(url) {
    this.url = url;
    this.socket = null;
    this.nextId = 1;
    this.waiting = new Map(); // id -> resolve
    this.queue = Promise.resolve();
    this.listeners = { packet: [], text: [], announce: [], error: [], close: [], bye: [] };
    this.onFrame = null; // during the handshake
    this.closed = false;
    this.announcements = []; // kept: they come before any panel listens
  }

  on(type, listener) {
    this.listeners[type].push(listener);
  }

  emit(type, value) {
    for (const listener of this.listeners[type]) listener(value);
  }

  // Opens the socket and waits for hello; the server's error frame (all
  // lines busy) or a close before it rejects with the reason.
  connect() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url, 'karven.cs');
      this.socket = socket;
      let greeted = false;
      socket.addEventListener('message', (event) => this.receive(event.data));
      socket.addEventListener('close', () => {
        this.closed = true;
        for (const resolveAnswer of this.waiting.values()) resolveAnswer({ ok: false, reason: 'connection closed' });
        this.waiting.clear();
        if (!greeted) reject(new Error('The server closed the connection.'));
        this.emit('close');
      });
      this.onFrame = (frame) => {
        if (frame.type === 'hello') {
          greeted = true;
          this.onFrame = null;
          resolve();
        } else if (frame.type === 'error') {
          greeted = true;
          this.onFrame = null;
          reject(new Error(frame.reason ?? 'The server refused the connection.'));
          socket.close();
        }
      };
    });
  }

  receive(raw) {
    let frame;
    try {
      frame = JSON.parse(raw);
    } catch {
      return; // the protocol sends only JSON objects; anything else is ignored
    }
    if (this.onFrame) {
      this.onFrame(frame);
      return;
    }
    if ((frame.type === 'reply' || frame.type === 'refused') && this.waiting.has(frame.id)) {
      const resolveAnswer = this.waiting.get(frame.id);
      this.waiting.delete(frame.id);
      resolveAnswer(answerOf(frame));
      return;
    }
    switch (frame.type) {
      case 'packet':
        this.emit('packet', { ...parseHeader(frame.header), data: String(frame.data ?? '') });
        break;
      case 'text':
        this.emit('text', String(frame.text ?? ''));
        break;
      case 'announce':
        this.announcements.push(frame);
        this.emit('announce', frame);
        break;
      case 'error':
        this.emit('error', String(frame.reason ?? ''));
        break;
      case 'bye':
        this.emit('bye');
        break;
      default:
        break;
    }
  }

  send(frame) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(frame));
  }

  // { ok: true } or { ok: false, code, reason }.
  logon(user, password, takeOver) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.onFrame = null;
        resolve({ ok: false, code: 'timeout', reason: 'The server did not answer the logon.' });
      }, LOGON_WAIT_MS);
      const finish = (result) => {
        clearTimeout(timer);
        this.onFrame = null;
        resolve(result);
      };
      this.onFrame = (frame) => {
        if (frame.type === 'logon') {
          finish(frame.ok ? { ok: true } : { ok: false, code: frame.reason, reason: logonReasonText(frame.reason) });
        } else if (frame.type === 'error') {
          finish({ ok: false, code: 'error', reason: String(frame.reason ?? 'The server refused the logon.') });
        }
      };
      this.socket.addEventListener('close', () => finish({ ok: false, code: 'closed', reason: 'The server closed the connection.' }), { once: true });
      const frame = { op: 'logon', user, password };
      if (takeOver) frame.take_over = true;
      this.send(frame);
    });
  }

  // One request at a time: the host serves them in order anyway, and a burst
  // from a busy panel would only meet the per-second limit.
  request(frame) {
    const once = () =>
      new Promise((resolve) => {
        if (this.closed) {
          resolve({ ok: false, reason: 'connection closed' });
          return;
        }
        const id = this.nextId++;
        this.waiting.set(id, resolve);
        this.send({ ...frame, id });
      });
    const run = async () => {
      let answer = await once();
      for (let tries = 0; !answer.ok && answer.reason === TOO_MANY && tries < RETRIES; tries++) {
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
        answer = await once();
      }
      return answer;
    };
    const answer = this.queue.then(run, run);
    this.queue = answer;
    return answer;
  }

  read(name, { target, args } = {}) {
    const frame = { op: 'read', name, first: 0 };
    if (target !== undefined) frame.target = target;
    if (args !== undefined) frame.args = args;
    return this.request(frame);
  }

  write(name, payload, { target } = {}) {
    const frame = { op: 'write', name, payload };
    if (target !== undefined) frame.target = target;
    return this.request(frame);
  }

  // Sends logoff and resolves once the server has said bye or closed.
  logoff() {
    return new Promise((resolve) => {
      if (this.closed) {
        resolve();
        return;
      }
      // A server that does not say bye in time is left all the same.
      const timer = setTimeout(() => this.close(), BYE_WAIT_MS);
      this.socket.addEventListener(
        'close',
        () => {
          clearTimeout(timer);
          resolve();
        },
        { once: true },
      );
      this.send({ op: 'logoff' });
    });
  }

  close() {
    this.socket?.close();
  }
}
