// The page's start: the lock on the player file is asked for first (tablock.js), the page
// sets itself up, and the program's glue is inserted once Module is ready for it; the run
// begins once the program is. The page's head began the program's compilation and the
// glyphs' download (index.html).
import './tablock.js';
import './help.js';
import './keypad.js';
import './keys.js';
import './transfer.js';
import './ended.js';
import './pause.js';
import './boardview.js';

import * as board from './board.js';
import {bridgeFor} from './bridge.js';
import * as clock from './clock.js';
import {whenEnded} from './ending.js';
import {say} from './message.js';
import {keepForOffline} from './offline.js';
import {keysGiven, programArguments, usesStore} from './params.js';
import {layout, requestFrame, whenFirstFrame} from './picture.js';
import * as run from './run.js';
import {showLine} from './submissions.js';

const kGlue = './noknok.js';
const kProgram = './noknok.wasm';
const early = window.Module || {};

// Should the head's compilation have failed (a server that does not call the program
// application/wasm, say), the program is compiled from its bytes here.
function compileFromBytes() {
  return fetch(kProgram, { credentials: 'same-origin' })
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('HTTP ' + r.status))))
      .then((bytes) => WebAssembly.compile(bytes));
}
const program =
    (early.noknokProgram || Promise.reject(new Error('no streaming'))).catch(compileFromBytes);

window.noknokPage = bridgeFor(early.noknokGlyphs || Promise.resolve(null));
clock.whenResumed(requestFrame);
whenFirstFrame(keepForOffline);
whenEnded(keepForOffline);

let ready = null;
const runtimeReady = new Promise((resolve) => {
  ready = resolve;
});
window.Module = {
  noInitialRun: true,
  instantiateWasm: (imports, receive) => {
    program.then((module) => WebAssembly.instantiate(module, imports))
        .then((instance) => receive(instance))
        .catch((e) => say('couldNotStart', e.message));
    return {};
  },
  onRuntimeInitialized: () => {
    performance.mark('noknok-start');
    ready();
  },
  print: (s) => console.log(s),
  printErr: (s) => console.warn(s),
  onAbort: (what) => {
    say('stopped', what);
    run.aborted();
  },
};
layout();
if (keysGiven && usesStore) say('keysCopy');
runtimeReady
    .then(
        () => board.runArguments(
            programArguments, (why) => showLine(why === 'late' ? 'boardLate' : 'boardNoChallenge')))
    .then((args) => run.begin(args));

const glue = document.createElement('script');
glue.src = kGlue;
glue.async = true;
document.body.appendChild(glue);
