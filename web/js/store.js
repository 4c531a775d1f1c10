// What this tab knows of its library: the photos, the pile counts, the pile
// on screen, the photo under the cursor and the selection. Screens listen for
// the parts they draw.

export const PILES = [
  { folder: '', key: 'original', label: 'Originals' },
  { folder: 'Good', key: 'good', label: 'Good' },
  { folder: 'Bad', key: 'bad', label: 'OK' },
  { folder: 'Delete', key: 'delete', label: 'Delete' },
  { folder: 'Public', key: 'public', label: 'Public' },
];

const VIDEO = new Set(['mov', 'mp4', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', '3gp', 'webm']);
const DOC = new Set(['pdf']);

export function extOf(name) {
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i + 1).toLowerCase();
}

// kindOf says how a photo is drawn: "video", "doc" or "photo".
export function kindOf(item) {
  if (item.video) return 'video';
  if (item.doc) return 'doc';
  const ext = extOf(item.file || '');
  if (VIDEO.has(ext)) return 'video';
  if (DOC.has(ext)) return 'doc';
  return 'photo';
}

export const keyOf = (it) => `${it.folder || ''}/${it.stem}`;

const listeners = new Map();

export const store = {
  loaded: false,
  items: [],
  counts: {},
  dirs: [],
  opts: {},
  raw: '',
  scanMs: 0,
  warnings: [],
  profile: '',
  sessions: 0,
  sync: null,
  eventInputs: null,
  middle: 'OK',
  pile: '',
  view: [],
  cursor: 0,
  selected: new Set(),
  anchor: -1,
  mode: 'grid',
  error: '',

  on(topic, fn) {
    if (!listeners.has(topic)) listeners.set(topic, new Set());
    listeners.get(topic).add(fn);
  },

  emit(topic, arg) {
    for (const fn of listeners.get(topic) || []) fn(arg);
  },

  pileLabel(folder) {
    if (folder === 'Bad') return this.middle;
    return (PILES.find((p) => p.folder === folder) || PILES[0]).label;
  },

  count(folder) {
    const p = PILES.find((x) => x.folder === folder);
    return (p && this.counts[p.key]) || 0;
  },

  current() {
    return this.view[this.cursor] || null;
  },

  // setState takes a state reply whole; the cursor stays on the same photo
  // when it is still there.
  setState(st) {
    const keep = this.current();
    this.loaded = true;
    this.error = '';
    this.items = Array.isArray(st.items) ? st.items : [];
    this.counts = st.counts || {};
    this.dirs = st.dirs || [];
    this.opts = st.opts || {};
    this.raw = st.raw || this.raw;
    this.scanMs = st.scanMs || 0;
    this.warnings = st.warnings || [];
    this.profile = st.profile || '';
    this.sessions = st.sessions || 0;
    this.sync = st.sync || null;
    this.eventInputs = st.eventInputs || null;
    const still = new Set(this.items.map(keyOf));
    for (const k of [...this.selected]) if (!still.has(k)) this.selected.delete(k);
    this.refilter(keep);
    this.emit('counts');
    this.emit('status');
  },

  // refilter rebuilds the pile's list, keeping the cursor on keep (a photo)
  // or on the same position when keep has left the pile.
  refilter(keep) {
    const pos = this.cursor;
    this.view = this.items.filter((it) => (it.folder || '') === this.pile);
    let at = -1;
    if (keep) {
      const k = keyOf(keep);
      at = this.view.findIndex((it) => keyOf(it) === k);
    }
    this.cursor = at >= 0 ? at : Math.min(pos, Math.max(0, this.view.length - 1));
    this.emit('items');
    this.emit('cursor');
  },

  setPile(folder) {
    if (folder === this.pile) return;
    this.pile = folder;
    this.selected.clear();
    this.anchor = -1;
    this.cursor = 0;
    this.refilter(null);
    this.emit('pile');
    this.emit('selection');
  },

  setCursor(i) {
    if (!this.view.length) return;
    const c = Math.max(0, Math.min(this.view.length - 1, i));
    if (c === this.cursor) return;
    this.cursor = c;
    this.emit('cursor');
  },

  // replace puts a changed photo in the place of its old self (found by its
  // old pile and stem); false when the old one is not in the list.
  replace(oldRef, item) {
    const k = keyOf(oldRef);
    const i = this.items.findIndex((it) => keyOf(it) === k);
    if (i < 0) return false;
    const keep = this.current();
    const keepKey = keep && keyOf(keep);
    if (item) this.items[i] = item;
    if (this.selected.delete(k) && item) this.selected.add(keyOf(item));
    // The cursor follows a photo that stays in the pile (a new rating renames
    // it) and moves on to the next one when it leaves the pile.
    let follow = keep;
    if (keepKey === k && item) follow = (item.folder || '') === this.pile ? item : null;
    this.refilter(follow);
    this.emit('selection');
    return true;
  },

  setCounts(c) {
    if (c) this.counts = c;
    this.emit('counts');
  },

  // The selection: keys of the chosen photos of this pile.
  select(i, how) {
    const it = this.view[i];
    if (!it) return;
    const k = keyOf(it);
    if (how === 'toggle') {
      if (this.selected.has(k)) this.selected.delete(k);
      else this.selected.add(k);
      this.anchor = i;
    } else if (how === 'range') {
      const from = this.anchor >= 0 ? this.anchor : this.cursor;
      const [a, b] = from < i ? [from, i] : [i, from];
      for (let j = a; j <= b; j++) this.selected.add(keyOf(this.view[j]));
    } else {
      this.selected.clear();
      this.anchor = i;
    }
    this.emit('selection');
  },

  selectAll() {
    for (const it of this.view) this.selected.add(keyOf(it));
    this.emit('selection');
  },

  clearSelection() {
    if (!this.selected.size) return false;
    this.selected.clear();
    this.anchor = -1;
    this.emit('selection');
    return true;
  },

  selectedItems() {
    return this.view.filter((it) => this.selected.has(keyOf(it)));
  },

  setMode(m) {
    if (m === this.mode) return;
    this.mode = m;
    this.emit('mode');
  },
};
