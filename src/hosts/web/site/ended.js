// An ended run, said plainly over its kept picture: "Play again", focused, and any key or
// tap there plays again once a moment has passed, so that the key that ended the run does
// not start the next. A run that ended on a stored file the game cannot read offers that
// file's Export and a fresh start.
import {download} from './download.js';
import {whenOver} from './ending.js';
import {checkPlayerFile} from './importcheck.js';
import {put, text} from './language.js';
import {usesStore} from './params.js';
import {end} from './protocol.js';
import {readStored, storedValueBytes} from './store.js';
import {whenTakenOver} from './tablock.js';
import {replaceStored} from './transfer.js';

// how long an ended run takes no key or tap as "play again"
const kSettleMs = 700;
const panel = document.getElementById('ended');
const again = document.getElementById('ended-again');
const plain = document.getElementById('ended-plain');
const fileOffer = document.getElementById('ended-file');
const query = new URLSearchParams(location.search);
let settled = false;

const playAgain = () => location.reload();
// the page as it stands with no parameters: the stored file, no script
const playPlain = () => location.assign(location.pathname);
again.addEventListener('click', playAgain);
plain.addEventListener('click', playPlain);

// Whether the stored file is one the game cannot read: a value that is no file, or bytes it
// could never have written.
async function storedUnreadable() {
  try {
    return !checkPlayerFile(await readStored()).ok;
  } catch (e) {
    return e.message === 'damaged';
  }
}

document.getElementById('ended-export').addEventListener('click', async () => {
  const bytes = await storedValueBytes();
  if (!bytes) return;
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  download(url, 'tapo.dat');
  setTimeout(() => URL.revokeObjectURL(url), 60000);
});
document.getElementById('ended-afresh').addEventListener('click', () => {
  if (window.confirm(text('unreadableStored'))) replaceStored(new Uint8Array(0));
});

const kNotAKey = ['Tab', 'Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock'];
window.addEventListener('keydown', (e) => {
  if (panel.hidden || !settled || kNotAKey.includes(e.key) || e.isComposing) return;
  if (document.querySelector('dialog[open]')) return;
  // a button of the panel's, focused, takes its own Enter and Space
  const focused = document.activeElement;
  if (focused && focused !== again && panel.contains(focused) && focused.tagName === 'BUTTON' &&
      (e.key === 'Enter' || e.key === ' ')) {
    return;
  }
  e.preventDefault();
  playAgain();
});
panel.addEventListener('pointerdown', (e) => {
  if (!settled || e.target.closest('button')) return;
  e.preventDefault();
  playAgain();
});

whenOver(async (state) => {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  plain.hidden = !(query.has('keys') || state.end === end.badParameters);
  panel.hidden = false;
  again.focus({ preventScroll: true });
  setTimeout(() => {
    settled = true;
    panel.classList.add('settled');
  }, kSettleMs);
  if (usesStore && state.end === end.failure && await storedUnreadable()) {
    put(document.getElementById('ended-file-text'), 'unreadableStored');
    fileOffer.hidden = false;
  }
});
whenTakenOver(() => {
  panel.hidden = true;
});
