// The name line's text: a hidden input over the cursor's cell takes what is typed and the
// input method's composition, and hands them to the run; the picture shows both.
import * as clock from './clock.js';
import {whenLaidOut} from './picture.js';
import * as run from './run.js';
import {resumeAudio} from './sound.js';

const stage = document.getElementById('stage');
const screen = document.getElementById('screen');
const entry = document.getElementById('entry');
let textEntry = false;
let entryRow = 1;
let entryColumn = 1;

// whether the line editor takes text now
export const takingText = () => textEntry;

function placeEntry() {
  if (!textEntry) return;
  const s = stage.getBoundingClientRect();
  const r = screen.getBoundingClientRect();
  const w = r.width / 80;
  const h = r.height / 25;
  entry.style.left = r.left - s.left + stage.scrollLeft + (entryColumn - 1) * w + 'px';
  entry.style.top = r.top - s.top + stage.scrollTop + (entryRow - 1) * h + 'px';
  entry.style.width = Math.max(2 * w, 8) + 'px';
  entry.style.height = h + 'px';
}
whenLaidOut(placeEntry);

// The line editor takes text at the cell (row, column), or no longer does.
export function textEntryAt(on, row, column) {
  textEntry = on;
  entryRow = row;
  entryColumn = column;
  if (on) {
    entry.style.display = 'block';
    placeEntry();
    entry.focus({ preventScroll: true });
  } else {
    entry.value = '';
    entry.blur();
    entry.style.display = 'none';
  }
}

// the run has ended: the input goes
export function hideEntry() {
  entry.style.display = 'none';
}

// the name line's characters come through the input, wherever the focus went since
export function focusEntry() {
  if (textEntry && document.activeElement !== entry) entry.focus({ preventScroll: true });
}

function takeEntry() {
  const typed = entry.value;
  entry.value = '';
  if (typed && run.takesInput()) {
    run.text(typed);
    clock.eventsCame();
  }
}
entry.addEventListener('compositionupdate', (e) => {
  if (run.takesInput()) run.composition(e.data || '');
});
entry.addEventListener('compositionend', () => {
  if (run.isRunning()) run.composition('');
  takeEntry();
});
entry.addEventListener('input', (e) => {
  if (!e.isComposing) takeEntry();
});
// a tap on the screen brings the phone's keyboard back while the name line waits: on the
// click, which follows the press that took the focus away and may show a keyboard
stage.addEventListener('pointerdown', () => resumeAudio());
stage.addEventListener('click', () => {
  if (textEntry) entry.focus({ preventScroll: true });
});
