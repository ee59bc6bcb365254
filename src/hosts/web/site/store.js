// The player file in the browser: one value of IndexedDB, written in one transaction.
import {usesStore} from './params.js';
import {storeLoad, storePut} from './protocol.js';

// The largest player file the page takes in, stored or imported: a whole file of the
// program's is some 6 KB, and anything far larger is not one.
export const kFileLimit = 1024 * 1024;

let database = null;
function openDatabase() {
  if (!database) {
    database = new Promise((resolve, reject) => {
      if (!window.indexedDB) throw new Error('no IndexedDB');
      const request = indexedDB.open('noknok', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('files');
      request.onsuccess = () => {
        // a later page's upgrade is kept waiting by no connection of this one's
        request.result.onversionchange = () => {
          request.result.close();
          database = null;
        };
        resolve(request.result);
      };
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('blocked'));
    });
    database.catch(() => {
      database = null;
    });
  }
  return database;
}

// The bytes of a stored value: an ArrayBuffer, or a view by its own offset and length, within
// the limit; null for anything else (a value damaged, or written by something else).
function bytesOf(v) {
  if (v instanceof ArrayBuffer) return v.byteLength <= kFileLimit ? new Uint8Array(v) : null;
  if (ArrayBuffer.isView(v) && v.byteLength <= kFileLimit) {
    return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }
  return null;
}

// Calls done(length, bytes) with the stored file of that name, or done with storeLoad's
// none, unusable or damaged and no bytes.
export function loadStored(name, done) {
  openDatabase()
      .then((db) => {
        const request = db.transaction('files', 'readonly').objectStore('files').get(name);
        request.onsuccess = () => {
          const v = request.result;
          if (v === undefined) {
            done(storeLoad.none, null);
            return;
          }
          const bytes = bytesOf(v);
          if (bytes) done(bytes.length, bytes);
          else done(storeLoad.damaged, null);
        };
        request.onerror = () => done(storeLoad.unusable, null);
      })
      .catch(() => done(storeLoad.unusable, null));
}

// Stores the whole file as one value; calls done with a storePut status.
export function putStored(name, bytes, done) {
  const failed = (error) =>
      done(error && error.name === 'QuotaExceededError' ? storePut.overQuota : storePut.failed);
  openDatabase()
      .then((db) => {
        let transaction;
        try {
          transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
          transaction.objectStore('files').put(bytes, name);
        } catch (e) {
          failed(e);
          return;
        }
        transaction.oncomplete = () => done(storePut.done);
        transaction.onabort = () => failed(transaction.error);
      })
      .catch(failed);
}

// tapo.dat as the browser keeps it, for the page's own use: its bytes (none stored: empty);
// rejects with the message 'storage' or 'damaged'
export function readStored() {
  const read = (resolve, reject) => loadStored('tapo.dat', (status, bytes) => {
    if (status === storeLoad.unusable) reject(new Error('storage'));
    else if (status === storeLoad.damaged) reject(new Error('damaged'));
    else resolve(status < 0 ? new Uint8Array(0) : bytes);
  });
  return new Promise(read);
}

// whether there is a stored value, readable or not
export function storedExists() {
  const found = (status) => status >= 0 || status === storeLoad.damaged;
  return new Promise((resolve) => loadStored('tapo.dat', (status) => resolve(found(status))));
}

// rejects with the message 'quota' or 'storage'
export function writeStored(bytes) {
  return new Promise(
      (resolve, reject) => putStored(
          'tapo.dat', bytes,
          (status) => status === storePut.done ?
              resolve() :
              reject(new Error(status === storePut.overQuota ? 'quota' : 'storage'))));
}

// the player file kept through the browser's clean-ups, where the browser allows
if (usesStore && navigator.storage && navigator.storage.persist) {
  navigator.storage.persist().catch(() => {});
}

function textOf(v) {
  try {
    return new TextEncoder().encode(typeof v === 'string' ? v : JSON.stringify(v));
  } catch (e) {
    return null;
  }
}

// tapo.dat's stored value as bytes, whatever it is (a value that is no player file as
// its text), for the player to keep; null when there is none or it cannot be read
export function storedValueBytes() {
  return openDatabase()
      .then((db) => new Promise((resolve) => {
              const request =
                  db.transaction('files', 'readonly').objectStore('files').get('tapo.dat');
              request.onsuccess = () => {
                const v = request.result;
                if (v === undefined) resolve(null);
                else if (v instanceof ArrayBuffer || ArrayBuffer.isView(v))
                  resolve(bytesOf(v) || v);
                else if (v instanceof Blob) v.arrayBuffer().then((b) => resolve(new Uint8Array(b)));
                else resolve(textOf(v));
              };
              request.onerror = () => resolve(null);
            }))
      .catch(() => null);
}
