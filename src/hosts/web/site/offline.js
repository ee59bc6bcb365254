// Offline: a service worker keeps the site's files, so that the page loads and plays with
// no network after one visit, from a link as from the installed app. It is registered once
// the first picture is up, so that its work comes after the run's own.
let kept = false;

export function keepForOffline() {
  if (kept || !('serviceWorker' in navigator) || !window.isSecureContext) return;
  kept = true;
  navigator.serviceWorker.register('sw.js').catch((e) => console.warn('no service worker:', e));
}
