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
// After a drop: the first try soon, then slower, within the host's grace time.
const RECONNECT_FIRST_MS = 500;
const RECONNECT_MAX_MS = 8_000;
const RESUME_GRACE_MS = 120_000;
const RESUME_WAIT_MS = 10_000;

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
// for a reply, status (writes only), text, fields and the named record.
function answerOf(frame) {
  if (frame.type === 'refused') return { ok: false, reason: frame.reason ?? 'refused' };
  const data = frame.data ?? null;
  return {
    ok: true,
    status: frame.status,
    text: data?.text ?? '',
    fields: data?.fields ?? [],
    object: data?.object ?? null,
    data,
  };
}

export class CsClient {
  constructor(url) {
    this.url = url;
    this.socket = null;
    this.nextId = 1;
    this.waiting = new Map(); // id -> resolve
    this.queue = Promise.resolve();
    this.listeners = {
      packet: [],
      text: [],
      announce: [],
      error: [],
      close: [],
      bye: [],
      reconnecting: [],
      resumed: [],
    };
    this.onFrame = null; // during the handshake
    this.closed = false;
    this.announcements = []; // kept: they come before any view listens
    this.resumeToken = '';
    this.loggedOn = false;
    this.leaving = false;
    this.byeHeard = false;
    this.reconnecting = false;
    this.resumeGraceMs = RESUME_GRACE_MS;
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
      socket.addEventListener('message', (event) => {
        if (this.socket === socket) this.receive(event.data);
      });
      socket.addEventListener('close', () => {
        if (this.socket !== socket) return;
        if (!greeted) reject(new Error('The server closed the connection.'));
        this.dropped();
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

  // The socket is gone.  Answers still awaited will not come; a session
  // the host keeps for us is taken up again on a new socket, and only when
  // that cannot be is the session over.
  dropped() {
    for (const resolveAnswer of this.waiting.values()) resolveAnswer({ ok: false, reason: 'connection closed' });
    this.waiting.clear();
    if (this.resumeToken && !this.byeHeard && !this.leaving && this.loggedOn) {
      this.reconnect();
      return;
    }
    this.closed = true;
    this.emit('close');
  }

  async reconnect() {
    if (this.reconnecting) return;
    this.reconnecting = true;
    this.emit('reconnecting');
    const until = Date.now() + this.resumeGraceMs;
    let wait = RECONNECT_FIRST_MS;
    while (Date.now() < until && !this.leaving) {
      await new Promise((resolve) => setTimeout(resolve, wait));
      wait = Math.min(wait * 2, RECONNECT_MAX_MS);
      let result;
      try {
        await this.connectQuietly();
        result = await this.resume();
      } catch {
        continue;
      }
      if (result.ok) {
        this.reconnecting = false;
        this.emit('resumed', result.dropped);
        return;
      }
      if (result.final) break;
    }
    this.reconnecting = false;
    this.resumeToken = '';
    this.closed = true;
    this.socket?.close();
    this.emit('close');
  }

  // A new socket whose close during the attempt only fails the attempt.
  connectQuietly() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url, 'karven.cs');
      let greeted = false;
      const fail = () => {
        if (!greeted) reject(new Error('closed'));
      };
      // A host that takes the socket but never greets is tried again.
      setTimeout(() => {
        if (greeted) return;
        fail();
        socket.close();
      }, RESUME_WAIT_MS);
      socket.addEventListener('close', fail, { once: true });
      socket.addEventListener('message', (event) => {
        let frame;
        try {
          frame = JSON.parse(event.data);
        } catch {
          return;
        }
        if (!greeted) {
          if (frame.type !== 'hello') return;
          greeted = true;
          socket.removeEventListener('close', fail);
          this.socket = socket;
          socket.addEventListener('close', () => {
            if (this.socket === socket) this.dropped();
          });
          resolve();
          return;
        }
        if (this.socket === socket) this.receiveFrame(frame);
      });
    });
  }

  // Sends the resume token on the new socket: { ok } or { ok: false, final }
  // when the host no longer keeps the session.
  resume() {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.onFrame = null;
        this.socket?.close();
        resolve({ ok: false, final: false });
      }, RESUME_WAIT_MS);
      this.onFrame = (frame) => {
        if (frame.type !== 'logon' && frame.type !== 'error') return;
        clearTimeout(timer);
        this.onFrame = null;
        if (frame.type === 'logon' && frame.ok) {
          if (frame.resume) this.resumeToken = frame.resume;
          resolve({ ok: true, dropped: Number(frame.dropped ?? 0) });
        } else {
          resolve({ ok: false, final: true });
        }
      };
      this.send({ op: 'logon', resume: this.resumeToken });
    });
  }

  receive(raw) {
    let frame;
    try {
      frame = JSON.parse(raw);
    } catch {
      return; // the protocol sends only JSON objects; anything else is ignored
    }
    this.receiveFrame(frame);
  }

  receiveFrame(frame) {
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
        this.emit('packet', {
          ...parseHeader(frame.header),
          data: typeof frame.data === 'object' && frame.data !== null ? frame.data : String(frame.data ?? ''),
        });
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
        this.byeHeard = true;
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
          if (frame.ok) {
            this.loggedOn = true;
            this.resumeToken = typeof frame.resume === 'string' ? frame.resume : '';
            if (frame.resume_seconds > 0) this.resumeGraceMs = frame.resume_seconds * 1000;
          }
          finish(frame.ok ? { ok: true } : { ok: false, code: frame.reason, reason: logonReasonText(frame.reason) });
        } else if (frame.type === 'error') {
          finish({ ok: false, code: 'error', reason: String(frame.reason ?? 'The server refused the logon.') });
        }
      };
      this.socket.addEventListener(
        'close',
        () => finish({ ok: false, code: 'closed', reason: 'The server closed the connection.' }),
        { once: true },
      );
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
        // Nothing is sent into a socket that is gone or not yet back.
        if (this.closed || this.reconnecting || this.socket?.readyState !== WebSocket.OPEN) {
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
    this.leaving = true;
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
    this.leaving = true;
    this.socket?.close();
  }
}
