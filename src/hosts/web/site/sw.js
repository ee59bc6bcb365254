// Keeps the site's files for a visit with no network: each is fetched from the server first
// (so that a new version replaces the kept one on the next load that reaches it), and the
// kept copy answers when the server cannot be reached.
'use strict';

const kCache = 'noknok-site';
const kFiles = ['./', 'index.html', 'page.js', 'style.css', 'noknok.js', 'noknok.wasm',
  'glyphs.bin', 'fonts-copyright.txt', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(kCache)
      .then((cache) => cache.addAll(kFiles.map((f) => new Request(f, { cache: 'no-cache' }))))
      .then(() => self.skipWaiting())
  );
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

// the address without its parameters: the page's settings come in its query
function keyOf(request) {
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  if (request.mode === 'navigate' && url.pathname.endsWith('/index.html')) {
    url.pathname = url.pathname.slice(0, -'index.html'.length);
  }
  return url.href;
}

async function networkFirst(event) {
  const request = event.request;
  const cache = await caches.open(kCache);
  try {
    // past the browser's own cache too, asking the server whether a file changed (a page
    // is fetched by its address: a navigation's request takes no changes)
    const response = await (request.mode === 'navigate'
      ? fetch(request.url, { cache: 'no-cache', credentials: 'same-origin' })
      : fetch(request, { cache: 'no-cache' }));
    if (response.status === 200 && response.type === 'basic') {
      event.waitUntil(cache.put(keyOf(request), response.clone()).catch(() => {}));
    }
    return response;
  } catch (error) {
    const kept = await cache.match(keyOf(request));
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(networkFirst(event));
});
