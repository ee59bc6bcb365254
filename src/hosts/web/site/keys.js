// The keyboard and the pointer: keys go to the run as the browser names them, with the
// modifiers held; a press on a place the run made a target posts its key.
import * as clock from './clock.js';
import {focusEntry} from './entry.js';
import {keyResult, mod, picture} from './protocol.js';
import * as run from './run.js';
import {resumeAudio} from './sound.js';

function modsOf(e) {
  const altGr = e.getModifierState && e.getModifierState('AltGraph');
  return (e.shiftKey ? mod.shift : 0) | (e.ctrlKey && !altGr ? mod.ctrl : 0) |
      (e.altKey && !altGr ? mod.alt : 0) | (altGr ? mod.altGr : 0) | (e.metaKey ? mod.meta : 0) |
      (e.getModifierState && e.getModifierState('CapsLock') ? mod.capsLock : 0);
}

// keys the page keeps from the browser, and keys that reached the run
const kept = [keyResult.posted, keyResult.fullscreen, keyResult.screenshot];
const posted = [keyResult.posted, keyResult.postedShared];

window.addEventListener('keydown', (e) => {
  // a dialog of the page's takes its own keys
  if (document.querySelector('dialog[open]')) return;
  resumeAudio();
  focusEntry();
  // the input method's own keys
  if (e.isComposing || e.keyCode === 229 || !run.takesInput()) return;
  const result = run.key(e.key || '', e.code || '', modsOf(e), e.repeat);
  if (kept.includes(result)) e.preventDefault();
  if (posted.includes(result)) clock.eventsCame();
});

// A press posts its key once (the click that follows it is nothing to the run).
const screen = document.getElementById('screen');
screen.addEventListener('pointerdown', (e) => {
  if (!run.takesInput() || (e.pointerType === 'mouse' && e.button !== 0)) return;
  const r = screen.getBoundingClientRect();
  // the canvas's box is the whole picture, stretched to 4:3 or not
  const x = Math.floor(((e.clientX - r.left) * picture.width) / r.width);
  const y = Math.floor(((e.clientY - r.top) * picture.height) / r.height);
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
  if (run.press(x, y)) {
    e.preventDefault();
    clock.eventsCame();
  }
});
