// One game at a time: a run on the stored file holds the file's lock for its whole length,
// and reads or writes the file only once it holds it. Another tab asks the holder through
// the channel to end its run, which then lets the lock go.
import * as clock from './clock.js';
import {usesStore} from './params.js';
import * as run from './run.js';
import {loadStored, putStored} from './store.js';
import {both} from './texts.js';

const kLockName = 'noknok tapo.dat';
const locks = navigator.locks || null;
const tabs = window.BroadcastChannel ? new BroadcastChannel('noknok') : null;
const notice = document.getElementById('notice');
const noticeText = document.getElementById('notice-text');
const takeOver = document.getElementById('take-over');
let releaseLock = null;  // the run's lock, while it holds it
const lockWaiters = [];
const onTakenOver = [];

// Calls granted(release) once the lock is held: as soon as it is free, else, after
// taken(), when the tab that holds it lets it go. Without Web Locks, at once (though never
// before acquireLock returns).
export function acquireLock(granted, taken) {
  if (!locks) {
    Promise.resolve().then(() => granted(() => {}));
    return;
  }
  const hold = () => new Promise((resolve) => {
    let held = true;
    granted(() => {
      if (held) resolve();
      held = false;
    });
  });
  locks
      .request(
          kLockName, { ifAvailable: true },
          (lock) => {
            if (lock) return hold();
            taken();
            locks.request(kLockName, hold).catch(() => {});
            return undefined;
          })
      .catch(() => granted(() => {}));
}

// The run's lock, handed over (null when it holds none): it is no longer the run's.
export function takeRunLock() {
  const release = releaseLock;
  releaseLock = null;
  return release;
}
export function releaseRunLock() {
  if (releaseLock) releaseLock();
  releaseLock = null;
}

// The run's reads and writes, once its lock is held: a run told to end goes on without
// it, so that it can end (it reads at most, and writes nothing more).
function whenLockHeld(f) {
  if (!usesStore || releaseLock || run.isClosing()) f();
  else lockWaiters.push(f);
}
run.whenClosing(() => lockWaiters.splice(0).forEach((f) => f()));
export const storeLoad = (name, done) => whenLockHeld(() => loadStored(name, done));
export const storePut = (name, bytes, done) => whenLockHeld(() => putStored(name, bytes, done));

function showNotice(text) {
  noticeText.textContent = text;
  notice.hidden = false;
  takeOver.disabled = false;
}

export function askToTakeOver() {
  if (tabs) tabs.postMessage({ type: 'take-over' });
}

// f is called once another tab took the player file over and this run ended
export function whenTakenOver(f) {
  onTakenOver.push(f);
}

takeOver.addEventListener('click', () => {
  takeOver.disabled = true;
  noticeText.textContent = both('endingOther');
  askToTakeOver();
  // waiting already, this tab starts when the other lets the lock go; else its run is
  // over and a fresh one waits for the lock
  if (!clock.waitingForOtherTab()) location.reload();
});
if (tabs) {
  tabs.onmessage = (e) => {
    if (!e.data || e.data.type !== 'take-over' || !releaseLock) return;
    // another tab plays now: this run ends as a closed window would, then the lock goes
    run.endRun(() => {
      releaseRunLock();
      onTakenOver.forEach((f) => f());
      showNotice(both('playedElsewhere'));
    });
  };
}

// the stored file's lock: the run begins at once, and waits for the answer only where it
// touches the file
function lockGranted(release) {
  // the run is over already (an import ended it, or it quit before the answer came)
  if (run.hasEnded()) {
    release();
    return;
  }
  releaseLock = release;
  if (clock.waitingForOtherTab()) {
    notice.hidden = true;
    clock.waitForOtherTab(false);
  }
  lockWaiters.splice(0).forEach((f) => f());
}
function lockTaken() {
  clock.waitForOtherTab(true);
  showNotice(both('playedInOther'));
}
// The browser may take a while to answer, so the lock is asked for before the page sets
// itself up.
if (usesStore) acquireLock(lockGranted, lockTaken);
