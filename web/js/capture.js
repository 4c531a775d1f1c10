// Screenshots from the page: the button and Ctrl+Alt+C (with Shift: an area)
// after a short countdown, the frozen picture on which the user marks the
// area, and the names of the files saved.
import { api } from './api.js';
import { h } from './dom.js';
import { onNotice } from './events.js';
import { notify, showError } from './notice.js';
import { chooseFolder } from './browser.js';

const COUNTDOWN_S = 3;
const MIN_SIDE = 0.005;
let counting = null;

// The seconds before the shot let the user bring forward what to capture.
function countdown(area) {
  if (counting) return;
  const el = h('div', { id: 'shot-countdown', role: 'status' });
  document.body.append(el);
  let left = COUNTDOWN_S;
  const tick = () => {
    el.textContent = `${area ? 'Area screenshot' : 'Screenshot'} in ${left}…`;
  };
  tick();
  counting = setInterval(async () => {
    left--;
    if (left > 0) return tick();
    clearInterval(counting);
    counting = null;
    el.remove();
    try {
      await api('/api/capture', { body: { cmd: 'shot', area } });
    } catch (err) {
      showError(err);
    }
  }, 1000);
}

// The frozen picture over the page; a dragged rectangle is the crop.
function markArea(select) {
  document.getElementById('shot-area')?.remove();
  const img = h('img', { src: `/api/capture?pending=${encodeURIComponent(select.id)}`, alt: 'The screen', draggable: 'false' });
  const box = h('div', { class: 'shot-rect', hidden: '' });
  const hint = h('p', { class: 'shot-hint' }, 'Drag over the area to keep. Enter: the whole screen. Esc: cancel.');
  const stage = h('div', { class: 'shot-stage' }, img, box);
  const layer = h('div', { id: 'shot-area', class: 'modal', tabindex: '-1' }, hint, stage);
  let start = null;

  const close = () => {
    layer.remove();
    removeEventListener('keydown', onKey, true);
  };
  const crop = async (rect) => {
    close();
    try {
      await api('/api/capture', { body: { cmd: 'crop', id: select.id, rect } });
    } catch (err) {
      showError(err);
    }
  };
  const frac = (e) => {
    const r = img.getBoundingClientRect();
    return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      crop([0, 0, 1, 1]);
    }
  };
  const draw = (a, b) => {
    const r = img.getBoundingClientRect();
    const s = stage.getBoundingClientRect();
    const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
    Object.assign(box.style, {
      left: `${r.left - s.left + x * r.width}px`,
      top: `${r.top - s.top + y * r.height}px`,
      width: `${Math.abs(b[0] - a[0]) * r.width}px`,
      height: `${Math.abs(b[1] - a[1]) * r.height}px`,
    });
    box.hidden = false;
  };
  img.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    start = frac(e);
    img.setPointerCapture(e.pointerId);
  });
  img.addEventListener('pointermove', (e) => {
    if (start) draw(start, frac(e));
  });
  img.addEventListener('pointerup', (e) => {
    if (!start) return;
    const end = frac(e);
    const [x, y, w, hgt] = [start[0], start[1], end[0] - start[0], end[1] - start[1]];
    start = null;
    // A click or a slip is no area.
    if (Math.abs(w) > MIN_SIDE && Math.abs(hgt) > MIN_SIDE) crop([x, y, w, hgt]);
    else box.hidden = true;
  });
  addEventListener('keydown', onKey, true);
  document.body.append(layer);
  layer.focus();
}

function saved(files, dir) {
  document.getElementById('shot-saved')?.remove();
  const open = h('button', { type: 'button' }, 'Open the screenshots folder');
  const x = h('button', { type: 'button', class: 'dismiss', 'aria-label': 'Dismiss' }, '×');
  const el = h('div', { id: 'shot-saved', role: 'status' },
    h('span', { class: 'msg' }, `Screenshot saved: ${files.join(', ')}`), open, x);
  open.addEventListener('click', () => {
    el.remove();
    chooseFolder('Screenshots', dir);
  });
  x.addEventListener('click', () => el.remove());
  document.body.append(el);
  setTimeout(() => el.remove(), 15000);
}

export function mountCapture(button) {
  button.addEventListener('click', () => countdown(false));
  addEventListener('keydown', (e) => {
    if (!(e.ctrlKey && e.altKey && e.code === 'KeyC') || e.metaKey) return;
    e.preventDefault();
    countdown(e.shiftKey);
  });
  onNotice('capture', (n) => {
    if (n.select && n.select.id) markArea(n.select);
    if (Array.isArray(n.files) && n.files.length) saved(n.files, n.dir);
    else if (!n.select) notify('No screenshot was saved');
  });
}
