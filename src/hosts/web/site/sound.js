// The beep: 2 kHz, a square wave, a tenth of a second; and the sound's switch.
import {put} from './language.js';

let audio = null;
let muted = false;
let sounding = null;
const muteButton = document.getElementById('mute');

function audioContext() {
  if (!audio) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (Context) audio = new Context();
  }
  return audio;
}

// browsers let sound start only after the player has done something
export function resumeAudio() {
  if (muted) return;
  const context = audioContext();
  if (context && context.state === 'suspended') context.resume().catch(() => {});
}

export function beep() {
  if (muted) return;
  const context = audioContext();
  if (!context) return;
  // a beep still sounding is cut off, so that beeps never back up
  if (sounding) {
    try {
      sounding.stop();
    } catch (e) {
      // it had stopped already
    }
  }
  const tone = context.createOscillator();
  tone.type = 'square';
  tone.frequency.value = 2000;
  const gain = context.createGain();
  gain.gain.value = 0.15;
  tone.connect(gain).connect(context.destination);
  const t = context.currentTime;
  tone.start(t);
  tone.stop(t + 0.1);
  sounding = tone;
}

// the player's choice of the sound's switch, kept across visits
const kMutedKey = 'noknok muted';
function keptMuted() {
  try {
    return localStorage.getItem(kMutedKey) === '1';
  } catch (e) {
    return false;  // no storage: nothing kept
  }
}

let shownMuted = null;
function showMuted(on) {
  muted = on;
  // the run's start sets it again: the page's layout is left as it stands
  if (on === shownMuted) return;
  shownMuted = on;
  put(muteButton, on ? 'soundOff' : 'soundOn');
  muteButton.setAttribute('aria-pressed', on ? 'true' : 'false');
}
// the run's switch (the mute parameter): silent as well when the player chose so
export function setMuted(on) {
  showMuted(on || keptMuted());
}
muteButton.addEventListener('click', () => {
  showMuted(!muted);
  try {
    localStorage.setItem(kMutedKey, muted ? '1' : '0');
  } catch (e) {
    // no storage: the choice holds for this visit
  }
  resumeAudio();
});
showMuted(keptMuted());
