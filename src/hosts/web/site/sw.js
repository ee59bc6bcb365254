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

// The same version of a file as the kept copy, by the server's word: the same entity tag,
// or with none, the same time of change and length. A server that gives neither has every
// answer kept again.
function sameVersion(response, kept) {
  if (!kept) return false;
  const tag = response.headers.get('ETag');
  if (tag) return tag === kept.headers.get('ETag');
  const modified = response.headers.get('Last-Modified');
  const length = response.headers.get('Content-Length');
  return modified !== null && length !== null &&
    modified === kept.headers.get('Last-Modified') && length === kept.headers.get('Content-Length');
}

async function networkFirst(event) {
  const request = event.request;
  const key = keyOf(request);
  // the kept copy is looked up beside the request: its headers say whether the answer must
  // be kept again, and it is the answer when the server cannot be reached
  const kept = caches.match(key, { cacheName: kCache }).catch(() => undefined);
  try {
    // past the browser's own cache too, asking the server whether a file changed (a page
    // is fetched by its address: a navigation's request takes no changes)
    const response = await (request.mode === 'navigate'
      ? fetch(request.url, { cache: 'no-cache', credentials: 'same-origin' })
      : fetch(request, { cache: 'no-cache' }));
    // a copy of the same version stays as it is, and the answer goes to the page whole
    // (a copy of its body would hold back the page's)
    if (response.status === 200 && response.type === 'basic' &&
        !sameVersion(response, await kept)) {
      const copy = response.clone();
      event.waitUntil(caches.open(kCache).then((cache) => cache.put(key, copy)).catch(() => {}));
    }
    return response;
  } catch (error) {
    const copy = await kept;
    if (copy) return copy;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(networkFirst(event));
});
