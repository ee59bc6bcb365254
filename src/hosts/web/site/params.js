// What the page's address asks of the page itself; the program reads the same parameters
// as its command line.
const query = new URLSearchParams(location.search);

// the parameters in their order, as the program takes them: names and values in turn
export const programArguments = [];
for (const [name, value] of query) programArguments.push(name, value);

// a run on the browser's stored player file, rather than one the address brings
export const usesStore = !query.has('file');

// the 640 × 400 picture shown as 4:3
export const aspect = ['', '1'].includes(query.get('aspect'));

// a whole factor the player asked for, else 0
export const forcedScale =
    /^[1-8]$/.test(query.get('scale') || '') ? Number(query.get('scale')) : 0;
