// The capture-facts panel of the loupe: the program's own rows for the file
// in view, and the photo's files.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { flag, onPref, setPref } from './prefs.js';

let panel, body;
let open = flag('bd.info');
let want = '';
const cache = new Map();

export function exifOpen() {
  return open;
}

export function mountExif(root) {
  body = h('div', { class: 'exif-body' });
  panel = h('aside', { class: 'exif', hidden: !open, 'aria-label': 'Capture facts' },
    h('h3', null, 'Capture facts'), body);
  root.append(panel);
  onPref('bd.info', (v) => {
    if ((v === '1') !== open) toggleExif();
  });
}

let current = null;

export function toggleExif() {
  open = !open;
  setPref('bd.info', open ? '1' : '0');
  panel.hidden = !open;
  document.querySelector('[data-tool="info"]')?.classList.toggle('on', open);
  if (open) showExif(current);
}

function row(label, value) {
  return h('div', { class: 'exif-row' }, h('dt', null, label), h('dd', null, value));
}

export async function showExif(it) {
  current = it;
  document.querySelector('[data-tool="info"]')?.classList.toggle('on', open);
  if (!open || !panel) return;
  if (!it) {
    clear(body);
    return;
  }
  const q = new URLSearchParams({ f: it.file });
  if (it.folder) q.set('d', it.folder);
  if (it.root) q.set('r', String(it.root));
  const url = `/api/exif?${q}`;
  const key = `${url}|${it.v || 0}|${it.ct ?? ''}`;
  want = key;
  const files = h('div', { class: 'exif-files' }, h('h4', null, 'Files'), ...(it.files || [it.file]).map((f) => h('div', { class: 'exif-file' }, f)));
  let fields = cache.get(key);
  if (!fields) {
    clear(body).append(h('p', { class: 'muted' }, 'Reading…'), files);
    try {
      const reply = await api(url);
      fields = (reply && reply.fields) || [];
      cache.set(key, fields);
      if (cache.size > 200) cache.delete(cache.keys().next().value);
    } catch (err) {
      if (want === key) clear(body).append(h('p', { class: 'exif-error' }, err.message), files);
      return;
    }
  }
  if (want !== key) return;
  const dl = h('dl', null, ...fields.map((f) => row(f.label, f.value)));
  clear(body).append(fields.length ? dl : h('p', { class: 'muted' }, 'No capture facts in this file.'), files);
}
