// The player file in and out: Export saves it as a file; Import takes one in place of the
// browser's, under the lock, and starts a fresh run on it.
import {download} from './download.js';
import {fileAtTheEnd} from './ending.js';
import {checkPlayerFile, kLongestFile} from './importcheck.js';
import {put} from './language.js';
import {say} from './message.js';
import {usesStore} from './params.js';
import * as run from './run.js';
import {kFileLimit, readStored, storedExists, writeStored} from './store.js';
import {acquireLock, askToTakeOver, takeRunLock} from './tablock.js';

// What the import replaces: the stored file's players and totals, or the key of why they
// cannot be read.
async function storedSummary() {
  try {
    const own = () => run.file() || fileAtTheEnd() || new Uint8Array(0);
    const verdict = checkPlayerFile(usesStore ? await readStored() : own());
    return verdict.ok ? verdict : 'damagedFile';
  } catch (e) {
    return e.message === 'damaged' ? 'damagedFile' : 'storageUnreadable';
  }
}

const importFile = document.getElementById('import-file');
const replaceDialog = document.getElementById('replace');
const replaceText = document.getElementById('replace-text');
let importing = null;  // the bytes waiting for the player's answer

export async function exportFile() {
  let bytes = null;
  try {
    if (usesStore) {
      if (await storedExists()) bytes = await readStored();
    } else {
      bytes = run.isRunning() ? run.file() : fileAtTheEnd();
    }
  } catch (e) {
    say(e.message === 'damaged' ? 'damagedFile' : 'storageUnreadable');
    return;
  }
  if (!bytes) {
    say('noFileYet');
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  download(url, 'tapo.dat');
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  say('saved', bytes.length);
}
document.getElementById('export').addEventListener('click', exportFile);

// The bytes become the stored file under the lock, with no run on them meanwhile, and a
// fresh run starts on them, as "Play again" does.
export function replaceStored(bytes) {
  say('replacing');
  let release = () => {};
  const write = () => writeStored(bytes).then(
      () => {
        // the fresh run is on the stored file, not on one given by the address
        const url = new URL(location.href);
        url.searchParams.delete('file');
        location.replace(url.href);
      },
      (e) => {
        release();
        say(e.message === 'quota' ? 'noRoom' : 'refused');
      });
  const held = takeRunLock();
  if (held) {
    // this run's lock, kept for the write
    release = held;
    run.endRun(write);
  } else {
    // this run keeps no lock (a file of its own, or the lock is another tab's)
    run.endRun(() => acquireLock((r) => {
                 release = r;
                 write();
               }, askToTakeOver));
  }
}

function replaceWith() {
  const bytes = importing;
  importing = null;
  if (bytes) replaceStored(bytes);
}

document.getElementById('import').addEventListener('click', () => importFile.click());
importFile.addEventListener('change', async () => {
  const file = importFile.files[0];
  importFile.value = '';
  if (!file) return;
  if (file.size > kFileLimit) {
    say('tooLarge', file.name, file.size, kFileLimit);
    return;
  }
  let bytes = null;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    say('unreadable', file.name);
    return;
  }
  // nothing the game could never have written replaces the stored file
  const coming = checkPlayerFile(bytes);
  if (!coming.ok) {
    const [a, b] =
        coming.reason === 'tooLong' ? [bytes.length, kLongestFile] : [coming.level, coming.slot];
    say('notPlayerFile', file.name, coming.reason === 'tooLong' ? 'tooLongFile' : coming.reason, a,
        b);
    return;
  }
  importing = bytes;
  put(replaceText, 'replaceWhat', await storedSummary(), file.name, bytes.length, coming);
  if (replaceDialog.showModal) replaceDialog.showModal();
  else if (window.confirm(replaceText.textContent)) replaceWith();
});
document.getElementById('replace-export').addEventListener('click', exportFile);
replaceDialog.addEventListener('close', () => {
  if (replaceDialog.returnValue === 'yes') replaceWith();
  else importing = null;
});
