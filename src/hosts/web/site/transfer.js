// The player file in and out: Export saves it as a file; Import takes one in place of the
// browser's, under the lock, and starts a fresh run on it.
import {download} from './download.js';
import {fileAtTheEnd} from './ending.js';
import {say} from './message.js';
import {usesStore} from './params.js';
import * as run from './run.js';
import {kFileLimit, readStored, storedExists, writeStored} from './store.js';
import {acquireLock, askToTakeOver, takeRunLock} from './tablock.js';
import {both} from './texts.js';

const importFile = document.getElementById('import-file');
const replaceDialog = document.getElementById('replace');
const replaceText = document.getElementById('replace-text');
let importing = null;  // the bytes waiting for the player's answer

async function exportFile() {
  let bytes = null;
  try {
    if (usesStore) {
      if (await storedExists()) bytes = await readStored();
    } else {
      bytes = run.isRunning() ? run.file() : fileAtTheEnd();
    }
  } catch (e) {
    say(both(e.message === 'damaged' ? 'damagedFile' : 'storageUnreadable'));
    return;
  }
  if (!bytes) {
    say(both('noFileYet'));
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  download(url, 'tapo.dat');
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  say(both('saved', bytes.length));
}
document.getElementById('export').addEventListener('click', exportFile);

// The imported bytes become the stored file under the lock, with no run on them meanwhile,
// and a fresh run starts on them, as "Play again" does.
function replaceWith() {
  const bytes = importing;
  importing = null;
  if (!bytes) return;
  say(both('replacing'));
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
        say(both(e.message === 'quota' ? 'noRoom' : 'refused'));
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

document.getElementById('import').addEventListener('click', () => importFile.click());
importFile.addEventListener('change', async () => {
  const file = importFile.files[0];
  importFile.value = '';
  if (!file) return;
  if (file.size > kFileLimit) {
    say(both('tooLarge', file.name, file.size, kFileLimit));
    return;
  }
  try {
    importing = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    say(both('unreadable', file.name));
    return;
  }
  replaceText.textContent = both('replaceText', file.name, importing.length);
  if (replaceDialog.showModal) replaceDialog.showModal();
  else if (window.confirm(replaceText.textContent)) replaceWith();
});
replaceDialog.addEventListener('close', () => {
  if (replaceDialog.returnValue === 'yes') replaceWith();
  else importing = null;
});
