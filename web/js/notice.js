// Messages to the user: short-lived notes and standing banners. Every error
// the program sends arrives here as its own sentence.
import { h } from './dom.js';

let box;
const banners = new Map();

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

// notify shows a note for a few seconds; errors stay longer.
export function notify(text, kind = 'info') {
  if (!text) return;
  const msg = String(text);
  const el = h('div', { class: `note ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, msg);
  area().append(el);
  // Only the latest confirmation stays; a repeated sentence replaces the older one.
  for (const other of area().querySelectorAll('.note')) {
    if (other !== el && (other.textContent === msg || (kind === 'info' && other.classList.contains('info')))) other.remove();
  }
  while (area().querySelectorAll('.note').length > 4) area().querySelector('.note').remove();
  setTimeout(() => el.remove(), kind === 'error' ? 9000 : 4000);
}

export function showError(err) {
  notify(err && err.message ? err.message : String(err), 'error');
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
