// The service worker: keeps the page's own files (the shell) so that it
// opens even while the host is away.  The host is asked first, so an
// upgraded host serves its new files at once; the kept copy is used only
// when the host does not answer.  Nothing of the caller's is ever kept: the
// chat, notes and everything else travel over the WebSocket, which a
// service worker never sees, and only the page's files are stored here.
const CACHE = 'karven-shell-v1';
const SHELL = ['./', 'index.html', 'style.css', 'app.js', 'theme.js', 'terminal.js', 'favicon.svg', 'manifest.json'];
const WAIT_MS = 4000;

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(SHELL))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

const isProbe = (request) => request.headers.get('X-Karven-Probe') !== null;

function isShellFile(request) {
  const url = new URL(request.url);
  return request.method === 'GET' && url.origin === self.location.origin && !url.pathname.startsWith('/ws');
}

async function fromHost(request) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), WAIT_MS);
  try {
    const response = await fetch(request, { signal: controller.signal });
    if (response.ok && response.type === 'basic') {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(request, copy));
    }
    return response;
  } finally {
    clearTimeout(timer);
  }
}

self.addEventListener('fetch', (event) => {
  // The page's question whether the host answers goes to the host alone.
  // The answer is a header, so that a host away is no failed load (which a
  // browser reports as an error of the page).
  if (isProbe(event.request)) {
    const says = (state) => new Response(null, { status: 204, headers: { 'X-Karven-Host': state } });
    event.respondWith(
      fetch(event.request).then(
        (answer) => says(answer.ok ? 'up' : 'down'),
        () => says('down'),
      ),
    );
    return;
  }
  if (!isShellFile(event.request)) return;
  event.respondWith(
    fromHost(event.request).catch(async () => {
      const kept = await caches.match(event.request, { ignoreSearch: true });
      return kept ?? Response.error();
    }),
  );
});
