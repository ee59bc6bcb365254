// The page's bridge: what the program's side (page_bridge.js, linked into the glue) calls,
// as window.noknokPage. Each entry is the module's own function.
import * as clock from './clock.js';
import {finishDump, runEnded} from './ending.js';
import {textEntryAt} from './entry.js';
import {say} from './message.js';
import {requestFrame, saveScreenshot, setPicture, showFrame, toggleFullscreen} from './picture.js';
import {storeLoad as loaded} from './protocol.js';
import * as run from './run.js';
import {beep, setMuted} from './sound.js';
import {resultsWritten} from './submissions.js';
import {storeLoad, storePut} from './tablock.js';

// the run's read of the stored file; a value that is no player file, which the run ends on
// with its read failure, is left for the player to replace or clear
function storeLoadSaying(name, done) {
  storeLoad(name, (status, bytes) => {
    if (status === loaded.damaged) say('damagedFile');
    done(status, bytes);
  });
}

// The page's bridge for a program whose glyphs come from `glyphs` (a promise of bytes or
// null).
export function bridgeFor(glyphs) {
  return {
    clock: clock.now,
    sleepUntil: clock.sleepUntil,
    waitEvents: clock.waitEvents,
    yieldOnce: clock.yieldOnce,
    requestFrame,
    showFrame,
    saveScreenshot,
    toggleFullscreen,
    setPicture,
    textEntry: textEntryAt,
    beep,
    setMuted,
    glyphs,
    storeLoad: storeLoadSaying,
    storePut,
    finishDump,
    runEnded,
    textLayer: run.textLayer,
    resultsWritten,
  };
}
