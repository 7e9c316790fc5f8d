// The installed web app: its service worker, registered only when the page is served over http
// or https (a page opened from disk has none, and needs none).
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js', { scope: './' }).catch(() => {});
}
