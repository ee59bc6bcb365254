// The page's clock and the run's waits: the clock stands still while the tab is hidden or
// the page waits for another tab to let the player file go, so that no tick advances.

let heldTotal = 0;
let heldSince = document.hidden ? performance.now() : null;
let waitingForTab = false;
// A run told to end goes on while held, so that it can end.
let ending = false;
const onGoing = [];
const onResumed = [];

const held = () => document.hidden || waitingForTab;

function holdOrGo() {
  const t = performance.now();
  if (held()) {
    if (heldSince === null) heldSince = t;
    return;
  }
  if (heldSince !== null) heldTotal += t - heldSince;
  heldSince = null;
  onGoing.splice(0).forEach((f) => f());
  onResumed.forEach((f) => f());
}
document.addEventListener('visibilitychange', holdOrGo);

export const now = () => (heldSince === null ? performance.now() : heldSince) - heldTotal;

// f is called each time the clock goes on after standing still
export function whenResumed(f) {
  onResumed.push(f);
}

// The page waits for another tab (on) or no longer does.
export function waitForOtherTab(on) {
  waitingForTab = on;
  holdOrGo();
}
export const waitingForOtherTab = () => waitingForTab;

function whenGoing(f) {
  if (held() && !ending) onGoing.push(f);
  else f();
}

// The run is told to end: what waits for the clock goes on at once.
export function letRunEnd() {
  ending = true;
  onGoing.splice(0).forEach((f) => f());
}

// a task of its own at once: unlike setTimeout(0) it is never held back by the browser
const channel = new MessageChannel();
const tasks = [];
channel.port1.onmessage = () => tasks.shift()();
function soon(f) {
  tasks.push(f);
  channel.port2.postMessage(0);
}

export const yieldOnce = (wake) => soon(() => whenGoing(wake));

// The browser holds timers set from timers, five deep, to 4 ms at least, and a timer
// may come a millisecond late: a pause's timer is set for its end less that millisecond,
// from a task of its own when it is short, and the rest goes task by task. Waits for
// events take the timer alone, one task a wait.
const kNestedTimerMs = 4;
const kLastStretchMs = 1.5;
function timer(f, ms, exact) {
  if (!exact) setTimeout(f, ms);
  else if (ms <= kLastStretchMs) soon(f);
  else if (ms < kNestedTimerMs + kLastStretchMs) soon(() => setTimeout(f, ms - kLastStretchMs));
  else setTimeout(f, ms - kLastStretchMs);
}

// Calls wake once the clock reaches t (exact: to the tenth of a millisecond rather than
// the millisecond); gives a function that cancels the wait.
function sleepUntilThen(t, wake, exact) {
  let cancelled = false;
  const step = () => whenGoing(() => {
    if (cancelled) return;
    const left = t - now();
    if (left <= 0 || ending) wake();
    else timer(step, left, exact);
  });
  step();
  return () => {
    cancelled = true;
  };
}
export function sleepUntil(t, wake) {
  sleepUntilThen(t, wake, true);
}

let eventWaiter = null;
export function waitEvents(ms, wake) {
  let done = false;
  let cancel = null;
  const finish = () => {
    if (done) return;
    done = true;
    eventWaiter = null;
    if (cancel) cancel();
    whenGoing(wake);
  };
  eventWaiter = () => soon(finish);
  cancel = sleepUntilThen(now() + ms, finish, false);
}

// a key or text was handed to the run: a wait for events ends
export function eventsCame() {
  if (eventWaiter) eventWaiter();
}
