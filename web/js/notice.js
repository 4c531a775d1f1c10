// Messages to the user: short-lived confirmations, notes of errors and
// warnings that stay until dismissed, and standing banners. Every error the
// program sends arrives here as its own sentence.
import { h } from './dom.js';

let box;
const banners = new Map();
const SHOWN_MS = 4000;
const FADE_MS = 400;

function area() {
  if (!box) {
    box = document.getElementById('notices');
    if (!box) {
      box = h('div', { id: 'notices', 'aria-live': 'polite' });
      document.body.append(box);
    }
  }
  return box;
}

function fade(el) {
  if (!el.isConnected || el.classList.contains('fading')) return;
  el.classList.add('fading');
  setTimeout(() => el.remove(), FADE_MS);
}

const notes = () => [...area().querySelectorAll('.note')];

// notify shows a note. A confirmation ("info") fades after a few seconds and
// only the latest one stays; errors and warnings stay until dismissed, an
// error also until the next action succeeds, a warning of a folder until
// another folder opens.
export function notify(text, kind = 'info') {
  if (!text) return;
  const msg = String(text);
  const el = h('div', { class: `note ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, h('span', { class: 'msg' }, msg));
  if (kind !== 'info') {
    const x = h('button', { class: 'dismiss', title: 'Dismiss', 'aria-label': 'Dismiss' }, '×');
    x.addEventListener('click', () => el.remove());
    el.append(x);
  }
  for (const other of notes()) {
    const same = other.querySelector('.msg')?.textContent === msg;
    if (same || (kind === 'info' && other.classList.contains('info'))) other.remove();
  }
  area().append(el);
  for (let all = notes(); all.length > 4; all = notes()) all[0].remove();
  if (kind === 'info') setTimeout(() => fade(el), SHOWN_MS);
}

export function showError(err) {
  notify(err && err.message ? err.message : String(err), 'error');
}

// clearErrors lifts the error notes once something the user asked for worked.
export function clearErrors() {
  for (const el of notes()) if (el.classList.contains('error')) el.remove();
}

// clearFolderNotes lifts every standing note when another folder opens.
export function clearFolderNotes() {
  for (const el of notes()) if (!el.classList.contains('info')) el.remove();
}

// banner keeps a sentence on screen until it is lifted with the same id.
export function banner(id, text, kind = 'warn') {
  let el = banners.get(id);
  if (!text) {
    if (el) el.remove();
    banners.delete(id);
    return;
  }
  if (!el) {
    el = h('div', { class: `banner ${kind}`, role: 'alert', dataset: { banner: id } });
    banners.set(id, el);
    area().prepend(el);
  }
  el.className = `banner ${kind}`;
  el.textContent = text;
}
