// The page's one line of messages to the player.
import {put, putAsIs} from './language.js';

const line = document.getElementById('message');

// the text of `key` in the page's language (texts.js), kept so across a switch
export function say(key, ...args) {
  put(line, key, ...args);
}
// a text that comes as it is (the program's own message)
export function sayAsIs(text) {
  putAsIs(line, text);
}
