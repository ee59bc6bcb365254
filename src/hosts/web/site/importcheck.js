// What a player file can hold: the bytes the game itself could have written, checked before
// an import replaces the stored file, and the players and totals it holds.

const kRecordBytes = 128;
const kNameBytes = 20;
const kStrikesAt = 20;
const kHitsAt = 28;
// the last record the game uses: level 5, slot 9
const kLastRecord = 49;
export const kLongestFile = kLastRecord * kRecordBytes;

// the records the game uses, level 1–5 and slot 1–9: (level - 1) * 10 + slot
function* usedRecords() {
  for (let level = 1; level <= 5; ++level) {
    for (let slot = 1; slot <= 9; ++slot) yield { level, slot, n: (level - 1) * 10 + slot };
  }
}

// record n as the game reads it: what the file holds of it, zeros past the file's end
function recordOf(bytes, n) {
  const record = new Uint8Array(kRecordBytes);
  const at = (n - 1) * kRecordBytes;
  if (at < bytes.length) record.set(bytes.subarray(at, Math.min(bytes.length, at + kRecordBytes)));
  return record;
}

// A stored double as the game takes it: the nearest single, tiny values 0; null for one
// that fits no single (NaN, or too large), which the game fails on.
const kTooLarge = 2 ** 128 - 2 ** 103;  // halfway between the largest single and 2^128
function asTheGameReads(v) {
  if (Number.isNaN(v) || Math.abs(v) >= kTooLarge) return null;
  if (Math.abs(v) < 2 ** -126) return 0;
  return Math.fround(v);
}
const isTotal = (v) => v !== null && Number.isInteger(v) && v >= 0;

// A player file's verdict: { ok: true, players, strikes, hits } for a file the game could
// have written, else { ok: false, reason, level, slot } with reason 'tooLong', 'badTotal' or
// 'hitsOverStrikes'. Names are taken as they are.
export function checkPlayerFile(bytes) {
  if (bytes.length > kLongestFile) return { ok: false, reason: 'tooLong' };
  let players = 0;
  let strikes = 0;
  let hits = 0;
  for (const { level, slot, n } of usedRecords()) {
    if ((n - 1) * kRecordBytes >= bytes.length) break;
    const record = recordOf(bytes, n);
    const view = new DataView(record.buffer);
    const s = asTheGameReads(view.getFloat64(kStrikesAt, true));
    const h = asTheGameReads(view.getFloat64(kHitsAt, true));
    if (!isTotal(s) || !isTotal(h)) return { ok: false, reason: 'badTotal', level, slot };
    if (h > s) return { ok: false, reason: 'hitsOverStrikes', level, slot };
    const named = record.subarray(0, kNameBytes).some((b) => b !== 0 && b !== 0x20);
    if (named || s > 0) {
      ++players;
      strikes += s;
      hits += h;
    }
  }
  return { ok: true, players, strikes, hits };
}
