// The page's language, English or Japanese: the first of the browser's languages that the
// page has, or the player's choice with the switch, kept across visits. Every text of the
// page's own goes in through put(), so that the switch changes it at once, messages and
// dialogs as well as the markup's. The game's picture and its texts are the program's and
// never change.
import {en, ja} from './texts.js';

const tables = new Map([['en', en], ['ja', ja]]);
const kChoiceKey = 'noknok language';
const root = document.documentElement;
const switchButton = document.getElementById('language');
// the texts put in, each element's own: { key, args, text }
const shown = new Map();

function keptChoice() {
  try {
    const kept = localStorage.getItem(kChoiceKey);
    return tables.has(kept) ? kept : null;
  } catch (e) {
    return null;  // no storage: nothing kept
  }
}

// the first of the browser's languages that the page has, English when it has none of them
function browserLanguage() {
  const languages = navigator.languages && navigator.languages.length ? navigator.languages :
                                                                        [navigator.language];
  for (const tag of languages) {
    const primary = String(tag).toLowerCase().split('-')[0];
    if (tables.has(primary)) return primary;
  }
  return 'en';
}

let language = keptChoice() || browserLanguage();

// The text of `key` in the page's language (a function's text with these arguments).
export function text(key, ...args) {
  const t = tables.get(language)[key];
  return typeof t === 'function' ? t(...args) : t;
}

// The element's text is `key`'s, now and after every switch (null: no text).
export function put(element, key, ...args) {
  if (key === null) {
    shown.delete(element);
    element.textContent = '';
    return;
  }
  const entry = { key, args, text: text(key, ...args) };
  shown.set(element, entry);
  // the markup holds the English texts already: the page's layout is left as it stands
  if (element.textContent !== entry.text) element.textContent = entry.text;
}

// The element's text is this one, whatever the language (a text from the program).
export function putAsIs(element, value) {
  shown.delete(element);
  element.textContent = value;
}

// the markup's texts: data-text is an element's text, data-title its title, data-label its
// aria-label
function showMarkup() {
  root.lang = language;
  for (const e of document.querySelectorAll('[data-title]')) {
    const title = text(e.dataset.title);
    if (e.title !== title) e.title = title;
  }
  for (const e of document.querySelectorAll('[data-label]')) {
    const label = text(e.dataset.label);
    if (e.getAttribute('aria-label') !== label) e.setAttribute('aria-label', label);
  }
  // the help is markup of its own, one section a language
  const help = document.getElementById('help');
  for (const section of help.querySelectorAll('section[lang]')) {
    section.hidden = section.lang !== language;
  }
  help.setAttribute('aria-labelledby', 'help-title-' + language);
  // the switch names the other language in that language
  switchButton.lang = language === 'ja' ? 'en' : 'ja';
}

export function setLanguage(to) {
  if (!tables.has(to) || to === language) return;
  language = to;
  try {
    localStorage.setItem(kChoiceKey, to);
  } catch (e) {
    // no storage: the choice holds for this visit
  }
  showMarkup();
  for (const [element, entry] of shown) {
    // a text put in another way since is left as it stands
    if (element.textContent !== entry.text) {
      shown.delete(element);
      continue;
    }
    entry.text = text(entry.key, ...entry.args);
    element.textContent = entry.text;
  }
}

for (const e of document.querySelectorAll('[data-text]')) put(e, e.dataset.text);
showMarkup();
switchButton.addEventListener('click', () => setLanguage(language === 'ja' ? 'en' : 'ja'));
