// The web app's service worker: the app's own files are kept at install, so that it starts
// offline; any other file of the app's origin (a presentation opened with ?src=) is fetched from
// the network when it can be and kept, and taken from what was kept when it cannot.
const kVersion = '@VERSION@'; // a digest of the app's files: a new build replaces the old cache
const kCache = 'tolp-app-' + kVersion;
const kAppFiles = @FILES@;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kAppFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('tolp-app-') && n !== kCache).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  // The app's pages by their path alone (the query only tells the page what to open).
  const key = request.mode === 'navigate' ? new Request(url.origin + url.pathname) : request;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      if (response.ok && response.type === 'basic') await cache.put(key, response.clone());
      return response;
    } catch (error) {
      const kept = (await cache.match(key)) || (request.mode === 'navigate' ? await cache.match('./') : undefined);
      if (kept) return kept;
      throw error;
    }
  })());
});
