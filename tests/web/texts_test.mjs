/* eslint-env node */
// The page's texts (site/texts.js): every key in both languages, of the same kind, each
// language's own; and every text of the page's markup (site/index.html) marked for the
// language switch.
//
//   node texts_test.mjs SITE_FOLDER
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';

// the arguments a text that is a function is shown with
const kSummary = {
  players: 2,
  strikes: 100,
  hits: 40
};
const kArguments = {
  couldNotStart: ['no memory'],
  stopped: ['abort'],
  saved: [6272],
  tooLarge: ['big.bin', 2000000, 1048576],
  unreadable: ['tapo.dat'],
  notPlayerFile: ['x.dat', 'badTotal', 2, 7],
  tooLongFile: [7000, 6272],
  badTotal: [2, 7],
  hitsOverStrikes: [2, 7],
  fileSummary: [2, 100, 40],
  replaceWhat: [kSummary, 'tapo.dat', 1280, { players: 0, strikes: 0, hits: 0 }],
  boardCounted: [5, 40, 3],
  shareQuestionAt: ['board.example'],
};

function check(failures, ok, what) {
  if (!ok) failures.push(what);
}

async function main() {
  const [site] = process.argv.slice(2);
  const { en, ja } = await import(pathToFileURL(join(site, 'texts.js')).href);
  const failures = [];
  const keys = new Set([...Object.keys(en), ...Object.keys(ja)]);
  for (const key of keys) {
    check(failures, key in en && key in ja, `${key}: not in both languages`);
    if (!(key in en && key in ja)) continue;
    check(
        failures, typeof en[key] === typeof ja[key],
        `${key}: a ${typeof en[key]} in English, ` +
            `a ${typeof ja[key]} in Japanese`);
    let shown = [en[key], ja[key]];
    if (typeof en[key] === 'function') {
      const args = kArguments[key];
      check(failures, args !== undefined, `${key}: no arguments to show it with in this test`);
      if (!args) continue;
      shown = [en[key](...args), ja[key](...args)];
    }
    for (const text of shown) {
      check(
          failures, typeof text === 'string' && text.length > 0 && !text.includes('undefined'),
          `${key}: ${JSON.stringify(text)}`);
    }
    // a text left as the other language's is one not translated
    check(failures, shown[0] !== shown[1], `${key}: the same text in both languages`);
  }
  // the other shapes of the texts that are functions
  check(
      failures, !/undefined/.test(en.boardCounted(1, 0, null) + ja.boardCounted(1, 0, null)),
      'boardCounted: a game kept for review');
  check(failures, en.fileSummary(0, 0, 0) !== ja.fileSummary(0, 0, 0), 'fileSummary: no players');
  for (const why of ['tooLongFile', 'badTotal', 'hitsOverStrikes']) {
    for (const table of [en, ja]) {
      check(
          failures, !table.notPlayerFile('x', why, 1, 2).includes('undefined'),
          `notPlayerFile: ${why}`);
    }
  }

  // The markup: a text filled in at the build is marked with its key, so that the switch
  // puts in the other language's: an element's text by data-text, its title by data-title,
  // its aria-label by data-label.
  const page = readFileSync(join(site, 'index.html'), 'utf8');
  const body = page.slice(page.indexOf('<body>'));
  for (const m of body.matchAll(/<([a-z0-9]+)\b([^<>]*)>\{\{(\w+):(\w+)\}\}</g)) {
    const [, tag, attributes, language, key] = m;
    if (key === 'help') continue;  // a section a language, shown by its lang
    check(
        failures, language === 'en' && attributes.includes(`data-text="${key}"`),
        `index.html: <${tag}> holds {{${language}:${key}}} with no data-text="${key}"`);
  }
  for (const [attribute, mark] of [['title', 'data-title'], ['aria-label', 'data-label']]) {
    for (const m of body.matchAll(
             new RegExp(`<[^<>]*\\b${attribute}="\\{\\{(\\w+):(\\w+)\\}\\}"[^<>]*>`, 'g'))) {
      check(
          failures, m[1] === 'en' && m[0].includes(`${mark}="${m[2]}"`),
          `index.html: ${attribute}="{{${m[1]}:${m[2]}}}" with no ${mark}="${m[2]}"`);
    }
  }
  for (const m of body.matchAll(/data-(?:text|title|label)="([^"]*)"/g)) {
    check(failures, m[1] in en && m[1] in ja, `index.html: ${m[0]} is no text of both languages`);
  }
  // the help's title, one a language, names its dialog
  for (const language of ['en', 'ja']) {
    check(
        failures, (language === 'en' ? en : ja).help.includes(`id="help-title-${language}"`),
        `help: no help-title-${language}`);
  }

  for (const f of failures) console.error(f);
  if (failures.length) process.exit(1);
}

main();
