// A tab hidden in a game comes back paused: the picture stands with "Tap or press a key to
// go on", and that tap or key, which never reaches the game, lets the run go on. The clock
// stands still all the while, so that no tick is lost or added.
import * as clock from './clock.js';
import {put} from './language.js';
import * as run from './run.js';

const panel = document.getElementById('paused');
put(panel, 'goOn');

document.addEventListener('visibilitychange', () => {
  if (document.hidden && run.inGame() && !run.isClosing()) clock.pauseAfterHiding(true);
  panel.hidden = document.hidden || !clock.pausedAfterHiding();
});

function goOn(e) {
  if (!clock.pausedAfterHiding() || document.hidden) return;
  if (e.type === 'keydown' && ['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  panel.hidden = true;
  clock.pauseAfterHiding(false);
}
window.addEventListener('keydown', goOn, true);
window.addEventListener('pointerdown', goOn, true);
run.whenClosing(() => {
  panel.hidden = true;
  clock.pauseAfterHiding(false);
});
