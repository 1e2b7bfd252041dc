// What the browser tests share: the built karven-host run on a temporary
// data folder, Debian's Chromium driven by playwright-core, and a small
// telnet caller to talk to the page's user.  Every wait has a time limit.
// A test file starts its server in before() and ends with
//   after(async () => { await closeBrowser(); await server.stop(); });
// so that no browser or host outlives it.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const SYSOP = { id: 'Sysop', password: 'sysop1' };
// The end of the host's main-menu prompt: a caller who sees it is logged on.
export const MAIN_MENU = '? for help): ';

const DEFAULT_WAIT_MS = 15000;
// The host's web endpoint under a name the page cannot tell from another
// machine's (openBrowser maps it to 127.0.0.1).
export const REMOTE_NAME = 'board.example';

// Resolves with what `probe` finds, asked now and each time something
// arrives (each entry of `waiters` is called then).  `probe` returns
// undefined for "not yet", { value } or { error }.  Rejects with
// `timeoutMessage()` after `timeoutMs`.
function waitUntil(waiters, probe, timeoutMs, timeoutMessage) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const found = probe();
      if (!found) return;
      clearTimeout(timer);
      waiters.delete(check);
      'error' in found ? reject(found.error) : resolve(found.value);
    };
    const timer = setTimeout(() => {
      waiters.delete(check);
      reject(new Error(timeoutMessage()));
    }, timeoutMs);
    waiters.add(check);
    check();
  });
}

export function hostBinary() {
  const binary = process.env.KARVEN_HOST;
  if (!binary || !existsSync(binary)) {
    throw new Error('KARVEN_HOST must name the built karven-host (ctest sets it)');
  }
  return binary;
}

function runHost(args) {
  try {
    return execFileSync(hostBinary(), args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    // Not error.message: it repeats the command line, passwords and all.
    throw new Error(`karven-host ${args[0]} ${args[1] ?? ''} failed: ${error.stderr || `exit status ${error.status}`}`);
  }
}

// The `user add` arguments of one account: { id, password, keys, class,
// credits, sex, ansi } with all but the first two optional.
function userAddArgs(dataDir, user) {
  const args = ['user', 'add', '--data', dataDir, '--id', user.id, '--password', user.password];
  for (const key of user.keys ?? []) args.push('--key', key);
  if (user.class) args.push('--class', user.class);
  if (user.credits !== undefined) args.push('--credits', String(user.credits));
  if (user.sex) args.push('--sex', user.sex);
  if (user.ansi) args.push('--ansi', user.ansi);
  return args;
}

// A self-signed certificate for 127.0.0.1 and REMOTE_NAME, made by the
// openssl command in the data folder, named in its host.toml.
function giveCertificate(dataDir) {
  execFileSync(
    'openssl',
    ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '1'].concat(
      ['-keyout', path.join(dataDir, 'key.pem'), '-out', path.join(dataDir, 'cert.pem'), '-subj', '/CN=karven-test'],
      ['-addext', `subjectAltName=IP:127.0.0.1,DNS:${REMOTE_NAME}`],
    ),
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const settings = path.join(dataDir, 'host.toml');
  const text = readFileSync(settings, 'utf8')
    .replace(/^web_tls_certificate = .*$/m, 'web_tls_certificate = "cert.pem"')
    .replace(/^web_tls_key = .*$/m, 'web_tls_key = "key.pem"');
  writeFileSync(settings, text);
}

// Starts `karven-host run` on a new data folder holding SYSOP (the master
// key's holder) and `users`, every listener on a port of the kernel's
// choice.  Resolves once all three listen.
// `origins`: pages served from there (a relay in front) may open /ws too.
// With `tls` the web endpoint has a certificate of its own and webUrl is
// https (a page opened on it needs ignoreHTTPSErrors).
export async function startServer({ users = [], origins = [], tls = false } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'karven-browser-'));
  const dataDir = path.join(root, 'data');
  try {
    runHost(['init', '--data', dataDir, '--sysop-password', SYSOP.password]);
    for (const user of users) runHost(userAddArgs(dataDir, user));
    if (origins.length > 0) {
      const settings = path.join(dataDir, 'host.toml');
      const text = readFileSync(settings, 'utf8');
      const line = `web_allowed_origins = ${JSON.stringify(origins)}`;
      if (!/^web_allowed_origins = \[\]$/m.test(text)) throw new Error('host.toml has no web_allowed_origins line');
      writeFileSync(settings, text.replace(/^web_allowed_origins = \[\]$/m, line));
    }
    if (tls) giveCertificate(dataDir);
  } catch (error) {
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
  const child = spawn(
    hostBinary(),
    ['run', '--data', dataDir, '--telnet', '127.0.0.1:0', '--web', '127.0.0.1:0', '--ssh', '127.0.0.1:0'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const server = new ServerProcess(child, root, dataDir, tls ? 'https' : 'http');
  try {
    await server.listening();
  } catch (error) {
    await server.stop();
    throw error;
  }
  return server;
}

class ServerProcess {
  constructor(child, root, dataDir, scheme) {
    this.child = child;
    this.scheme = scheme;
    this.root = root;
    this.dataDir = dataDir;
    this.output = '';
    this.waiters = new Set();
    this.exitedWith = null;
    this.exited = new Promise((resolve) =>
      child.once('exit', (code, signal) => {
        this.exitedWith = String(code ?? signal);
        for (const check of [...this.waiters]) check();
        resolve();
      }),
    );
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.output += text;
        for (const check of [...this.waiters]) check();
      });
    }
  }

  // Everything the server printed so far (its console log).
  console() {
    return this.output;
  }

  // Resolves when the console matches `pattern` (a text or a RegExp), with
  // the match; rejects after `timeoutMs` or when the server exits first.
  consoleShows(pattern, timeoutMs = DEFAULT_WAIT_MS) {
    const probe = () => {
      const match =
        typeof pattern === 'string' ? (this.output.includes(pattern) ? [pattern] : null) : this.output.match(pattern);
      if (match) return { value: match };
      if (this.exitedWith) return { error: new Error(`the server exited (${this.exitedWith}):\n${this.output}`) };
      return undefined;
    };
    return waitUntil(
      this.waiters,
      probe,
      timeoutMs,
      () => `the server's console did not show ${pattern} in ${timeoutMs} ms:\n${this.output}`,
    );
  }

  async listening() {
    const port = async (name) =>
      Number((await this.consoleShows(new RegExp(`${name}: listening on 127\\.0\\.0\\.1:(\\d+)`)))[1]);
    this.telnetPort = await port('telnet');
    this.webPort = await port('web');
    this.sshPort = await port('ssh');
    this.webUrl = `${this.scheme}://127.0.0.1:${this.webPort}/`;
  }

  // SIGTERM, then SIGKILL if it has not exited in 10 s; removes the folder.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(killer);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

function chromiumPath() {
  if (process.env.KARVEN_CHROMIUM) return process.env.KARVEN_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error(
    'chromium is not on PATH: install the Debian package chromium (scripts/test does) or set KARVEN_CHROMIUM',
  );
}

let browser = null;

// The one headless Chromium of this test file, started on first use.
// playwright-core gives every launch a new, empty user-data folder of its
// own (it refuses --user-data-dir among the arguments).
export async function openBrowser() {
  if (browser) return browser;
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // A name that is not loopback for the page, though it reaches the host
    // on 127.0.0.1: the page as another machine is served it.
    `--host-resolver-rules=MAP ${REMOTE_NAME} 127.0.0.1`,
  ];
  // Chromium's sandbox needs user namespaces that root in a container
  // lacks.  playwright-core itself adds --no-sandbox unless it is told the
  // sandbox is wanted, so it is told so for everybody else.
  const asRoot = process.getuid?.() === 0;
  if (asRoot) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, chromiumSandbox: !asRoot, args });
  return browser;
}

export async function closeBrowser() {
  if (!browser) return;
  const closing = browser;
  browser = null;
  await closing.close();
}

function artifactsDir() {
  const dir = process.env.KARVEN_BROWSER_ARTIFACTS || path.join(os.tmpdir(), 'karven-browser-failures');
  mkdirSync(dir, { recursive: true });
  return dir;
}

function fileNameOf(testName) {
  return testName.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120);
}

// A page in a context of its own (`options` go to newContext: viewport,
// permissions, ...).  The test `t` fails when the page logs a console error
// or throws; when it fails the page's screenshot is saved to the artifacts
// folder (KARVEN_BROWSER_ARTIFACTS: build/browser-failures under ctest).  The
// page and its context are closed after the test.
export async function newPage(t, options = {}) {
  const context = await (await openBrowser()).newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  t.after(async () => {
    // Older Node releases do not tell a hook whether its test passed: keep
    // the picture then, as it may be a failure's.
    const failed = t.passed === undefined || !t.passed || problems.length > 0;
    try {
      if (failed && !page.isClosed()) {
        const file = path.join(artifactsDir(), `${fileNameOf(t.fullName ?? t.name)}.png`);
        await page.screenshot({ path: file, fullPage: true }).then(
          () => t.diagnostic(`the page's screenshot: ${file}`),
          () => {},
        );
      }
    } finally {
      // The caller leaves the page before the browser goes, as a tab that is
      // closed does; a context closed under a live page only cuts its
      // socket, and the host would keep that session waiting for it.
      if (!page.isClosed()) await page.goto('about:blank').catch(() => {});
      await context.close();
    }
    if (problems.length > 0) throw new Error(`the page reported:\n${problems.join('\n')}`);
  });
  return page;
}

const IAC = 255,
  DONT = 254,
  DO = 253,
  WONT = 252,
  WILL = 251,
  SB = 250,
  SE = 240;

// A telnet caller logged on as `user`.  It refuses every option the server
// offers, so the host treats it as a plain terminal without local echo.
export async function telnetUser(port, user, password) {
  const caller = await TelnetCaller.connect(port);
  await caller.expect('User-ID:');
  caller.line(user);
  await caller.expect('Password:');
  caller.line(password);
  await caller.expect(MAIN_MENU);
  return caller;
}

export class TelnetCaller {
  static connect(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(new TelnetCaller(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.text = '';
    this.pending = Buffer.alloc(0);
    this.closed = false;
    this.waiters = new Set();
    socket.on('data', (bytes) => this.receive(bytes));
    socket.on('close', () => {
      this.closed = true;
      this.wake();
    });
    socket.on('error', () => {});
  }

  wake() {
    for (const check of [...this.waiters]) check();
  }

  // Takes the telnet commands out of the stream, answering each offer with
  // a refusal; a command cut at the end of a read waits for the next.
  receive(bytes) {
    const data = Buffer.concat([this.pending, bytes]);
    const text = [];
    let i = 0;
    for (; i < data.length; i++) {
      if (data[i] !== IAC) {
        text.push(data[i]);
        continue;
      }
      if (i + 1 >= data.length) break;
      const command = data[i + 1];
      if (command === IAC) {
        text.push(IAC);
        i += 1;
      } else if (command >= WILL && command <= DONT) {
        if (i + 2 >= data.length) break;
        const answer = command === WILL || command === WONT ? DONT : WONT;
        if (command === WILL || command === DO) this.socket.write(Buffer.from([IAC, answer, data[i + 2]]));
        i += 2;
      } else if (command === SB) {
        const end = data.indexOf(Buffer.from([IAC, SE]), i + 2);
        if (end < 0) break;
        i = end + 1;
      } else {
        i += 1;
      }
    }
    this.pending = data.subarray(i);
    this.text += Buffer.from(text).toString('utf8');
    this.wake();
  }

  send(text) {
    this.socket.write(text);
  }

  line(text) {
    this.send(`${text}\r\n`);
  }

  // Resolves with everything received up to the end of `what`, which is
  // consumed; rejects after `timeoutMs` or when the server closes first.
  expect(what, timeoutMs = DEFAULT_WAIT_MS) {
    const probe = () => {
      const at = this.text.indexOf(what);
      if (at >= 0) {
        const upTo = this.text.slice(0, at + what.length);
        this.text = this.text.slice(at + what.length);
        return { value: upTo };
      }
      if (this.closed) return { error: new Error(`the server closed before "${what}" arrived; got:\n${this.text}`) };
      return undefined;
    };
    return waitUntil(
      this.waiters,
      probe,
      timeoutMs,
      () => `"${what}" did not arrive in ${timeoutMs} ms; got:\n${this.text}`,
    );
  }

  close() {
    this.socket.destroy();
  }
}

// ---- the graphical mode -------------------------------------------------------------------
// A relay in front of the web endpoint that a test cuts as a network does:
// every connection through it ends at once with no WebSocket close, and
// until mend() a new one is dropped as soon as it comes.  It listens before
// the server starts (whose `origins` must name `origin`); to(port) points it
// at the endpoint, and pages loaded from `url` speak to the host through it.
// close() when done.
export async function relay() {
  const sockets = new Set();
  let cut = false;
  let target = 0;
  const listener = net.createServer((inbound) => {
    if (cut || !target) {
      inbound.destroy();
      return;
    }
    const outbound = net.connect(target, '127.0.0.1');
    for (const [one, other] of [
      [inbound, outbound],
      [outbound, inbound],
    ]) {
      sockets.add(one);
      one.on('error', () => {});
      one.on('close', () => {
        sockets.delete(one);
        other.destroy();
      });
      one.pipe(other);
    }
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${listener.address().port}`;
  return {
    origin,
    url: `${origin}/`,
    to(port) {
      target = port;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      listener.close();
    },
    cut() {
      cut = true;
      for (const socket of sockets) socket.destroy();
    },
    mend() {
      cut = false;
    },
  };
}

export const WIDE = { width: 1280, height: 800 };
export const PHONE = { width: 390, height: 844 };

// Logs `account` on in the graphical mode through the logon form, taking
// over a session of it that a test before has not yet seen end.
export async function logOnGraphical(page, server, account) {
  await page.goto(server.webUrl);
  await page.getByLabel('User-ID', { exact: true }).fill(account.id);
  await page.getByLabel('Password').fill(account.password);
  await page.getByLabel('Graphical').check();
  await page.getByRole('button', { name: 'Log on' }).click();
  const takeOver = page.getByRole('button', { name: 'Take over' });
  const app = page.locator('.app');
  await Promise.race([app.waitFor({ timeout: DEFAULT_WAIT_MS }), takeOver.waitFor({ timeout: DEFAULT_WAIT_MS })]);
  if (await takeOver.isVisible()) await takeOver.click();
  await app.waitFor({ timeout: DEFAULT_WAIT_MS });
  await page.getByRole('heading', { name: /^Channel \d+$|^No chat channel$/ }).waitFor({ timeout: DEFAULT_WAIT_MS });
}

// The sidebar, unfolded first when the window is narrow.
export async function sidebar(page) {
  const nav = page.getByRole('navigation', { name: 'Channels, views and people' });
  const menu = page.getByRole('button', { name: 'Menu' });
  if ((await menu.isVisible()) && (await menu.getAttribute('aria-expanded')) !== 'true') await menu.click();
  await nav.waitFor({ timeout: DEFAULT_WAIT_MS });
  return nav;
}

// The elements that stick out of the window at either side, as short
// descriptions; none on a page that neither cuts nor scrolls sideways.
export function outsideTheWindow(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('body *')) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      if (box.left < -1 || box.right > window.innerWidth + 1) {
        out.push(`${el.tagName.toLowerCase()}.${el.className} (${Math.round(box.left)}..${Math.round(box.right)})`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth) out.push('the page scrolls sideways');
    return out;
  });
}

// The texts on screen whose colour has less contrast with what is behind
// them than WCAG AA asks (4.5:1, or 3:1 for large text), as descriptions.
// The background is the nearest one that is not transparent.
export function lowContrast(page) {
  return page.evaluate(() => {
    const rgb = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return null;
      const [r, g, b, a = 1] = m[1]
        .split(/[ ,/]+/)
        .filter(Boolean)
        .map(Number);
      return { r, g, b, a };
    };
    const luminance = ({ r, g, b }) => {
      const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const behind = (el) => {
      for (let at = el; at; at = at.parentElement) {
        const c = rgb(getComputedStyle(at).backgroundColor);
        if (c && c.a > 0.5) return c;
      }
      return rgb(getComputedStyle(document.documentElement).backgroundColor) ?? { r: 255, g: 255, b: 255 };
    };
    const out = [];
    for (const el of document.querySelectorAll('body *')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!own || el.closest('[hidden], .visually-hidden, .xterm, svg') || el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || Number(style.opacity) < 1) continue;
      const fg = rgb(style.color);
      const bg = behind(el);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const large =
        parseFloat(style.fontSize) >= 24 || (parseFloat(style.fontSize) >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5))
        out.push(
          `${el.tagName.toLowerCase()}.${el.className} "${el.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}`,
        );
    }
    return out;
  });
}
