// The board of ranked games: whether there is one (the address names it, or the page's own
// origin answers its health check), the run's challenge, the player's answer about sharing,
// and window.noknokBoard, the board's state for tests and tools.
const query = new URLSearchParams(location.search);
// a run with its own clock or keys cannot be replayed from a challenge
const unrankedByAddress = query.has('clock') || query.has('keys');
// how long the run waits for the challenge once the program is ready
const kBriefMs = 300;
const kRequestMs = 10000;
// far more than any answer of the board's
const kMostAnswerBytes = 1024 * 1024;
// a time of day the program takes as its clock, HH:MM:SS.CC
const kClock = /^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{2}$/;

// the board's root (with its trailing slash), a URL named by the address, else the origin's
function namedRoot() {
  const named = query.get('board');
  if (named === null) return null;
  // the program refuses the run for any other (bad-parameters): an http or https address
  // of a host, without a query, a fragment, a user or blanks
  if (!/^https?:\/\/[^/?#@:\s][^/?#@\s]*(\/[^?#\s]*)?$/i.test(named)) return null;
  try {
    const url = new URL(named);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (!url.pathname.endsWith('/')) url.pathname += '/';
    url.search = '';
    url.hash = '';
    return url;
  } catch (e) {
    return null;
  }
}
const named = namedRoot();
export const badBoardAddress = query.has('board') && !named;
const root = named || new URL('/', location.origin);
export const ownOrigin = root.origin === location.origin;
// the board's host, as the question names a board of another origin
export const host = root.host;
export const boardKey = root.href;

export const apiUrl = (path) => new URL('api/' + path, root).href;

// the origins the page's own policy (its site's Content-Security-Policy) refused it to reach
const refusedOrigins = new Set();
document.addEventListener('securitypolicyviolation', (e) => {
  try {
    refusedOrigins.add(new URL(e.blockedURI).origin);
  } catch (error) {
    // not an address
  }
});

// The JSON of an answer, read whole: null when it is none, or longer than any of the
// board's; rejects when the answer breaks off (its deadline, a reset).
async function jsonOf(response) {
  if (!response.body) return null;
  const reader = response.body.getReader();
  const parts = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > kMostAnswerBytes) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  try {
    return JSON.parse(await new Blob(parts).text());
  } catch (e) {
    return null;
  }
}

// An answer of the board's: its status, its headers and its JSON (null when it has none),
// and where it came from after any redirect.
export function answerOf(response) {
  const { status, ok, headers, redirected, url } = response;
  return jsonOf(response).then((body) => ({ status, ok, headers, body, redirected, url }));
}

// A request to an address of the board's and its answer, read whole within a deadline;
// rejects on no answer.
export function requestAt(url, options = {}) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), kRequestMs);
  return fetch(url, {
           cache: 'no-store',
           credentials: 'omit',
           ...options,
           signal: abort.signal,
         })
      .then(answerOf)
      .finally(() => clearTimeout(timer));
}
export const request = (path, options = {}) => requestAt(apiUrl(path), options);

const state = {
  ranked: false,
  submitted: [],
  refused: [],
  pending: 0
};
const onState = [];
export const boardState = () => state;
export function publish() {
  window.noknokBoard = JSON.parse(JSON.stringify(state));
  onState.forEach((f) => f(state));
}
// f is called each time the board's state changes (and once there is a board)
export function whenChanged(f) {
  onState.push(f);
}

function isHealth(body) {
  return body !== null && typeof body === 'object' && typeof body.database === 'string';
}

// the health check and the challenge the page's head began where the address names no board,
// and whether the origin had none at its last answer (index.html)
const begun = (window.Module && window.Module.noknokAsked) || {};

// Whether the origin answers as a board: its health check (`asked`, else asked now), 200 or
// 503, with its JSON; null when it does not answer at all.
function healthOf(asked) {
  return (asked ? asked.then(answerOf) : request('health'))
      .then((a) => (a.ok || a.status === 503) && isHealth(a.body))
      .catch(() => null);
}

// What the last health check of the page's origin that had an answer found: '1' a board,
// '0' none. The head reads it (index.html, `hadNone`): a run on an origin that had no board
// does not wait for the check, so that on a network of some latency it starts sooner.
const kOriginKey = 'noknok board at ' + location.origin;
function rememberOrigin(yes) {
  try {
    localStorage.setItem(kOriginKey, yes ? '1' : '0');
  } catch (e) {
    // asked again and waited for at the next load
  }
}

// The board's side of the page (its button, the kept games sent) waits for the run's first
// picture, or for the run's end without one, so as never to hold the picture up.
let pageStarted = null;
const started = new Promise((resolve) => {
  pageStarted = resolve;
});
export const pageIsUp = () => pageStarted();

let there = false;
const onThere = [];
// f is called once a board is found to be there and the page is up
export function whenThere(f) {
  if (there) started.then(f);
  else onThere.push(f);
}
function found() {
  if (there) return;
  there = true;
  publish();
  started.then(() => onThere.splice(0).forEach((f) => f()));
}
export const isThere = () => there;

// the origin's health check, kept for the next load when it answered
const originAnswer = () => healthOf(begun.health).then((yes) => {
  if (yes !== null) rememberOrigin(yes);
  return yes === true;
});
// Whether there is a board: the named one always, the origin's when it answers.
const present = named ? Promise.resolve(true) :
    badBoardAddress   ? Promise.resolve(false) :
                        originAnswer();
// the run does not wait for a board where the origin had none at its last answer
const briefMs = named || !begun.hadNone ? kBriefMs : 0;
present.then((yes) => {
  if (yes) found();
});
// whether the board was there at the page's start, once the page is up
export const presence = Promise.all([present, started]).then(([yes]) => yes);
// The origin asked again, for a page that started while its board was away.
export function recheck() {
  if (named || badBoardAddress) return Promise.resolve(there);
  return healthOf(null).then((yes) => {
    if (yes !== null) rememberOrigin(yes);
    if (yes) found();
    return yes === true;
  });
}

// the challenge request never went out: the page's policy refused it the board
const kBlocked = Symbol('blocked');
// a policy's refusal is reported in a task of its own, queued before the request failed
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// A challenge request's answer: { challenge, clock }, null or kBlocked.
function challengeOf(asked) {
  return asked.then((a) => (a.status === 201 ? a.body : null))
      .then(
          (c) =>
              (c && typeof c.challenge === 'string' && c.challenge !== '' &&
                       typeof c.clock === 'string' && kClock.test(c.clock) ?
                   { challenge: c.challenge, clock: c.clock } :
                   null))
      .catch(() => nextTask().then(() => (refusedOrigins.has(root.origin) ? kBlocked : null)));
}
// The head's challenge is read as soon as it answers, beside the health check's answer
// rather than after it: each read waits its turn on the page's busy start, and the run
// waits for the later of the two.
const begunChallenge =
    begun.challenge && !unrankedByAddress ? challengeOf(begun.challenge.then(answerOf)) : null;

// The challenge, taken once the board is known to be there (asked for while the program
// compiles, by the head or else now): { challenge, clock }, null or kBlocked.
const challenge = unrankedByAddress ? Promise.resolve(null) : present.then((yes) => {
  if (!yes) return null;
  return begunChallenge || challengeOf(request('challenges', { method: 'POST' }));
});

let runChallenge = null;
// the challenge of this run, when it is ranked
export const theChallenge = () => runChallenge;

const kLate = Symbol('late');
// The program's arguments for this run: with the challenge's clock when it came in time.
// Calls told(reason) when a board is there and the run is not ranked: 'late', 'refused' or
// 'blocked' (the page may not reach it).
export function runArguments(args, told) {
  if (unrankedByAddress) return Promise.resolve(args);
  const brief = new Promise((resolve) => setTimeout(() => resolve(kLate), briefMs));
  return Promise.race([challenge, brief]).then((c) => {
    if (!there) {
      // the origin's health check had not answered: should it answer as a board, the run
      // plays unranked and the line says so
      if (c === kLate) {
        present.then((yes) => {
          if (yes) told('late');
        });
      }
      return args;
    }
    if (c === kLate || c === null || c === kBlocked) {
      told(c === kLate ? 'late' : c === kBlocked ? 'blocked' : 'refused');
      publish();
      return args;
    }
    runChallenge = c;
    state.ranked = true;
    publish();
    const search = args[0];
    return [search + (search ? '&' : '?') + 'clock=' + encodeURIComponent(c.clock)];
  });
}

// The sharing answer: true, false or null (not asked yet). board-share answers it for this
// load on the page's own origin only; otherwise it is the player's kept answer.
let answerForLoad = null;  // the answer given in this load
const kShareKey = 'noknok board share ' + boardKey;
const shareParam = query.get('board-share');
export function shareAnswer() {
  if (ownOrigin && (shareParam === '1' || shareParam === '0')) return shareParam === '1';
  try {
    const v = localStorage.getItem(kShareKey);
    return v === '1' ? true : v === '0' ? false : null;
  } catch (e) {
    return null;
  }
}
export function setShareAnswer(yes) {
  try {
    localStorage.setItem(kShareKey, yes ? '1' : '0');
  } catch (e) {
    // kept for this page only
  }
  answerForLoad = yes;
}
// the answer, the one given in this load where the storage would not keep it
export const currentShare = () => {
  const a = shareAnswer();
  return a === null ? answerForLoad : a;
};

// The ids of this browser's games on the board, to mark them there.
const kMineKey = 'noknok board mine ' + boardKey;
const kMostMine = 2000;
export function mine() {
  try {
    const v = JSON.parse(localStorage.getItem(kMineKey) || '[]');
    return new Set(Array.isArray(v) ? v : []);
  } catch (e) {
    return new Set();
  }
}
export function addMine(ids) {
  const all = [...mine(), ...ids];
  try {
    localStorage.setItem(kMineKey, JSON.stringify(all.slice(-kMostMine)));
  } catch (e) {
    // not marked
  }
}
