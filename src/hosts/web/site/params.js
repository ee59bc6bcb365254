// What the page's address asks of the page itself; the program reads the same parameters
// as its command line.
const query = new URLSearchParams(location.search);

// the address's query as it stands, which the program decodes itself: a NUL in the keys is
// a key of the script, and the scale is read by the program's own rule
export const programArguments = [location.search];

// a run on the browser's stored player file, rather than one the address brings
export const usesStore = !query.has('file');
