// One game at a time: a run on the stored file holds the file's lock for its whole length,
// and reads or writes the file only once it holds it. Another tab asks the holder through
// the channel to end its run, which then hands the lock to that tab: the tabs waiting in the
// lock's queue keep waiting.
import * as clock from './clock.js';
import {put} from './language.js';
import {writesStore} from './params.js';
import {whenFirstFrame} from './picture.js';
import * as run from './run.js';
import {loadStored, putStored} from './store.js';

const kLockName = 'noknok tapo.dat';
const locks = navigator.locks || null;
const tabs = window.BroadcastChannel ? new BroadcastChannel('noknok') : null;
const notice = document.getElementById('notice');
const noticeText = document.getElementById('notice-text');
const takeOver = document.getElementById('take-over');
// this tab, as the channel's messages name it
const kTab = Math.random().toString(36).slice(2) + Date.now().toString(36);
// A lock handed to a tab that asked for it is let go after this long should that tab not
// take it (closed meanwhile, say), for the next in the queue.
const kHandOverMs = 10000;
// a fresh page asks for the game at once when its tab asked before the page was reloaded
const kAskOnLoad = 'noknok take over';
// How long the holder is given to say whether it is in a game: a tab that does not answer
// holds no game worth a warning (its run is ending, or it was closed).
const kAnswerMs = 2000;
let releaseLock = null;  // the run's lock, while it holds it
let queued = null;       // the lock asked for and waited for: { hold, cancel }
const lockWaiters = [];
const onTakenOver = [];
let asking = null;      // the wait for the holder's answer, while unanswered
let confirmed = false;  // the player chose to end the game being played in the other tab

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
  const wait = () => {
    const cancel = new AbortController();
    queued = { hold, cancel };
    locks
        .request(
            kLockName, { signal: cancel.signal },
            () => {
              queued = null;
              return hold();
            })
        .catch(() => {});
  };
  locks
      .request(
          kLockName, { ifAvailable: true },
          (lock) => {
            if (lock) return hold();
            wait();
            taken();
            return undefined;
          })
      .catch(() => granted(() => {}));
}

// The lock, handed to this tab by its holder: taken from it at once, out of the queue.
function takeHandedLock() {
  if (!queued) return;
  const { hold, cancel } = queued;
  queued = null;
  cancel.abort();
  locks.request(kLockName, { steal: true }, hold).catch(() => {});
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

// The run's lock goes to the tab that asked for it, or to the queue if it does not take it.
function handOver(to) {
  const release = takeRunLock();
  if (!release) return;
  tabs.postMessage({ type: 'yours', to });
  setTimeout(release, kHandOverMs);
}

// The run's reads and writes, once its lock is held: a run told to end goes on without
// it, so that it can end (it reads at most, and writes nothing more).
function whenLockHeld(f) {
  if (!writesStore || releaseLock || run.isClosing()) f();
  else lockWaiters.push(f);
}
run.whenClosing(() => lockWaiters.splice(0).forEach((f) => f()));
export const storeLoad = (name, done) => whenLockHeld(() => loadStored(name, done));
export const storePut = (name, bytes, done) => whenLockHeld(() => putStored(name, bytes, done));

function stopAsking() {
  clearTimeout(asking);
  asking = null;
}

function showNotice(key) {
  stopAsking();
  confirmed = false;
  put(noticeText, key);
  put(takeOver, 'takeOver');
  notice.hidden = false;
  takeOver.disabled = false;
}

export function askToTakeOver() {
  if (tabs) tabs.postMessage({ type: 'take-over', from: kTab });
}

// f is called once another tab took the player file over and this run ended
export function whenTakenOver(f) {
  onTakenOver.push(f);
}

// whether this tab asked for the game before it was reloaded
function askedBeforeLoad() {
  try {
    const asked = sessionStorage.getItem(kAskOnLoad) !== null;
    sessionStorage.removeItem(kAskOnLoad);
    return asked;
  } catch (e) {
    return false;  // no storage for the tab: nothing was asked
  }
}
// Read once, where the lock's answer needs it or after the first picture is up: the first
// picture does not wait on the tab's storage.
let askedBefore = null;
function askedOnLoad() {
  if (askedBefore === null) askedBefore = askedBeforeLoad();
  return askedBefore;
}

function playHere() {
  takeOver.disabled = true;
  put(takeOver, 'takeOver');
  put(noticeText, 'endingOther');
  // waiting already, this tab starts when the other hands it the lock; else its run is
  // over, and a fresh one asks for the lock as it loads
  if (clock.waitingForOtherTab()) {
    askToTakeOver();
  } else {
    // this load's own question is read first, so that it cannot take the new one's place
    askedOnLoad();
    try {
      sessionStorage.setItem(kAskOnLoad, '1');
    } catch (e) {
      // no storage for the tab: the fresh page waits to be asked to play
    }
    location.reload();
  }
}

// The holder's answer: a game it is playing ends only once the player confirms it.
function answered(playing) {
  if (!asking) return;
  stopAsking();
  if (!playing) {
    playHere();
    return;
  }
  confirmed = true;
  put(noticeText, 'otherInGame');
  put(takeOver, 'endOtherGame');
  takeOver.disabled = false;
}

// The tab that holds the game is asked first whether it is in a game.
takeOver.addEventListener('click', () => {
  if (confirmed || !tabs) {
    playHere();
    return;
  }
  takeOver.disabled = true;
  stopAsking();
  asking = setTimeout(() => answered(false), kAnswerMs);
  tabs.postMessage({ type: 'in-game?', from: kTab });
});
if (tabs) {
  tabs.onmessage = (e) => {
    const message = e.data || {};
    if (message.type === 'yours') {
      if (message.to === kTab) takeHandedLock();
      // the game went to another waiting tab: this one can ask for it in turn
      else if (queued) showNotice('playedInOther');
      return;
    }
    if (message.type === 'in-game') {
      if (message.to === kTab) answered(message.playing === true);
      return;
    }
    if (!releaseLock) return;
    if (message.type === 'in-game?') {
      tabs.postMessage(
          { type: 'in-game', to: message.from, playing: run.inGame() && !run.isClosing() });
      return;
    }
    if (message.type !== 'take-over') return;
    // another tab plays now: this run ends as a closed window would, then the lock goes to
    // that tab
    run.endRun(() => {
      handOver(message.from);
      onTakenOver.forEach((f) => f());
      showNotice('playedElsewhere');
    });
  };
}

whenFirstFrame(() => {
  if (window.requestIdleCallback) requestIdleCallback(askedOnLoad);
  else setTimeout(askedOnLoad, 0);
});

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
    stopAsking();
    notice.hidden = true;
    clock.waitForOtherTab(false);
  }
  lockWaiters.splice(0).forEach((f) => f());
}
function lockTaken() {
  clock.waitForOtherTab(true);
  showNotice('playedInOther');
  if (askedOnLoad()) {
    takeOver.disabled = true;
    put(noticeText, 'endingOther');
    askToTakeOver();
  }
}
// The browser may take a while to answer, so the lock is asked for before the page sets
// itself up.
if (writesStore) acquireLock(lockGranted, lockTaken);
