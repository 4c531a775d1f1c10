// Rotation, crop, tags and the star. The files never change: the program
// keeps a photo's rotation and crop beside it, and the screens draw every
// picture turned and cut from its item's rot and crop. The crop's fractions
// count in the turned picture.
import { api } from './api.js';
import { h } from './dom.js';
import { store } from './store.js';
import { notify, showError, clearErrors } from './notice.js';
import { icon } from './icons.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });

function validCrop(c) {
  return Array.isArray(c) && c.length === 4 && c[0] >= 0 && c[1] >= 0 && c[2] > 0.001 && c[3] > 0.001 &&
    c[0] + c[2] <= 1.0001 && c[1] + c[3] <= 1.0001;
}

// editOf is a photo's rotation and crop, or null when it has none (or while
// a crop is being drawn: then only the rotation, and the crop is drawn anew).
export function editOf(it, uncut = false) {
  if (!it) return null;
  const rot = [90, 180, 270].includes(it.rot) ? it.rot : 0;
  const crop = !uncut && validCrop(it.crop) ? it.crop : null;
  return rot || crop ? { rot, crop } : null;
}

// editedSize is the size of the picture w × h once turned and cut.
export function editedSize(it, size, uncut = false) {
  const e = editOf(it, uncut);
  if (!e) return size;
  let w = e.rot === 90 || e.rot === 270 ? size.h : size.w;
  let hh = e.rot === 90 || e.rot === 270 ? size.w : size.h;
  if (e.crop) {
    w *= e.crop[2];
    hh *= e.crop[3];
  }
  return { w: Math.max(1, w), h: Math.max(1, hh) };
}

// frame lays a picture element out inside a box of the edited picture's
// shape (the box cuts it): sizes and places in percentages of the box, so
// that the box may take any size. size is the picture's own size; without
// an edit the element is left to its usual style.
export function frame(box, el, it, size, uncut = false) {
  const e = editOf(it, uncut);
  box.classList.toggle('edited', !!e);
  if (!el) return;
  if (!e || !size.w || !size.h) {
    for (const k of ['position', 'left', 'top', 'width', 'height', 'maxWidth', 'maxHeight', 'transform']) el.style[k] = '';
    box.dataset.rot = '';
    box.dataset.crop = '';
    return;
  }
  const [x, y, w, hh] = e.crop || [0, 0, 1, 1];
  const turned = e.rot === 90 || e.rot === 270;
  const shown = editedSize(it, size, uncut);
  const aspect = shown.w / shown.h; // box width over box height
  // The turned picture spans 1/w of the box's width and 1/h of its height.
  const cx = (-x + 0.5) / w;
  const cy = (-y + 0.5) / hh;
  // The element before its turn: a turned one is as wide as the turned picture is high.
  const ew = turned ? 1 / (hh * aspect) : 1 / w;
  const eh = turned ? aspect / w : 1 / hh;
  Object.assign(el.style, {
    position: 'absolute',
    maxWidth: 'none',
    maxHeight: 'none',
    width: `${ew * 100}%`,
    height: `${eh * 100}%`,
    left: `${(cx - ew / 2) * 100}%`,
    top: `${(cy - eh / 2) * 100}%`,
    transform: e.rot ? `rotate(${e.rot}deg)` : '',
  });
  box.dataset.rot = String(e.rot);
  box.dataset.crop = e.crop ? e.crop.map((v) => v.toFixed(4)).join(' ') : '';
}

// The loupe edits the photo it shows; the grid the selection, else the
// photo under the cursor.
function targets() {
  if (store.mode === 'grid' && store.selected.size) return store.selectedItems();
  const it = store.current();
  return it ? [it] : [];
}

let chain = Promise.resolve();
const queue = (job) => (chain = chain.then(job, job).catch(showError));

async function postEdit(it, rot, crop) {
  const reply = await api('/api/edit', { body: { ...refOf(it), rot, crop: crop || null } });
  store.replace(refOf(it), reply.item);
  return reply.item;
}

// A frame saved from a clip is turned and cut as the clip was.
export async function copyEdit(from, to) {
  if (!to || (!from.rot && !validCrop(from.crop))) return to;
  return postEdit(to, from.rot || 0, validCrop(from.crop) ? from.crop : null);
}

// A crop keeps framing the same part of the picture when the picture turns.
function turnCrop(c, d) {
  if (!validCrop(c)) return null;
  const [x, y, w, hh] = c;
  return d > 0 ? [1 - y - hh, x, hh, w] : [y, 1 - x - w, hh, w];
}

// rotate turns the photos a quarter clockwise (d = 1) or counter-clockwise (-1).
export function rotate(d) {
  return queue(async () => {
    for (const it of targets()) {
      const rot = (((it.rot || 0) + d * 90) % 360 + 360) % 360;
      await postEdit(it, rot, turnCrop(it.crop, d));
    }
    clearErrors();
  });
}

export function setCrop(it, crop) {
  return queue(async () => {
    await postEdit(it, it.rot || 0, crop);
    clearErrors();
    notify(crop ? `${it.stem}: cropped` : `${it.stem}: crop cleared`);
  });
}

export function clearCrop() {
  return queue(async () => {
    for (const it of targets()) if (validCrop(it.crop)) await postEdit(it, it.rot || 0, null);
    clearErrors();
  });
}

// The answer of /api/tag or /api/best: the photos in their new names and
// places, and the problems as the program words them.
// With `quiet` the caller shows the first problem itself.
function adopt(list, reply, quiet = false) {
  const items = reply.items || [];
  store.replaceMany(list.map((it, i) => [refOf(it), items[i]]).filter((x) => x[1]));
  store.setCounts(reply.counts);
  const errors = reply.errors || [];
  if (errors.length) {
    if (!quiet) showError(errors[0]);
  } else clearErrors();
  return errors;
}

const words = (text) => text.split(',').map((t) => t.trim()).filter(Boolean);

export function tagPhotos(list, add, remove) {
  return queue(async () => {
    if (!list.length) return;
    const reply = await api('/api/tag', { body: { items: list.map(refOf), add, remove } });
    store.clearSelection();
    if (!adopt(list, reply).length) {
      const what = [...add.map((t) => `+${t}`), ...remove.map((t) => `−${t}`)].join(' ');
      notify(`${list.length === 1 ? list[0].stem : `${list.length.toLocaleString()} photos`}: ${what}`);
    }
  });
}

const starred = (it) => [...(it.tags || []), ...(it.nameTags || [])].some((t) => t.toLowerCase() === 'best');

// star stars the photos (or takes the star off when every one has it);
// starring moves them to Good where the library does that.
export function star() {
  return queue(async () => {
    const list = targets();
    if (!list.length) return;
    const on = !list.every(starred);
    const reply = await api('/api/best', { body: { items: list.map(refOf), on } });
    store.clearSelection();
    if (adopt(list, reply).length) return;
    const who = list.length === 1 ? list[0].stem : `${list.length.toLocaleString()} photos`;
    notify(on ? (reply.moved ? `${who}: ★ best → Good` : `${who}: ★ best`) : `${who}: star taken off`);
  });
}

// The tag field: tags for the photos in view or selected, added or removed;
// the program's refusal shows as it comes.
let field = null;

export function closeTagField() {
  if (!field) return false;
  field.remove();
  field = null;
  return true;
}

export function openTagField() {
  if (field) return closeTagField();
  const list = targets();
  if (!list.length) return;
  const input = h('input', { type: 'text', id: 'tag-input', placeholder: 'red, Red wine, #trip', autocomplete: 'off', spellcheck: 'false' });
  const err = h('div', { class: 'tag-error', id: 'tag-error', role: 'alert' });
  const go = async (remove) => {
    const tags = words(input.value);
    err.textContent = '';
    try {
      const reply = await api('/api/tag', { body: { items: list.map(refOf), add: remove ? [] : tags, remove: remove ? tags : [] } });
      store.clearSelection();
      // A refusal is the one thing said: the field stays with it, to change the tags.
      const errors = adopt(list, reply, true);
      if (errors.length) {
        err.textContent = errors.length > 1 ? `${errors[0]} (and ${errors.length - 1} more)` : errors[0];
        return;
      }
      closeTagField();
      notify(`${list.length === 1 ? list[0].stem : `${list.length.toLocaleString()} photos`}: ${tags.map((t) => (remove ? '−' : '+') + t).join(' ')}`);
    } catch (e) {
      err.textContent = e.message;
    }
  };
  const add = h('button', { type: 'button', id: 'tag-add', onclick: () => go(false) }, 'Add');
  const rm = h('button', { type: 'button', id: 'tag-remove', onclick: () => go(true) }, 'Remove');
  const who = list.length === 1 ? list[0].stem : `${list.length.toLocaleString()} photos`;
  field = h('div', { class: 'tag-bar', id: 'tag-bar' },
    h('label', { for: 'tag-input' }, `Tags for ${who}`), input, add, rm, err);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go(e.shiftKey);
    if (e.key === 'Escape') closeTagField();
  });
  document.body.append(field);
  input.focus();
}

// The crop frame: drawn with the mouse over the turned, uncut picture of the
// loupe; its fractions count in that picture.
let cropping = false;

export function isCropping() {
  return cropping;
}

export function mountCropFrame(pic, current, relayout) {
  const layer = h('div', { class: 'crop-layer', hidden: true });
  const rect = h('div', { class: 'crop-rect' });
  layer.append(rect);
  pic.append(layer);
  let from = null;
  const at = (e) => {
    const r = layer.getBoundingClientRect();
    return { x: Math.max(0, Math.min(1, (e.clientX - r.left) / r.width)), y: Math.max(0, Math.min(1, (e.clientY - r.top) / r.height)) };
  };
  const box = (a, b) => [Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(a.x - b.x), Math.abs(a.y - b.y)];
  const show = (c) => Object.assign(rect.style, { left: `${c[0] * 100}%`, top: `${c[1] * 100}%`, width: `${c[2] * 100}%`, height: `${c[3] * 100}%` });
  // The frame takes the pointer: no zoom or pan while it is drawn.
  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'wheel']) layer.addEventListener(type, (e) => e.stopPropagation());
  layer.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    from = at(e);
    show([from.x, from.y, 0, 0]);
    layer.setPointerCapture(e.pointerId);
  });
  layer.addEventListener('pointermove', (e) => {
    if (from) show(box(from, at(e)));
  });
  layer.addEventListener('pointerup', (e) => {
    if (!from) return;
    const c = box(from, at(e)).map((v) => Math.round(v * 100000) / 100000);
    from = null;
    const it = current();
    toggleCrop(false);
    if (it && validCrop(c)) setCrop(it, c);
  });
  toggle = (on) => {
    cropping = on;
    layer.hidden = !on;
    rect.style.width = '0';
    pic.classList.toggle('cropping', on);
    relayout();
  };
  // Another photo, or the grid, ends the drawing.
  const stop = () => {
    if (cropping) toggle(false);
  };
  store.on('mode', stop);
  store.on('cursor', stop);
}

let toggle = () => {};

// toggleCrop starts drawing a crop frame in the loupe (and ends it).
export function toggleCrop(on = !cropping) {
  if (store.mode !== 'loupe' && on) return;
  toggle(on);
}

// The loupe's buttons for these.
export function editTools() {
  const b = (tool, title, label, text, run) => h('button', { class: 'lp-tool', dataset: { tool }, title, 'aria-label': label, onclick: run }, text);
  return [
    b('rotl', 'Turn left (Q)', 'Turn left', icon('rotl'), () => rotate(-1)),
    b('rotr', 'Turn right (W)', 'Turn right', icon('rotr'), () => rotate(1)),
    b('crop', 'Draw a crop frame (C); X clears it', null, 'Crop', () => toggleCrop()),
    b('tag', 'Tags (T)', null, 'Tag', () => openTagField()),
    b('star', 'Best: star and move to Good (*)', 'Best', icon('starOutline'), () => star()),
  ];
}
