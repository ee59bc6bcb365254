// The page's start: the lock on the player file is asked for first (tablock.js), the page
// sets itself up, and the run begins once the program's runtime has started. The page's
// head began the program's compilation, the glyphs' download and the glue, whose Module it
// set (index.html).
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

const early = window.Module;
// why a run with a board is not ranked, as the page says it
const kUnrankedLines = {
  late: 'boardLate',
  refused: 'boardNoChallenge',
  blocked: 'boardBlocked'
};

window.noknokPage = bridgeFor(early.noknokGlyphs || Promise.resolve(null));
clock.whenResumed(requestFrame);
whenFirstFrame(keepForOffline);
whenEnded(keepForOffline);
whenFirstFrame(board.pageIsUp);
whenEnded(board.pageIsUp);

// read by the glue when the program aborts
early.onAbort = (what) => {
  say('stopped', what);
  run.aborted();
};
layout();
if (keysGiven && usesStore) say('keysCopy');
early.noknokStarted
    .then(
        () => board.runArguments(programArguments, (why) => showLine(kUnrankedLines[why])),
        (e) => {
          say('couldNotStart', e.message);
          return null;
        })
    .then((args) => {
      if (args) run.begin(args);
    });
