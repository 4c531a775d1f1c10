// Notes in the loupe: the notes of the photo in view (text, author, times)
// listed in the notes panel with their shapes drawn over the upright
// picture; a new note with a text and/or a shape drawn with the mouse; the
// notes of this device edited and deleted. A "notes" notice for the photo in
// view reads them again.
import { api } from './api.js';
import { onNotice } from './events.js';
import { h, clear } from './dom.js';
import { flag, onPref, user } from './prefs.js';

const KINDS = ['line', 'arrow', 'rect', 'ellipse'];
let panel, list, status, textBox, kindSel, saveBtn, cancelBtn, layer, pic;
let shown = null; // the item whose notes are listed
let key = '';
let notes = [];
let editing = null; // the id of the note being edited, or null for a new one
let draft = null; // the shape drawn for the form, or null
let keepShape = true; // editing: false once the shape is cleared
let loads = 0;

const when = (t) => {
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? t : d.toLocaleString();
};

const clampTo = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

function target(it) {
  return { f: it.file || '', d: it.folder || '', r: it.root || 0 };
}

function query(it) {
  const t = target(it);
  return `/api/notes?f=${encodeURIComponent(t.f)}&d=${encodeURIComponent(t.d)}&r=${t.r}`;
}

// shapeEl draws a shape in fractions of the picture; lines and arrows are a
// horizontal stroke through their box's middle, turned by rot about its centre.
function shapeEl(s, cls) {
  const line = s.kind === 'line' || s.kind === 'arrow';
  return h('div', {
    class: `nt-shape nt-${KINDS.includes(s.kind) ? s.kind : 'rect'}${cls ? ' ' + cls : ''}`,
    style: {
      left: `${s.x * 100}%`,
      top: `${(line ? s.y + s.h / 2 : s.y) * 100}%`,
      width: `${s.w * 100}%`,
      height: line ? '0' : `${s.h * 100}%`,
      transform: s.rot ? `rotate(${s.rot}deg)` : '',
    },
  });
}

function drawLayer() {
  if (!layer) return;
  clear(layer);
  layer.hidden = !flag('bd.notes');
  for (const n of notes) {
    if (n.shape && n.id !== editing) layer.append(shapeEl(n.shape, n.mine ? 'mine' : ''));
  }
  if (draft) layer.append(shapeEl(draft, 'draft'));
  layer.classList.toggle('drawing', !!kindSel && kindSel.value !== '');
}

function drawList() {
  clear(list);
  if (!notes.length) list.append(h('li', { class: 'nt-none muted' }, 'No notes on this photo.'));
  for (const n of notes) {
    const meta = [n.device, n.user, `added ${when(n.created)}`, n.edited ? `edited ${when(n.edited)}` : ''].filter(Boolean).join(' · ');
    const li = h('li', { class: 'nt-note', dataset: { id: n.id } },
      n.text ? h('p', { class: 'nt-text' }, n.text) : null,
      n.shape ? h('span', { class: 'nt-kind' }, n.shape.kind) : null,
      h('div', { class: 'nt-meta' }, meta));
    if (n.mine) {
      li.append(h('div', { class: 'nt-acts' },
        h('button', { class: 'nt-edit', onclick: () => startEdit(n) }, 'Edit'),
        h('button', { class: 'nt-delete', onclick: () => change({ op: 'delete', id: n.id }) }, 'Delete')));
    }
    list.append(li);
  }
  drawLayer();
}

function resetForm() {
  editing = null;
  draft = null;
  keepShape = true;
  textBox.value = '';
  kindSel.value = '';
  saveBtn.textContent = 'Add note';
  cancelBtn.hidden = true;
  drawLayer();
}

function startEdit(n) {
  editing = n.id;
  draft = n.shape ? { ...n.shape } : null;
  keepShape = true;
  textBox.value = n.text || '';
  kindSel.value = '';
  saveBtn.textContent = 'Save note';
  cancelBtn.hidden = false;
  drawList();
  textBox.focus();
}

async function load(it) {
  const mine = ++loads;
  try {
    const r = await api(query(it));
    if (mine !== loads || shown !== it) return;
    key = r.key || '';
    notes = r.notes || [];
    status.textContent = '';
  } catch (e) {
    if (mine !== loads || shown !== it) return;
    key = '';
    notes = [];
    status.textContent = e.message;
  }
  drawList();
}

async function change(body) {
  if (!shown) return;
  const it = shown;
  if (user()) body.user = user();
  try {
    const r = await api('/api/notes', { body: { ...target(it), ...body } });
    if (shown !== it) return;
    key = r.key || key;
    notes = r.notes || [];
    status.textContent = '';
    if (body.op !== 'delete' || body.id === editing) resetForm();
    drawList();
  } catch (e) {
    status.textContent = e.message;
  }
}

function save() {
  const text = textBox.value;
  if (editing) {
    const body = { op: 'edit', id: editing, text };
    if (draft) body.shape = draft;
    else if (!keepShape) body.noShape = true;
    return change(body);
  }
  const body = { op: 'add', text };
  if (draft) body.shape = draft;
  return change(body);
}

// The drag of a shape, in fractions of the picture as drawn.
function drawing() {
  let from = null;
  const at = (e) => {
    const r = pic.getBoundingClientRect();
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height, w: r.width, h: r.height };
  };
  const shapeOf = (a, b) => {
    const kind = kindSel.value;
    if (kind === 'line' || kind === 'arrow') {
      // A horizontal stroke of the line's length through its middle, turned.
      const dx = (b.x - a.x) * a.w;
      const dy = (b.y - a.y) * a.h;
      const len = clampTo(Math.hypot(dx, dy) / a.w, 0, 3);
      const cx = (a.x + b.x) / 2;
      const cy = (a.y + b.y) / 2;
      const rot = Math.round((Math.atan2(dy, dx) * 180) / Math.PI * 10) / 10;
      return { kind, x: clampTo(cx - len / 2, -1, 2), y: clampTo(cy, -1, 2), w: len, h: 0, rot };
    }
    const x = clampTo(Math.min(a.x, b.x), -1, 2);
    const y = clampTo(Math.min(a.y, b.y), -1, 2);
    return { kind, x, y, w: clampTo(Math.abs(b.x - a.x), 0, 3), h: clampTo(Math.abs(b.y - a.y), 0, 3), rot: 0 };
  };
  // The stage below zooms on a click: a drag that draws is not passed on.
  layer.addEventListener('pointerdown', (e) => {
    if (!kindSel.value || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    from = at(e);
    layer.setPointerCapture(e.pointerId);
  });
  layer.addEventListener('pointermove', (e) => {
    if (!from) return;
    e.stopPropagation();
    draft = shapeOf(from, at(e));
    drawLayer();
  });
  layer.addEventListener('pointerup', (e) => {
    if (!from) return;
    e.stopPropagation();
    draft = shapeOf(from, at(e));
    from = null;
    kindSel.value = '';
    drawLayer();
  });
  layer.addEventListener('click', (e) => e.stopPropagation());
}

export function mountNotes(panelEl, picEl) {
  panel = panelEl;
  pic = picEl;
  layer = h('div', { class: 'nt-layer', hidden: !flag('bd.notes') });
  pic.append(layer);
  list = h('ul', { class: 'nt-list' });
  status = h('p', { class: 'nt-status', role: 'status' });
  textBox = h('textarea', { class: 'nt-input', rows: 3, maxlength: 8000, placeholder: 'A note on this photo', 'aria-label': 'Note text' });
  kindSel = h('select', { class: 'nt-kind-choice', title: 'Then drag over the picture to draw it', 'aria-label': 'Shape to draw' },
    h('option', { value: '' }, 'No new shape'),
    ...KINDS.map((k) => h('option', { value: k }, `Draw ${k === 'rect' ? 'rectangle' : k}`)));
  kindSel.addEventListener('change', drawLayer);
  const clearShape = h('button', { class: 'nt-clear', type: 'button', title: 'Drop the shape of this note' }, 'No shape');
  clearShape.addEventListener('click', () => {
    draft = null;
    keepShape = false;
    drawLayer();
  });
  saveBtn = h('button', { class: 'nt-save', type: 'submit' }, 'Add note');
  cancelBtn = h('button', { class: 'nt-cancel', type: 'button', hidden: true }, 'Cancel');
  cancelBtn.addEventListener('click', () => {
    resetForm();
    drawList();
  });
  const form = h('form', { class: 'nt-form' }, textBox, h('div', { class: 'nt-row' }, kindSel, clearShape, saveBtn, cancelBtn));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    save();
  });
  // Keys typed into the note are text, not the loupe's commands.
  form.addEventListener('keydown', (e) => e.stopPropagation());
  clear(panel).append(h('h3', null, 'Notes'), list, status, form);
  drawing();
  onPref('bd.notes', () => drawLayer());
  onNotice('notes', (n) => {
    if (!shown) return;
    if ((n.key && n.key === key) || (!n.key && n.file === shown.file)) load(shown);
  });
}

// showNotes lists the notes of the photo in view (none for a video or document).
export function showNotes(it) {
  const same = it && shown && it.file === shown.file && (it.folder || '') === (shown.folder || '') && (it.root || 0) === (shown.root || 0);
  if (same) {
    shown = it;
    return;
  }
  shown = it || null;
  key = '';
  notes = [];
  resetForm();
  drawList();
  if (shown) load(shown);
}
