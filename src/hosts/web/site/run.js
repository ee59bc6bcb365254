// The run of the program: whether it has begun and ended, and the calls into it, which hand
// it strings and take the bytes it lends.
import * as clock from './clock.js';

let started = false;  // the run has begun, or never will
let running = false;  // the run has begun and not ended
let closing = false;  // the run was told to end as a closed window would
let afterRun = null;  // called in place of the page's own end, once the run has ended
const onClosing = [];

export const isRunning = () => running;
export const hasEnded = () => started && !running;
export const isClosing = () => closing;
// the run takes keys, text and presses: it goes, and no other tab holds the player file
export const takesInput = () => running && !clock.waitingForOtherTab();

// Begins the run with the program's arguments, unless it never is to begin.
export function begin(args) {
  if (started) return;
  started = true;
  running = true;
  Module.callMain(args);
}

// The run stopped short of its end (the program aborted).
export function aborted() {
  running = false;
}

// The run has ended: gives what is to follow in place of the page's own end.
export function ended() {
  running = false;
  const next = afterRun;
  afterRun = null;
  return next;
}

// f is called when the run is told to end, for what waits on something the run will no
// longer wait for
export function whenClosing(f) {
  onClosing.push(f);
}

// Ends the run as a closed window would, between the player file's whole writes, then
// calls next in place of the page's own end. A run not begun yet never begins.
export function endRun(next) {
  if (!started || !running) {
    started = true;
    next();
    return;
  }
  afterRun = next;
  closing = true;
  Module._noknok_close();
  clock.letRunEnd();
  onClosing.forEach((f) => f());
  clock.eventsCame();
}

function withStrings(strings, f) {
  const pointers = strings.map((s) => {
    const n = Module.lengthBytesUTF8(s) + 1;
    const p = Module._malloc(n);
    Module.stringToUTF8(s, p, n);
    return p;
  });
  try {
    return f(...pointers);
  } finally {
    pointers.forEach((p) => Module._free(p));
  }
}

// Bytes the run lends with their length written through a pointer: a copy, or null.
function lentBytes(call) {
  const length = Module._malloc(4);
  try {
    const at = call(length);
    return at ? Module.HEAPU8.slice(at, at + Module.HEAP32[length >> 2]) : null;
  } finally {
    Module._free(length);
  }
}

// a key pressed: what it was to the run (protocol.js's keyResult)
export const key = (name, code, mods, repeat) =>
    withStrings([name, code], (k, c) => Module._noknok_key(k, c, mods, repeat ? 1 : 0));
export const text = (typed) => withStrings([typed], (t) => Module._noknok_text(t));
export const composition = (typed) => withStrings([typed], (t) => Module._noknok_composition(t));
// a press at the picture's pixel (x, y): whether it posted a key
export const press = (x, y) => Module._noknok_press(x, y) !== 0;
export const draw = () => Module._noknok_draw();
// whether the run saved its own screenshot
export const screenshot = () => running && Module._noknok_screenshot() !== 0;
// the player file of a run that keeps its own, or null
export const file = () => lentBytes((length) => Module._noknok_file(length));

// The text layer as it stands (the bytes of text.bin), or null once the run has ended:
// for tests that type into the page and follow its screens.
export const textLayer = () =>
    running ? lentBytes((length) => Module._noknok_text_layer(length)) : null;
