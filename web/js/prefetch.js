// Tells the program which renditions the loupe will want next, so that they
// are rendered into its cache ahead of the user: thumbnails and previews of
// the neighbours, full pictures of the next few, the photo on screen marked.
import { api } from './api.js';
import { store, kindOf } from './store.js';
import { flag } from './prefs.js';

let last = '';

function req(it, s, now) {
  const r = { f: it.file || '', r: it.root || 0, d: it.folder || '', s };
  if (now) r.now = true;
  return r;
}

export function prefetchAround() {
  const view = store.view;
  const at = store.cursor;
  const items = [];
  const cur = view[at];
  if (cur && kindOf(cur) === 'photo') {
    items.push(req(cur, flag('bd.orig') ? 'full' : 'preview', true));
    if (cur.isRaw) items.push(req(cur, 'devfull', true));
  }
  for (const d of [1, -1, 2, -2, 3, -3, 4, 5]) {
    const it = view[at + d];
    if (!it || kindOf(it) !== 'photo') continue;
    items.push(req(it, 'thumb'), req(it, 'preview'));
    if (d > 0 && d <= 2) items.push(req(it, 'full'));
  }
  const body = JSON.stringify({ items });
  if (body === last) return;
  last = body;
  api('/api/prefetch', { method: 'POST', body: { items } }).catch(() => {});
}
