// The board to look at: its five levels, this week and all time, the top 100, this
// browser's own games marked; and the sharing answer, changed here. Every text the board
// gives is put in the page as text.
import * as board from './board.js';
import {put} from './language.js';

const button = document.getElementById('board-button');
const dialog = document.getElementById('board');
const table = document.getElementById('board-rows');
const status = document.getElementById('board-status');
const shareButton = document.getElementById('board-share');
let level = 5;
let period = 'week';
let asking = 0;

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = String(text);
  if (className) td.className = className;
  row.appendChild(td);
}

function pressed() {
  for (const b of dialog.querySelectorAll('[data-level]')) {
    b.setAttribute('aria-pressed', Number(b.dataset.level) === level ? 'true' : 'false');
  }
  for (const b of dialog.querySelectorAll('[data-period]')) {
    b.setAttribute('aria-pressed', b.dataset.period === period ? 'true' : 'false');
  }
}

function showShare() {
  const a = board.currentShare();
  put(shareButton, a === true ? 'boardSharing' : 'boardNotSharing');
  shareButton.setAttribute('aria-pressed', a === true ? 'true' : 'false');
}

function isEntry(e) {
  return e && typeof e === 'object' && Number.isInteger(e.rank) && typeof e.name === 'string';
}

function fill(entries) {
  const mine = board.mine();
  const shown = entries.filter(isEntry);
  table.replaceChildren();
  for (const e of shown) {
    const row = document.createElement('tr');
    if (mine.has(e.id)) row.className = 'mine';
    cell(row, e.rank);
    cell(row, e.name, 'name');
    cell(row, e.hits);
    cell(row, e.strikes);
    cell(row, e.rate);
    cell(row, typeof e.when === 'string' ? e.when.slice(0, 10) : '');
    table.appendChild(row);
  }
  // entries none of which is of the board's shape are no empty board
  put(status, entries.length === 0 ? 'boardEmpty' : shown.length === 0 ? 'boardUnreadable' : null);
}

// a read that failed leaves no rows of the level or period shown before
function unreadable() {
  table.replaceChildren();
  put(status, 'boardUnreadable');
}

function load() {
  pressed();
  const n = ++asking;
  put(status, 'boardLoading');
  board.request(`board?level=${level}&period=${period}&limit=100`)
      .then((a) => (a.ok ? a.body : null))
      .then((body) => {
        if (n !== asking) return;
        if (!body || !Array.isArray(body.entries)) {
          unreadable();
          return;
        }
        fill(body.entries);
      })
      .catch(() => {
        if (n === asking) unreadable();
      });
}

dialog.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b) return;
  if (b.dataset.level) {
    level = Number(b.dataset.level);
    load();
  } else if (b.dataset.period) {
    period = b.dataset.period;
    load();
  }
});
shareButton.addEventListener('click', () => {
  board.setShareAnswer(board.currentShare() !== true);
  showShare();
});
button.addEventListener('click', () => {
  showShare();
  load();
  if (dialog.showModal) dialog.showModal();
});
board.whenThere(() => {
  button.hidden = false;
});
