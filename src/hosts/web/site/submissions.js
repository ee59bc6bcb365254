// The games sent to the board: after each results screen's write-back of a ranked run, the
// challenge, the player file as the run first read it and the recording so far. Each is kept
// in IndexedDB until the board gives it a final answer, so that a lost network, a reload or
// a closed tab loses none; one tab at a time sends them, in the order they were kept.
import * as board from './board.js';
import {put} from './language.js';
import {en} from './texts.js';

const kStore = 'submissions';
const kLockName = 'noknok board submissions';
const kFirstRetryMs = 5000;
const kLastRetryMs = 120000;
const line = document.getElementById('board-line');
const shareDialog = document.getElementById('share');

// the ids of the games this page has shown, so that a game is shown once
const shown = new Set();
let retryMs = kFirstRetryMs;
let retryTimer = null;
let sending = false;
let sendAgain = false;
const waitingForAnswer = [];  // submissions made before the player answered
let asked = false;

// the board's line says `key`'s text (texts.js) in the page's language
export function showLine(key, ...args) {
  put(line, key, ...args);
  line.hidden = false;
}

function base64url(bytes) {
  if (!bytes) return '';
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The kept submissions have a database of their own, apart from the player file's.
let database = null;
function openDatabase() {
  if (!database) {
    database = new Promise((resolve, reject) => {
      if (!window.indexedDB) throw new Error('no IndexedDB');
      const request = indexedDB.open('noknok-board', 1);
      request.onupgradeneeded = () =>
          request.result.createObjectStore(kStore, { keyPath: 'id', autoIncrement: true });
      request.onsuccess = () => {
        // a later page's upgrade is kept waiting by no connection of this one's
        request.result.onversionchange = () => {
          request.result.close();
          database = null;
        };
        resolve(request.result);
      };
      request.onerror = () => reject(request.error);
    });
    database.catch(() => {
      database = null;
    });
  }
  return database;
}

function transaction(mode, work) {
  return openDatabase().then((db) => new Promise((resolve, reject) => {
                               const t = db.transaction(kStore, mode);
                               const result = work(t.objectStore(kStore));
                               t.oncomplete = () =>
                                   resolve(result.result === undefined ? result : result.result);
                               t.onabort = () => reject(t.error);
                             }));
}

function keptOnes() {
  return transaction('readonly', (s) => s.getAll())
      .then(
          (all) =>
              all.filter((e) => e && e.board === board.boardKey && typeof e.body === 'string'));
}
const keep = (entry) => transaction('readwrite', (s) => s.add(entry));
const drop = (id) => transaction('readwrite', (s) => s.delete(id));

function countPending() {
  return keptOnes()
      .then((all) => {
        board.boardState().pending = all.length + waitingForAnswer.length;
        board.publish();
      })
      .catch(() => {});
}

// The line for the games a submission counted.
function tellGames(games) {
  const fresh = games.filter((g) => !shown.has(g.id));
  if (fresh.length === 0) return;
  fresh.forEach((g) => shown.add(g.id));
  board.addMine(fresh.map((g) => g.id));
  board.boardState().submitted.push(...fresh);
  const g = fresh[fresh.length - 1];
  showLine('boardCounted', g.level, g.hits, g.rank);
}

function tellRefusal(error, message) {
  board.boardState().refused.push({ error, message });
  const key = 'boardError-' + error;
  showLine(key in en ? key : 'boardError-other');
}

// A game as the board tells of one: its numbers whole, its name text, its rank whole or
// null (kept for review).
const whole = Number.isInteger;
function isGame(g) {
  return g !== null && typeof g === 'object' && whole(g.id) && whole(g.level) && whole(g.slot) &&
      whole(g.strikes) && whole(g.hits) && typeof g.name === 'string' &&
      (g.rank === null || whole(g.rank));
}
// the games of an answer, or null when it holds none of the board's shape
function gamesOf(body) {
  const games = body && body.games;
  return Array.isArray(games) && games.every(isGame) ? games : null;
}

// Sends one kept submission: whether its answer was final, and when to try again if not.
// Only the board's own answers are final, as the desktop takes them: a game stored (201 with
// its games), counted before (409) or refused (an error word); anything else (a proxy's page,
// a body of another shape) leaves the game kept.
function send(entry) {
  const post = (url) => board.requestAt(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: entry.body,
  });
  return post(board.apiUrl('submissions'))
      // a 301 or 302 in front of the board turns the browser's POST into a GET, which the
      // board refuses: the submission is posted again where it was sent, as the desktop does
      .then((a) => (a.redirected && a.status === 405 ? post(a.url) : a))
      .then(({ status, headers, body }) => {
        const error = body && typeof body.error === 'string' ? body.error : null;
        const games = gamesOf(body);
        if (status === 201 && games) {
          tellGames(games);
          return { final: true };
        }
        if (status === 409 && error !== null) {
          tellGames(games || []);
          return { final: true };
        }
        if (status === 429 || status >= 500) {
          // the wait the board asks for, within the page's longest
          const after = Number(headers.get('Retry-After'));
          return { final: false, afterMs: after > 0 ? Math.min(after * 1000, kLastRetryMs) : 0 };
        }
        if (status >= 400 && error !== null) {
          const message = body && typeof body.message === 'string' ? body.message : '';
          tellRefusal(error, message);
          return { final: true };
        }
        return { final: false, afterMs: 0 };
      })
      .catch(() => ({ final: false, afterMs: 0 }));
}

// Sends what is kept, oldest first, stopping at the first that cannot be sent.
async function sendAll() {
  for (;;) {
    const all = await keptOnes();
    if (all.length === 0) {
      retryMs = kFirstRetryMs;
      return null;
    }
    all.sort((a, b) => a.id - b.id);
    const answer = await send(all[0]);
    if (!answer.final) {
      showLine('boardKept');
      return answer.afterMs;
    }
    await drop(all[0].id);
    await countPending();
  }
}

// Sends the kept submissions in this tab unless another is sending them.
export function sendKept() {
  if (!board.isThere()) return;
  if (sending) {
    sendAgain = true;
    return;
  }
  sending = true;
  let afterMs = null;
  const work = () => sendAll()
                         .then((after) => {
                           afterMs = after;
                         })
                         .catch(() => showLine('boardNotKept'));
  // another tab sending them: tried again later, should that tab go before it is done
  const notNow = () => {
    afterMs = 0;
    return null;
  };
  const locked = navigator.locks ?
      navigator.locks.request(
          kLockName, { ifAvailable: true }, (lock) => (lock ? work() : notNow())) :
      work();
  Promise.resolve(locked).catch(() => {}).then(() => {
    sending = false;
    countPending();
    // what could not be sent is tried again later, each time after a longer wait
    if (afterMs !== null) {
      clearTimeout(retryTimer);
      retryTimer = setTimeout(sendKept, Math.max(afterMs, retryMs));
      retryMs = Math.min(retryMs * 2, kLastRetryMs);
    }
    if (sendAgain) {
      sendAgain = false;
      sendKept();
    }
  });
}

// A game the browser will not keep (its storage refused or full): sent once as it is, and
// lost should that not reach the board.
function sendUnkept(body) {
  send({ body }).then((answer) => {
    if (!answer.final) showLine('boardNotKept');
    board.publish();
  });
}

function submit(body) {
  keep({ board: board.boardKey, body, at: Date.now() })
      .then(() => countPending().then(sendKept), () => sendUnkept(body));
}

function answered(yes) {
  board.setShareAnswer(yes);
  const held = waitingForAnswer.splice(0);
  if (yes) held.forEach(submit);
  countPending();
}

function ask() {
  if (asked) return;
  asked = true;
  const question = document.getElementById('share-text');
  if (board.ownOrigin) put(question, 'shareQuestion');
  else put(question, 'shareQuestionAt', board.host);
  if (!shareDialog.showModal) return;
  shareDialog.showModal();
  // the question has the focus, not one of its answers: the key that goes on from the
  // results (an Enter, a blank) answers nothing
  question.focus();
}
shareDialog.addEventListener('close', () => {
  if (shareDialog.returnValue === 'yes' || shareDialog.returnValue === 'no') {
    answered(shareDialog.returnValue === 'yes');
  } else {
    // closed without an answer: asked again at the next results
    asked = false;
  }
});

// A results screen's write-back of the run: its submission, once the player has said yes.
export function resultsWritten(record, file) {
  const c = board.theChallenge();
  if (!c) return;
  const body = JSON.stringify({ challenge: c.challenge, file: base64url(file), script: record });
  const answer = board.currentShare();
  if (answer === false) return;
  if (answer === true) {
    submit(body);
    return;
  }
  // later write-backs hold the whole run so far: the last one held is enough
  waitingForAnswer.splice(0, waitingForAnswer.length, body);
  countPending();
  ask();
}

// A page that started while its origin's board was away, with games kept for it, asks again
// until the board answers.
let recheckMs = kFirstRetryMs;
function recheckLater() {
  setTimeout(
      () => board.recheck().then((yes) => {
        if (!yes) recheckLater();
      }),
      recheckMs);
  recheckMs = Math.min(recheckMs * 2, kLastRetryMs);
}
board.presence.then((yes) => {
  if (yes || board.badBoardAddress) return;
  keptOnes()
      .then((all) => {
        if (all.length > 0) recheckLater();
      })
      .catch(() => {});
});

board.whenThere(() => {
  countPending();
  sendKept();
});
window.addEventListener('online', () => {
  if (board.isThere()) sendKept();
  else board.recheck();
});
