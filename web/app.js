// The page: the logon form, the choice of mode, and the way back to the
// form when a session ends.  The terminal mode runs the host's own logon
// dialogue (and its sign-up); the graphical mode logs on over karven.cs and
// tells why when it is refused.
import { startTerminal } from './terminal.js';
import { applyTheme, themeSwitch } from './theme.js';

applyTheme();
document.getElementById('logon-top').append(themeSwitch());

const SIGN_UP_ID = 'NEW';
// The graphical logon's answer when the account is on line elsewhere: the
// caller may take that session over.
const ON_LINE = 'on line';

const logonView = document.getElementById('logon');
const session = document.getElementById('session');
const form = document.getElementById('logon-form');
const userInput = document.getElementById('logon-user');
const passwordInput = document.getElementById('logon-password');
const message = document.getElementById('logon-message');
const submit = document.getElementById('logon-submit');
const takeOver = document.getElementById('take-over');
const takeOverQuestion = document.getElementById('take-over-question');
const takeOverYes = document.getElementById('take-over-yes');
const takeOverNo = document.getElementById('take-over-no');

function showMessage(text) {
  message.textContent = text;
  message.hidden = !text;
}

function setBusy(busy) {
  submit.disabled = busy;
  form.setAttribute('aria-busy', String(busy));
}

function showSession() {
  logonView.hidden = true;
  session.hidden = false;
}

// Back from a session: the form as it was left, less the password.
function showLogon(text = '') {
  session.replaceChildren();
  session.hidden = true;
  logonView.hidden = false;
  passwordInput.value = '';
  takeOver.hidden = true;
  setBusy(false);
  showMessage(text);
  (userInput.value ? passwordInput : userInput).focus();
}

function openTerminal(user, password) {
  passwordInput.value = '';
  showMessage('');
  showSession();
  startTerminal(session, { user, password, onExit: () => showLogon() });
}

async function loadGraphical() {
  try {
    return (await import('./gui/main.js')).startGraphical;
  } catch {
    return null;
  }
}

// The graphical client draws into `session` only once logged on, so the
// form stays in view while the logon is checked.
async function openGraphical(user, password, takeOverSession = false) {
  setBusy(true);
  showMessage('');
  takeOver.hidden = true;
  const startGraphical = await loadGraphical();
  if (!startGraphical) {
    setBusy(false);
    showMessage('The graphical client could not be loaded. The terminal works.');
    return;
  }
  session.hidden = false;
  let result;
  try {
    result = await startGraphical(session, { user, password, takeOver: takeOverSession, onExit: () => showLogon() });
  } catch (error) {
    result = { ok: false, reason: `The graphical client failed: ${error.message}` };
  }
  setBusy(false);
  if (result.ok) {
    passwordInput.value = '';
    logonView.hidden = true;
    return;
  }
  session.replaceChildren();
  session.hidden = true;
  if (result.code === ON_LINE) {
    askTakeOver(user, password);
    return;
  }
  showMessage(result.reason || 'The logon was refused.');
  passwordInput.value = '';
  passwordInput.focus();
}

function askTakeOver(user, password) {
  takeOverQuestion.textContent = `${user} is on line already. Take that session over?`;
  takeOver.hidden = false;
  takeOverYes.onclick = () => openGraphical(user, password, true);
  takeOverNo.onclick = () => {
    takeOver.hidden = true;
    passwordInput.value = '';
    passwordInput.focus();
  };
  takeOverYes.focus();
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const user = userInput.value.trim();
  const password = passwordInput.value;
  const mode = new FormData(form).get('mode');
  if (user.toUpperCase() === SIGN_UP_ID) {
    openTerminal(SIGN_UP_ID, '');
  } else if (mode === 'terminal') {
    openTerminal(user, password);
  } else if (!user || !password) {
    showMessage('The graphical client needs your User-ID and password.');
    (user ? passwordInput : userInput).focus();
  } else {
    openGraphical(user, password);
  }
});

document.getElementById('signup').addEventListener('click', (event) => {
  event.preventDefault();
  openTerminal(SIGN_UP_ID, '');
});

// Over plain http a password crosses the network in clear, unless the page
// came from this very machine.
const LOOPBACK_HOST = /^(localhost|.+\.localhost|127(\.\d{1,3}){3}|\[::1\])$/i;
document.getElementById('plain-connection').hidden =
  location.protocol !== 'http:' || LOOPBACK_HOST.test(location.hostname);

userInput.focus();

// Whether the host answers: the page may have opened from the service
// worker's copy while the host is away.  Until it answers again the page
// says so and logging on waits; the probe goes past the worker's copy.
const PROBE_EVERY_MS = 3000;
const hostState = document.getElementById('host-state');
let hostAway = false;

let probeTimer = null;

async function hostAnswers() {
  if (!navigator.onLine) return false;
  try {
    // The service worker answers for the host; without one the host does.
    const answer = await fetch('manifest.json?probe', { cache: 'no-store', headers: { 'X-Karven-Probe': '1' } });
    return answer.ok && answer.headers.get('X-Karven-Host') !== 'down';
  } catch {
    return false;
  }
}

async function probeHost() {
  clearTimeout(probeTimer);
  hostAway = !(await hostAnswers());
  hostState.textContent = hostAway ? 'The board does not answer. Reconnecting\u2026' : '';
  hostState.hidden = !hostAway;
  submit.disabled = hostAway;
  if (hostAway) probeTimer = setTimeout(probeHost, PROBE_EVERY_MS);
}
probeHost();
window.addEventListener('online', probeHost);

// The shell's own files are kept by the service worker, so the page opens
// at once even while the host is away; it keeps nothing of the caller's.
if ('serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
