// Keeps the site for a visit with no network. Every file but the page itself is named by a
// hash of its content (the build names them), so a kept copy is never stale: those are
// answered from the cache first. The page goes to the server first, its request begun
// beside the worker's start (navigation preload), so that a new version replaces the kept
// one on the next load that reaches the server; the page names the new files. Nothing
// under api/ is the worker's.
const kCache = 'noknok-site';
// the page and the files it loads, as the build named them: a new version of any file is a
// new list, and so a new worker
const kFiles = [/* {{files}} */];
// a file named by its content
const kHashed = /\.[0-9a-f]{12}\.[a-z]+$/;
const kPage = new URL('./', self.location).href;
const kApi = [new URL('./api/', self.location).pathname, '/api/'];

// The install takes the files named by their content from the browser's cache, where the
// visit that registered the worker left them, rather than downloading the site again (a
// file not there is fetched); the others are asked for again, as the page is.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache)
                      .then((cache) => Promise.all(kFiles.map(async (file) => {
                        const mode = kHashed.test(file) ? 'force-cache' : 'no-cache';
                        const request = new Request(file, { cache: mode });
                        const response = await fetch(request);
                        if (!response.ok) throw new Error(`${file}: HTTP ${response.status}`);
                        await cache.put(file === './' ? kPage : request.url, response);
                      })))
                      .then(() => self.skipWaiting()));
});

// Once in charge, the files of other versions go; the page's requests run beside the start.
self.addEventListener('activate', (event) => {
  const wanted = new Set(kFiles.map((f) => new URL(f, self.location).href));
  event.waitUntil(
      Promise
          .all([
            caches.open(kCache).then(
                (cache) => cache.keys().then(
                    (keys) => Promise.all(
                        keys.filter((r) => !wanted.has(r.url)).map((r) => cache.delete(r))))),
            self.registration.navigationPreload ? self.registration.navigationPreload.enable() :
                                                  null,
          ])
          .then(() => self.clients.claim()));
});

// The page: the server's answer (the preloaded one where there is one), kept for a visit
// with no network; the kept copy when the server cannot be reached.
const page = async (event) => {
  try {
    const response = (await event.preloadResponse) ||
        (await fetch(event.request.url, { cache: 'no-cache', credentials: 'same-origin' }));
    if (response.status === 200 && response.type === 'basic') {
      const copy = response.clone();
      event.waitUntil(caches.open(kCache).then((cache) => cache.put(kPage, copy)).catch(() => {}));
    }
    return response;
  } catch (error) {
    const kept = await caches.match(kPage, { cacheName: kCache });
    if (kept) return kept;
    throw error;
  }
};

// A file named by its content: the kept copy, else the server's, kept.
const hashed = async (event) => {
  const kept = await caches.match(event.request, { cacheName: kCache });
  if (kept) return kept;
  const response = await fetch(event.request);
  if (response.status === 200 && response.type === 'basic') {
    const copy = response.clone();
    event.waitUntil(
        caches.open(kCache).then((cache) => cache.put(event.request, copy)).catch(() => {}));
  }
  return response;
};

// Any other file of the site's (the manifest, the fonts' notice, opened as a page or not):
// the server's, else the kept copy.
const named = async (event) => {
  try {
    return (await event.preloadResponse) || (await fetch(event.request));
  } catch (error) {
    const kept = await caches.match(event.request, { cacheName: kCache, ignoreSearch: true });
    if (kept) return kept;
    throw error;
  }
};

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (kApi.some((prefix) => url.pathname.startsWith(prefix))) return;
  // the page itself, not any other file opened as a page (the fonts' notice), which must
  // not be kept in its place
  const address = url.href.split('?')[0];
  const isPage = address === kPage || address === kPage + 'index.html';
  if (isPage) event.respondWith(page(event));
  else if (kHashed.test(url.pathname)) event.respondWith(hashed(event));
  else event.respondWith(named(event));
});
