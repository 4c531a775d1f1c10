// The grid: one pile's photos as thumbnails with rating, votes and tags.
// Only the rows on screen (and one beyond each edge) exist as elements; they
// are reused while scrolling, so ten thousand photos scroll like ten.
import { imgURL } from './api.js';
import { h, clear, plural } from './dom.js';
import { store, keyOf, kindOf, extOf, baseOf } from './store.js';
import { flag, onPref } from './prefs.js';
import { sameMoment } from './clocks.js';
import { editOf, editedSize, frame as frameEdit } from './edit.js';
import { icon, stars as drawStars } from './icons.js';

const GAP = 10;
const PAD = 14;
const CAPTION = 44;
const MIN_TILE = 190;

let root, scroller, space, empty;
let cols = 1, cellW = MIN_TILE, cellH = MIN_TILE, rowH = MIN_TILE;
const active = new Map(); // index → tile
const pool = [];
let frame = 0;
// During a fling thumbnails wait until the grid slows down: loading and
// drawing pictures that are gone a frame later only costs frames.
let flinging = false;
let lastTop = 0;
let settle = 0;
let openLoupe = () => {};

export function columns() {
  return cols;
}



// The stem without its rating and votes run (IMG_1__3__ann2 → IMG_1): they show as stars and votes.
export const plainName = baseOf;

// kindsText names every kind of file a photo holds, the shown file's first:
// "JPG · CR2 · XMP".
export function kindsText(it) {
  const seen = [];
  for (const f of [it.file || '', ...(it.files || [])]) {
    const e = extOf(f.split('/').pop());
    if (e && !seen.includes(e)) seen.push(e);
  }
  const lower = flag('bd.lowerExt');
  return seen.map((e) => (lower ? e : e.toUpperCase())).join(' · ');
}

// middleShort shortens a name in its middle to fit a width, keeping its end
// (the frame number of a burst) and at least as much of it as of the start.
let ruler = null;
const fits = new Map();
const NAME_FONT = '12px system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif';

export function middleShort(name, px) {
  const key = `${px}|${name}`;
  const known = fits.get(key);
  if (known !== undefined) return known;
  if (!ruler) {
    ruler = document.createElement('canvas').getContext('2d');
    ruler.font = NAME_FONT;
  }
  const width = (t) => ruler.measureText(t).width;
  const chars = Array.from(name);
  let out = name;
  if (width(name) > px) {
    // The longest cut that fits: n characters kept, the end's share first.
    const digits = (/\d+\D{0,4}$/.exec(name) || [''])[0].length;
    const cut = (n) => {
      const tail = Math.min(n, Math.max(Math.ceil(n / 2), digits + 2));
      return chars.slice(0, n - tail).join('') + '…' + chars.slice(chars.length - tail).join('');
    };
    let lo = 1;
    let hi = chars.length - 1;
    out = cut(1);
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const t = cut(mid);
      if (width(t) <= px) {
        out = t;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  if (fits.size > 20000) fits.clear();
  fits.set(key, out);
  return out;
}

// The mark of a photo whose position was inferred from another photo.
export function placedMark() {
  return h('span', { class: 'tag geo-inferred', title: 'Position inferred from another photo, not its own GPS' }, icon('inferred'), ' inferred');
}

// The mark of a photo with its own GPS position.
export function gpsMark() {
  return h('span', { class: 'tag geo-gps', title: 'Position from the photo\u2019s own GPS' }, icon('gps'), ' GPS');
}

export function votesText(votes) {
  if (!votes) return [];
  return Object.keys(votes).sort().map((u) => `${u} ${votes[u]}`);
}

function makeTile() {
  const img = h('img', { alt: '', decoding: 'async', draggable: 'false' });
  const ph = h('span', { class: 'ph' });
  // The box of an edited picture: it turns and cuts the thumbnail.
  const ed = h('span', { class: 'ed' }, img);
  const pic = h('div', { class: 'pic' }, ed, ph);
  const name = h('span', { class: 'name' });
  const stars = h('span', { class: 'stars' });
  const marks = h('span', { class: 'marks' });
  const badge = h('span', { class: 'badge' });
  const check = h('span', { class: 'check', 'aria-hidden': 'true' }, icon('check'));
  const el = h('div', { class: 'tile', role: 'gridcell' }, pic, badge, check,
    h('div', { class: 'cap' }, h('div', { class: 'line' }, name, stars), marks));
  const t = { el, img, ed, ph, name, stars, marks, badge, item: null, src: '', want: '', at: '' };
  img.addEventListener('load', () => {
    el.classList.remove('loading');
    if (t.item && editOf(t.item)) frameTile(t, t.item);
  });
  img.addEventListener('error', () => {
    if (!t.src) return;
    el.classList.remove('loading');
    el.classList.add('nopic');
  });
  space.append(el);
  return t;
}

function fill(t, it) {
  t.item = it;
  const kind = kindOf(it);
  t.el.dataset.kind = kind;
  t.el.dataset.stem = it.stem;
  const name = plainName(it.stem);
  const showNames = flag('bd.names');
  t.name.hidden = !showNames;
  t.name.textContent = showNames ? middleShort(name, nameRoom(it)) : '';
  t.el.title = [name, ...(it.files || [it.file])].join('\n');
  drawStars(t.stars, it.rating);
  clear(t.marks);
  for (const v of votesText(it.votes)) t.marks.append(h('span', { class: 'vote' }, v));
  const tags = [...(it.tags || []), ...(it.nameTags || []).filter((x) => !(it.tags || []).includes(x))];
  for (const tag of tags) t.marks.append(h('span', { class: 'tag' }, tag));
  const placed = it.geo === 'inferred';
  t.el.classList.toggle('placed', placed);
  if (placed) t.marks.append(placedMark());
  else if (it.geo === 'gps') t.marks.append(gpsMark());
  let badge = kindsText(it);
  if (kind === 'video' && it.dur) badge += ` · ${clock(it.dur)}`;
  else if (kind === 'doc' && it.pages) badge += ` · ${it.pages} p.`;
  t.badge.textContent = badge;
  t.badge.hidden = !badge;
  frameTile(t, it);
  // A photo of one plain file says so quietly; pairs and sidecars stand out.
  t.badge.classList.toggle('one', kind === 'photo' && !badge.includes('·'));
  t.ph.textContent = (extOf(it.file || '') || '?').toUpperCase();
  // A document shows as a sheet of its first page's shape.
  const sheet = kind === 'doc' && it.w > 0 && it.h > 0;
  t.ph.classList.toggle('page', sheet);
  t.ph.style.aspectRatio = sheet ? `${it.w} / ${it.h}` : '';
  t.ph.style.width = sheet && it.w >= it.h ? '72%' : '';
  t.ph.style.height = sheet && it.w < it.h ? '72%' : '';
  // Documents are drawn only in the loupe; the grid shows their mark.
  const src = kind === 'doc' ? '' : imgURL(it, 'thumb');
  if (!src) {
    t.src = '';
    t.want = '';
    t.img.removeAttribute('src');
    t.el.classList.remove('loading');
    t.el.classList.add('nopic');
  } else if (src !== t.want) {
    // A new picture; the same one keeps what its loading found.
    t.want = src;
    t.el.classList.remove('nopic');
    t.el.classList.add('loading');
    if (!flinging) load(t);
  }
}

// frameTile turns and cuts the thumbnail by the photo's edit, fitted into
// the tile's picture area.
function frameTile(t, it) {
  const loaded = t.img.complete && t.img.naturalWidth && t.src === t.want;
  const size = { w: it.w || (loaded ? t.img.naturalWidth : 0), h: it.h || (loaded ? t.img.naturalHeight : 0) };
  const e = editOf(it);
  if (!e || !size.w || !size.h) {
    t.ed.style.width = '';
    t.ed.style.height = '';
    frameEdit(t.ed, t.img, null, size);
    return;
  }
  const s = editedSize(it, size);
  const k = Math.min((cellW - 2) / s.w, (cellH - CAPTION - 2) / s.h);
  t.ed.style.width = `${Math.max(1, Math.floor(s.w * k))}px`;
  t.ed.style.height = `${Math.max(1, Math.floor(s.h * k))}px`;
  frameEdit(t.ed, t.img, it, size);
}

// nameRoom is the width the name may take beside the photo's stars: the
// tile less its borders, the caption's padding and the gap before the stars.
function nameRoom(it) {
  const stars = it.rating ? (it.rating <= 5 ? it.rating : 2) * 13 + 2 : 0;
  return Math.max(40, cellW - 2 - 16 - 8 - stars - 1);
}

function load(t) {
  if (!t.want || t.want === t.src) return;
  t.src = t.want;
  t.img.src = t.want;
}

function clock(s) {
  const m = Math.floor(s / 60);
  const sec = Math.round(s % 60);
  return `${m}:${String(sec).padStart(2, '0')}`;
}

function marks(t, i) {
  const it = store.view[i];
  t.el.classList.toggle('cursor', i === store.cursor);
  t.el.classList.toggle('selected', !!it && store.selected.has(keyOf(it)));
}

function layout() {
  const w = scroller.clientWidth - PAD * 2;
  cols = Math.max(1, Math.floor((w + GAP) / (MIN_TILE + GAP)));
  const was = cellW;
  cellW = Math.floor((w - GAP * (cols - 1)) / cols);
  // Names are fitted to the tile's width: a new width fits them again.
  if (cellW !== was) for (const t of active.values()) t.item = null;
  cellH = Math.round(cellW * 0.75) + CAPTION;
  rowH = cellH + GAP;
  const rows = Math.ceil(store.view.length / cols);
  space.style.height = `${rows ? rows * rowH - GAP + PAD * 2 : 0}px`;
  for (const t of [...active.values(), ...pool]) {
    t.el.style.width = `${cellW}px`;
    t.el.style.height = `${cellH}px`;
  }
}

function draw() {
  frame = 0;
  const n = store.view.length;
  const top = scroller.scrollTop;
  const vh = scroller.clientHeight;
  const fast = Math.abs(top - lastTop) > vh / 3;
  lastTop = top;
  if (fast) {
    flinging = true;
    clearTimeout(settle);
    settle = setTimeout(() => {
      flinging = false;
      for (const t of active.values()) load(t);
    }, 90);
  }
  const firstRow = Math.max(0, Math.floor((top - PAD) / rowH) - 1);
  const lastRow = Math.floor((top + vh - PAD) / rowH) + 1;
  const first = firstRow * cols;
  const last = Math.min(n - 1, (lastRow + 1) * cols - 1);
  for (const [i, t] of active) {
    if (i < first || i > last) {
      active.delete(i);
      t.el.hidden = true;
      pool.push(t);
    }
  }
  for (let i = first; i <= last; i++) {
    const it = store.view[i];
    let t = active.get(i);
    if (!t) {
      t = pool.pop() || makeTile();
      t.el.style.width = `${cellW}px`;
      t.el.style.height = `${cellH}px`;
      t.el.hidden = false;
      active.set(i, t);
    }
    if (t.item !== it) fill(t, it);
    t.el.dataset.i = String(i);
    const x = PAD + (i % cols) * (cellW + GAP);
    const y = PAD + Math.floor(i / cols) * rowH;
    const at = `translate(${x}px, ${y}px)`;
    if (t.at !== at) {
      t.at = at;
      t.el.style.transform = at;
    }
    if (!flinging) load(t);
    marks(t, i);
  }
}

function schedule() {
  if (!frame) frame = requestAnimationFrame(draw);
}

function redrawAll() {
  for (const t of active.values()) t.item = null;
  layout();
  draw();
}

function showEmpty() {
  const n = store.view.length;
  empty.hidden = n > 0 || !store.loaded;
  if (!n && store.loaded) {
    const label = store.pileLabel(store.pile);
    empty.textContent = store.items.length
      ? (store.pile === '' ? 'Every photo has been sorted.' : `Nothing in ${label} yet.`)
      : 'No photos in these folders.';
  }
}

// ensureVisible scrolls just enough to show the photo under the cursor.
function ensureVisible() {
  const i = store.cursor;
  if (!store.view.length || store.mode !== 'grid') return;
  const y = PAD + Math.floor(i / cols) * rowH;
  const top = scroller.scrollTop;
  const vh = scroller.clientHeight;
  if (y < top) scroller.scrollTop = Math.max(0, y - PAD);
  else if (y + cellH > top + vh) scroller.scrollTop = y + cellH - vh + PAD;
}

function onClick(e) {
  const tile = e.target.closest('.tile');
  if (!tile) return;
  const i = Number(tile.dataset.i);
  if (e.metaKey || e.ctrlKey) {
    store.select(i, 'toggle');
  } else if (e.shiftKey) {
    store.select(i, 'range');
  } else {
    store.select(i, 'only');
  }
  store.setCursor(i);
}

export function mountGrid(el, onOpen) {
  root = el;
  openLoupe = onOpen;
  space = h('div', { class: 'grid-space', role: 'grid' });
  scroller = h('div', { class: 'grid-scroll', tabindex: '-1' }, space);
  empty = h('div', { class: 'grid-empty', hidden: true });
  // With two photos selected: a camera photo and a phone photo of the same moment.
  const same = h('button', { type: 'button', class: 'primary', id: 'same-moment',
    title: 'These two photos show the same moment: correct the camera\u2019s clock and place its photo' }, 'Same moment');
  const actions = h('div', { class: 'grid-actions', hidden: true,
    style: { position: 'absolute', right: '16px', bottom: '12px', zIndex: '5' } }, same);
  same.addEventListener('click', async () => {
    const two = store.selectedItems();
    if (two.length !== 2) return;
    same.disabled = true;
    try {
      await sameMoment(two[0], two[1]);
    } finally {
      same.disabled = false;
    }
  });
  const showActions = () => {
    actions.hidden = store.selectedItems().length !== 2;
  };
  if (getComputedStyle(root).position === 'static') root.style.position = 'relative';
  root.append(scroller, empty, actions);
  scroller.addEventListener('scroll', schedule, { passive: true });
  space.addEventListener('click', onClick);
  space.addEventListener('dblclick', (e) => {
    const tile = e.target.closest('.tile');
    if (tile) {
      store.setCursor(Number(tile.dataset.i));
      openLoupe();
    }
  });
  new ResizeObserver(() => {
    if (store.mode === 'grid') {
      layout();
      draw();
    }
  }).observe(scroller);

  store.on('items', () => {
    redrawAll();
    showEmpty();
  });
  for (const k of ['bd.names', 'bd.lowerExt']) onPref(k, redrawAll);
  store.on('cursor', () => {
    ensureVisible();
    for (const [i, t] of active) marks(t, i);
  });
  store.on('selection', () => {
    for (const [i, t] of active) marks(t, i);
    showActions();
  });
  store.on('items', showActions);
  store.on('pile', () => {
    scroller.scrollTop = 0;
  });
  store.on('mode', () => {
    root.hidden = store.mode !== 'grid';
    if (store.mode === 'grid') {
      layout();
      ensureVisible();
      draw();
    }
  });
}

export function gridSummary() {
  return plural(store.view.length, 'photo');
}
