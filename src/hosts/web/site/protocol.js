// The numbers that cross between the page and the program, mirroring page_protocol.h (the
// web host's tests fail when the two drift).

// the picture the program hands the page, in pixels
export const picture = Object.freeze({width: 640, height: 400});

// the modifier keys held with a key, as bits
export const mod = Object.freeze({shift: 1, ctrl: 2, alt: 4, altGr: 8, meta: 16, capsLock: 32});

// what a key was: nothing of the game's, a key posted, full screen, a screenshot, or a key
// posted that the browser may act on too
export const keyResult = Object.freeze({
  nothing: 0,
  posted: 1,
  fullscreen: 2,
  screenshot: 3,
  postedShared: 4,
});

// a stored file's load when it gives no length: none stored, no storage to be had, or a
// stored value that is no player file
export const storeLoad = Object.freeze({none: -1, unusable: -2, damaged: -3});

// a stored file's write
export const storePut = Object.freeze({done: 0, overQuota: 1, failed: 2});

// the exit status of a run that bad parameters kept from starting
export const exitStatus = Object.freeze({badParameters: 2});

// the run's end reasons: the dump's, and the page's own for bad parameters
export const end = Object.freeze({
  quit: 'quit',
  window: 'window',
  script: 'script',
  break: 'break',
  failure: 'failure',
  badParameters: 'bad-parameters',
});
