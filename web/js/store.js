// What this tab knows of its library: the photos in their order, the pile
// counts, the pile on screen, the photo under the cursor and the selection.
// Screens listen for the parts they draw.
import { sortOrder, flag } from './prefs.js';

export const PILES = [
  { folder: '', key: 'original', label: 'Originals' },
  { folder: 'Good', key: 'good', label: 'Good' },
  { folder: 'Bad', key: 'bad', label: 'OK' },
  { folder: 'Delete', key: 'delete', label: 'Delete' },
  { folder: 'Public', key: 'public', label: 'Public' },
];

// The piles the bar shows: the Public pile only while bd.showPublic is on
// (or while it is the pile on screen).
export function shownPiles() {
  return PILES.filter((p) => p.folder !== 'Public' || flag('bd.showPublic') || store.pile === 'Public');
}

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

// The stem without its rating and votes run (IMG_1__3__ann2 → IMG_1).
export function baseOf(stem) {
  return stem.replace(/(__[a-z]{0,12}\d+)+$/, '') || stem;
}

const isDigit = (c) => c >= 48 && c <= 57;

// naturalCompare orders lower-cased names with digit runs by their value
// (IMG_2 before IMG_10, x9 before xa), as the program lists folders.
export function naturalCompare(a, b) {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(j);
    if (!isDigit(x) || !isDigit(y)) {
      if (x !== y) return a.codePointAt(i) < b.codePointAt(j) ? -1 : 1;
      i++;
      j++;
      continue;
    }
    let ie = i;
    let je = j;
    while (ie < a.length && isDigit(a.charCodeAt(ie))) ie++;
    while (je < b.length && isDigit(b.charCodeAt(je))) je++;
    let is = i;
    let js = j;
    while (is < ie && a.charCodeAt(is) === 48) is++;
    while (js < je && b.charCodeAt(js) === 48) js++;
    if (ie - is !== je - js) return ie - is < je - js ? -1 : 1;
    for (let k = 0; k < ie - is; k++) {
      const d = a.charCodeAt(is + k) - b.charCodeAt(js + k);
      if (d) return d < 0 ? -1 : 1;
    }
    i = ie;
    j = je;
  }
  const left = (a.length - i) - (b.length - j);
  return left < 0 ? -1 : left > 0 ? 1 : 0;
}

const byBytes = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// takenAt is the capture time photos are ordered by: the camera's reading
// (t) on the corrected clock (ct, sent when a clock correction applies).
export function takenAt(it) {
  const t = typeof it.ct === 'number' ? it.ct : it.t;
  return t > 0 ? t : 0;
}

// takenText is the capture time as shown: the reading's text (ts), or the
// corrected time written the same way, with as many digits after the seconds.
export function takenText(it) {
  if (!it.ts || typeof it.ct !== 'number') return it.ts || '';
  const when = new Date(it.ct);
  // A time the four-digit form cannot write keeps the camera's reading.
  if (Number.isNaN(when.getTime()) || when.getUTCFullYear() < 0 || when.getUTCFullYear() > 9999) return it.ts;
  const iso = when.toISOString();
  const dot = it.ts.indexOf('.');
  const frac = dot < 0 ? '' : `.${iso.slice(20, 23).slice(0, it.ts.length - dot - 1)}`;
  return `${iso.slice(0, 10)} ${iso.slice(11, 19)}${frac}`;
}

// sortKey holds what the order looks at, worked out once per photo.
function sortKey(it) {
  const base = baseOf(it.stem);
  return { t: takenAt(it), base, low: base.toLowerCase(), folder: it.folder || '', stem: it.stem, root: it.root || 0 };
}

function byName(a, b) {
  return naturalCompare(a.low, b.low) || byBytes(a.base, b.base) || byBytes(a.folder, b.folder)
    || byBytes(a.stem, b.stem) || a.root - b.root;
}

// The orders of bd.sort: by capture time (oldest or newest first), then by
// name for equal times; photos without a capture time follow, by name.
const ORDERS = {
  time: (a, b) => (a.t && b.t ? a.t - b.t : b.t - a.t) || byName(a, b),
  newest: (a, b) => (a.t && b.t ? b.t - a.t : b.t - a.t) || byName(a, b),
  name: byName,
};

export function sortItems(items, order) {
  const cmp = ORDERS[order] || ORDERS.time;
  const keyed = items.map((it) => [sortKey(it), it]);
  keyed.sort((x, y) => cmp(x[0], y[0]));
  return keyed.map((x) => x[1]);
}

const sameSortKey = (a, b) => a.stem === b.stem || (baseOf(a.stem) === baseOf(b.stem) && takenAt(a) === takenAt(b));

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
  // A saved filter whose photos lie in several piles is shown as one list
  // in place of the pile: { name, keys }, keys those of its photos.
  filter: null,
  view: [],
  cursor: 0,
  selected: new Set(),
  anchor: -1,
  // Whether the photo under the cursor was chosen by the user (clicked or
  // stepped to) since the selection was last cleared.
  chosen: false,
  mode: 'grid',
  order: sortOrder(),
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
    this.items = sortItems(Array.isArray(st.items) ? st.items : [], this.order);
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
    this.view = this.items.filter((it) => this.inView(it));
    let at = -1;
    if (keep) {
      const k = keyOf(keep);
      at = this.view.findIndex((it) => keyOf(it) === k);
    }
    this.cursor = at >= 0 ? at : Math.min(pos, Math.max(0, this.view.length - 1));
    this.emit('items');
    this.emit('cursor');
  },

  // setOrder puts the photos in another order, keeping the one in view.
  setOrder(order) {
    if (order === this.order) return;
    this.order = order;
    const keep = this.current();
    this.items = sortItems(this.items, order);
    this.refilter(keep);
  },

  // inView tells whether a photo belongs in the list on screen.
  inView(it) {
    if (this.filter) return this.filter.keys.has(keyOf(it));
    return (it.folder || '') === this.pile;
  },

  // showFilter puts the photos of a saved filter on screen, every one of
  // them selected, whatever their piles.
  showFilter(name, keys) {
    this.filter = { name, keys: new Set(keys) };
    this.anchor = -1;
    this.cursor = 0;
    this.refilter(null);
    this.selected.clear();
    for (const it of this.view) this.selected.add(keyOf(it));
    this.emit('pile');
    this.emit('selection');
  },

  setPile(folder) {
    if (folder === this.pile && !this.filter) return;
    this.filter = null;
    this.pile = folder;
    this.selected.clear();
    this.anchor = -1;
    this.chosen = false;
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
    return this.replaceMany([[oldRef, item]]) > 0;
  },

  // replaceMany does the same for a list of [old ref, item] pairs in one
  // pass; it returns how many old photos it found.
  replaceMany(pairs) {
    const at = new Map();
    this.items.forEach((it, i) => at.set(keyOf(it), i));
    const keep = this.current();
    const keepKey = keep && keyOf(keep);
    let follow = keep;
    let found = 0;
    let resort = false;
    for (const [oldRef, item] of pairs) {
      const k = keyOf(oldRef);
      const i = at.get(k);
      if (i === undefined) continue;
      found++;
      if (item) {
        if (!sameSortKey(this.items[i], item)) resort = true;
        this.items[i] = item;
      }
      // A filter's photo stays in its list when a rating renames it or it
      // moves to a pile the filter looks at.
      if (this.filter && this.filter.keys.delete(k) && item && ['', 'Good', 'Public'].includes(item.folder || '')) {
        this.filter.keys.add(keyOf(item));
      }
      // A selected photo that leaves the list on screen leaves the selection:
      // what is selected is always on screen.
      if (this.selected.delete(k) && item && this.inView(item)) this.selected.add(keyOf(item));
      // The cursor follows a photo that stays in the pile (a new rating
      // renames it) and moves on to the next one when it leaves the pile.
      if (keepKey === k && item) follow = this.inView(item) ? item : null;
    }
    if (!found) return 0;
    if (resort) this.items = sortItems(this.items, this.order);
    this.refilter(follow);
    this.emit('selection');
    return found;
  },

  setCounts(c) {
    if (c) this.counts = c;
    this.emit('counts');
  },

  // The selection: keys of the chosen photos of this pile (or filter).
  select(i, how) {
    const it = this.view[i];
    if (!it) return;
    const k = keyOf(it);
    if (how === 'toggle') {
      // As in a file manager, the photo the user clicked or stepped to is
      // the first of the selection that Ctrl+click starts.
      const first = this.current();
      if (!this.selected.size && this.chosen && first && keyOf(first) !== k) this.selected.add(keyOf(first));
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
      this.chosen = true;
    }
    this.emit('selection');
  },

  selectAll() {
    for (const it of this.view) this.selected.add(keyOf(it));
    this.emit('selection');
  },

  clearSelection() {
    this.chosen = false;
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
