/* eslint-env node */
// The page's fit (site/fit.js) against the table the program's fit passes too.
//
//   node fit_cases_test.mjs FIT_JS CASES
import {readFileSync} from 'node:fs';
import {pathToFileURL} from 'node:url';

async function main() {
  const [fitModule, casesFile] = process.argv.slice(2);
  const { fitPicture } = await import(pathToFileURL(fitModule).href);
  let failures = 0;
  let cases = 0;
  for (const line of readFileSync(casesFile, 'utf8').split('\n')) {
    if (!line.trim() || line.startsWith('#')) continue;
    const [width, height, aspect, whole, shownWidth, shownHeight] =
        line.trim().split(/\s+/).map(Number);
    const fit = fitPicture(width, height, aspect === 1, 0);
    const got = [
      fit.whole ? fit.factor : 0,
      Math.round(640 * fit.factor),
      Math.round((aspect ? 480 : 400) * fit.factor),
    ];
    ++cases;
    if (got.join() !== [whole, shownWidth, shownHeight].join()) {
      console.error(
          `${width} × ${height}${aspect ? ' 4:3' : ''}: ${got.join(' ')}, not ` +
          `${whole} ${shownWidth} ${shownHeight}`);
      ++failures;
    }
  }
  if (!cases) {
    console.error(`no cases in ${casesFile}`);
    process.exit(1);
  }
  console.log(`${cases - failures} of ${cases} cases as the table has them`);
  process.exit(failures ? 1 : 0);
}

main();
