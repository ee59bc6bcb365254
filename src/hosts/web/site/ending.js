// The end of the run: the dump for tests and tools (window.noknokDump and the root's
// data-end), the message of a run that never started, and "Play again".
import {hideEntry} from './entry.js';
import {sayAsIs} from './message.js';
import {pngOf} from './picture.js';
import {end} from './protocol.js';
import * as run from './run.js';
import {releaseRunLock, whenTakenOver} from './tablock.js';

const again = document.getElementById('again');
let dumped = false;
let fileAtEnd = null;  // the run's player file as it ended
const onEnded = [];
const onOver = [];

// the player file of a run that kept its own, as the run ended (null: none)
export const fileAtTheEnd = () => fileAtEnd;

// f is called once the run has ended, however it ended
export function whenEnded(f) {
  onEnded.push(f);
}
// f is called with the dump's state once the run has ended and the page is left at its end
// (not when an import or another tab takes over)
export function whenOver(f) {
  onOver.push(f);
}

function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

export function finishDump(d) {
  const state = JSON.parse(d.state);
  fileAtEnd = d.file;
  window.noknokDump = {
    state,
    page0: base64(d.page0),
    page1: base64(d.page1),
    text: base64(d.text),
    screen: d.screen ? pngOf(d.screen).replace(/^data:image\/png;base64,/, '') : null,
    record: d.record,
    file: d.file ? base64(d.file) : null,
  };
  dumped = true;
  performance.mark('noknok-end');
  document.documentElement.setAttribute('data-end', state.end);
}

export function runEnded(status, message) {
  const next = run.ended();
  onEnded.forEach((f) => f());
  if (message !== null) {
    sayAsIs(message);
    if (!dumped) {
      window.noknokDump = {
        state: { end: end.badParameters, message, exit_status: status },
        page0: null,
        page1: null,
        text: null,
        screen: null,
        record: null,
        file: null,
      };
      document.documentElement.setAttribute('data-end', end.badParameters);
    }
  }
  hideEntry();
  if (next) {
    next();
    return;
  }
  releaseRunLock();
  again.hidden = false;
  again.focus({ preventScroll: true });
  const state = window.noknokDump ? window.noknokDump.state : { end: end.failure };
  onOver.forEach((f) => f(state));
}
again.addEventListener('click', () => location.reload());
whenTakenOver(() => {
  again.hidden = true;
});
