// Writes the page's site: the page's modules as one, from start.js (the browser then fetches
// and compiles one file rather than finding each module through the one before); every file
// but index.html, sw.js, the manifest and the fonts' notice under a name that holds a hash of
// its content, the references between them rewritten to those names, index.html filled from
// its template (texts.js's texts, the modules to preload), sw.js given the list of files it
// keeps, and whatever else the folder held (files a rebuild superseded) removed.
//
//   node build_site.mjs --out DIR [--esbuild PROGRAM] FILE...
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {basename, join} from 'node:path';
import {pathToFileURL} from 'node:url';

// the names a player, a browser or the worker's own updates look up as they stand
const kKeptNames = new Set(['index.html', 'sw.js', 'manifest.webmanifest', 'fonts-copyright.txt']);
const kTextKinds = ['.js', '.html', '.css', '.webmanifest'];
// the program's glue: a classic script, not one of the page's modules
const kGlue = 'noknok.js';

function fail(message) {
  console.error('build_site: ' + message);
  process.exit(1);
}

async function main() {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    if (at < 0) return fallback;
    if (at + 1 >= args.length) fail(`${name} needs a value`);
    return args.splice(at, 2)[1];
  };
  const out = option('--out', null);
  const esbuild = option('--esbuild', 'esbuild');
  if (out === null) fail('usage: build_site.mjs --out DIR [--esbuild PROGRAM] FILE...');
  const inputs = args;

  const files = new Map();  // name → { path, bytes }
  for (const path of inputs) {
    const name = basename(path);
    if (files.has(name)) fail(`two files named ${name}`);
    files.set(name, { path, bytes: readFileSync(path) });
  }
  for (const name of ['index.html', 'sw.js', 'texts.js', 'start.js']) {
    if (!files.has(name)) fail(`no ${name} among the files`);
  }
  const texts = await import(pathToFileURL(files.get('texts.js').path).href);

  // the page's modules, start.js and all it imports, become start.js alone, in the order the
  // browser would evaluate them; every module must be among the files
  const isModule = (name) => name.endsWith('.js') && name !== kGlue && name !== 'sw.js';
  let bundled;
  try {
    bundled = execFileSync(
        esbuild,
        [
          files.get('start.js').path, '--bundle', '--format=esm', '--charset=utf8',
          '--log-level=error'
        ],
        { maxBuffer: 1 << 26 });
  } catch (e) {
    fail(`the page's modules could not be put together (${esbuild}): ${e.message}`);
  }
  for (const name of [...files.keys()]) {
    if (isModule(name) && name !== 'start.js') files.delete(name);
  }
  files.set('start.js', { path: files.get('start.js').path, bytes: bundled });

  const isText = (name) => kTextKinds.some((kind) => name.endsWith(kind));
  const escaped = (s) => s.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  const reference = (name) => new RegExp(`(['"])(\\./)?${name.replace(/[.]/g, '\\.')}\\1`, 'g');

  // the site's files that a text file names
  function referencesOf(name) {
    if (!isText(name)) return [];
    const text = files.get(name).bytes.toString('utf8');
    return [...files.keys()].filter((other) => other !== name && reference(other).test(text));
  }

  const finalName = new Map();  // name → the name it is served under
  const content = new Map();    // name → its bytes as served

  function rewrite(text, names) {
    for (const other of names) {
      text = text.replace(
          reference(other), (_, quote, dot) => quote + (dot || '') + finalName.get(other) + quote);
    }
    return text;
  }

  // A file's name follows from its content, and its content from the names it refers to:
  // the files are named from the leaves up.
  const naming = new Set();
  function hashName(file) {
    if (finalName.has(file)) return;
    if (naming.has(file)) fail(`${file} refers to itself through others: no name can be hashed`);
    naming.add(file);
    const refs = referencesOf(file).filter((r) => !kKeptNames.has(r));
    refs.forEach(hashName);
    let bytes = files.get(file).bytes;
    if (refs.length) bytes = Buffer.from(rewrite(bytes.toString('utf8'), refs), 'utf8');
    content.set(file, bytes);
    if (kKeptNames.has(file)) {
      finalName.set(file, file);
    } else {
      const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 12);
      const dot = file.lastIndexOf('.');
      finalName.set(file, `${file.slice(0, dot)}.${hash}${file.slice(dot)}`);
    }
    naming.delete(file);
  }
  for (const file of files.keys()) {
    if (file !== 'index.html' && file !== 'sw.js') hashName(file);
  }

  // index.html: the texts, every module preloaded, the names
  const { en, ja } = texts;
  const modules = [...files.keys()].filter(isModule);
  let page = files.get('index.html').bytes.toString('utf8');
  page = page.replace(
      '/* {{modulepreload}} */', modules.sort().map((m) => `'${finalName.get(m)}'`).join(', '));
  page = page.replace(/\{\{(en|ja|both):(\w+)\}\}/g, (_, language, key) => {
    const english = en[key];
    const japanese = ja[key];
    const wanted = { en: english, ja: japanese, both: japanese && `${english} / ${japanese}` };
    if (typeof wanted[language] !== 'string') fail(`index.html asks for ${language}:${key}`);
    // the help is the page's own markup; every other text goes in as text
    return key === 'help' ? wanted[language] : escaped(wanted[language]);
  });
  if (/\{\{/.test(page)) fail('index.html holds a {{...}} that was not filled');
  content.set('index.html', Buffer.from(rewrite(page, referencesOf('index.html')), 'utf8'));
  finalName.set('index.html', 'index.html');

  // sw.js: the files it keeps, the page and everything it loads
  const kept = ['./', ...[...finalName.values()].filter((f) => f !== 'index.html').sort()];
  let worker = files.get('sw.js').bytes.toString('utf8');
  if (!worker.includes('/* {{files}} */')) fail('sw.js has no place for its files');
  worker = worker.replace('/* {{files}} */', kept.map((f) => `'${f}'`).join(', '));
  content.set('sw.js', Buffer.from(worker, 'utf8'));
  finalName.set('sw.js', 'sw.js');

  // the folder as the site is now: unchanged files left alone, superseded ones removed
  mkdirSync(out, { recursive: true });
  const served = new Set();
  for (const [file, bytes] of content) {
    const at = join(out, finalName.get(file));
    served.add(finalName.get(file));
    if (!existsSync(at) || !readFileSync(at).equals(bytes)) writeFileSync(at, bytes);
  }
  for (const old of readdirSync(out)) {
    if (!served.has(old)) rmSync(join(out, old), { recursive: true, force: true });
  }
}

main();
