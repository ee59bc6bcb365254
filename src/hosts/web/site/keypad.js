// The keypad: the game's keys for a touch screen, shown for a coarse pointer or as the
// player chooses.
import * as clock from './clock.js';
import {takingText} from './entry.js';
import {say} from './message.js';
import * as run from './run.js';
import {resumeAudio} from './sound.js';

const app = document.getElementById('app');
const keypad = document.getElementById('keypad');
const keypadButton = document.getElementById('keypad-button');
// the keypad's q, apart from the digits, and held to be pressed
const keyQ = document.getElementById('keypad-q');
const kHoldMs = 500;
const entry = document.getElementById('entry');
const coarse = matchMedia('(pointer: coarse)');
let keypadChosen = null;  // the player's choice by the button, over the pointer's kind

function showKeypad() {
  const on = keypadChosen === null ? coarse.matches : keypadChosen;
  keypad.hidden = !on;
  keyQ.hidden = !on;
  keypadButton.setAttribute('aria-pressed', on ? 'true' : 'false');
  app.classList.toggle('with-keypad', on);
}
coarse.addEventListener('change', showKeypad);
keypadButton.addEventListener('click', () => {
  keypadChosen = keypad.hidden;
  showKeypad();
});
showKeypad();

function pressKey(key, code) {
  resumeAudio();
  if (!run.takesInput()) return;
  // in the name line a character comes as typed text, as from the phone's keyboard
  if (takingText() && key.length === 1) run.text(key);
  else run.key(key, code, 0, false);
  clock.eventsCame();
}
// q ends the program at the title and in a game: a stray tap never does
let holding = null;
keyQ.addEventListener('pointerdown', (e) => {
  if (e.pointerType === 'mouse' && e.button !== 0) return;
  e.preventDefault();
  keyQ.classList.add('holding');
  clearTimeout(holding);
  holding = setTimeout(() => {
    holding = null;
    keyQ.classList.remove('holding');
    pressKey('q', 'KeyQ');
  }, kHoldMs);
});
const letGo = () => {
  keyQ.classList.remove('holding');
  if (holding === null) return;
  clearTimeout(holding);
  holding = null;
  say('holdQ');
};
for (const type of ['pointerup', 'pointercancel', 'pointerleave'])
  keyQ.addEventListener(type, letGo);
keyQ.addEventListener('click', (e) => {
  if (e.detail === 0) pressKey('q', 'KeyQ');
});

// a keypad button that took the focus anyway gives it back to the name line
keypad.addEventListener('focusin', () => {
  if (takingText()) entry.focus({ preventScroll: true });
});
for (const button of keypad.querySelectorAll('button')) {
  // on the press, as a key goes down; taking no focus, so that the name line keeps the
  // phone's keyboard up
  button.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    pressKey(button.dataset.key, button.dataset.code);
  });
  // pressed from the keyboard (Space or Enter on the focused button)
  button.addEventListener('click', (e) => {
    if (e.detail === 0) pressKey(button.dataset.key, button.dataset.code);
  });
}
