// The loupe: one photo as large as the window allows, the full picture when
// zoomed, focus boxes over it, and the neighbours loaded ahead so that the
// arrow keys move without waiting. Videos play, documents are drawn by the
// browser, and a photo without a picture yet shows why.
import { imgURL, clientId } from './api.js';
import { h, clear } from './dom.js';
import { store, kindOf, extOf } from './store.js';
import { starsText, votesText, plainName } from './grid.js';
import { mountExif, showExif, toggleExif } from './exif.js';

let root, stage, pic, img, afLayer, ph, top, counter, video, frame;
let zoomed = false;
let showAF = localStorage.getItem('bd.af') !== '0';
let shown = null; // the item drawn
let natural = { w: 0, h: 0 };
let fit = { w: 0, h: 0, x: 0, y: 0 };
let pan = { x: 0.5, y: 0.5 }; // the point of the picture at the centre when zoomed
let onChange = () => {};
const ahead = new Map(); // url → Image, the neighbours' previews

export function loupeState() {
  return { zoom: zoomed, af: showAF, panX: pan.x, panY: pan.y };
}

export function onLoupeChange(fn) {
  onChange = fn;
}

function buildStage() {
  img = h('img', { class: 'lp-img', alt: '', draggable: 'false' });
  afLayer = h('div', { class: 'lp-af' });
  pic = h('div', { class: 'lp-pic' }, img, afLayer);
  ph = h('div', { class: 'lp-ph', hidden: true });
  stage = h('div', { class: 'lp-stage' }, pic, ph);
  counter = h('span', { class: 'lp-count' });
  top = h('div', { class: 'lp-top' });
  const prev = h('button', { class: 'lp-nav prev', title: 'Previous (←)', 'aria-label': 'Previous photo' }, '‹');
  const next = h('button', { class: 'lp-nav next', title: 'Next (→)', 'aria-label': 'Next photo' }, '›');
  prev.addEventListener('click', () => store.setCursor(store.cursor - 1));
  next.addEventListener('click', () => store.setCursor(store.cursor + 1));
  const back = h('button', { class: 'lp-back', title: 'Back to the grid (Esc)' }, '▦ Grid');
  back.addEventListener('click', () => store.setMode('grid'));
  const tools = h('div', { class: 'lp-tools' },
    h('button', { class: 'lp-tool', dataset: { tool: 'zoom' }, title: 'Zoom to the full picture (Z)', onclick: () => toggleZoom() }, '1:1'),
    h('button', { class: 'lp-tool', dataset: { tool: 'af' }, title: 'Focus boxes (F)', onclick: () => toggleAF() }, 'AF'),
    h('button', { class: 'lp-tool', dataset: { tool: 'info' }, title: 'Capture facts (I)', onclick: () => toggleExif() }, 'Info'));
  const bar = h('div', { class: 'lp-bar' }, back, top, counter, tools);
  root.append(stage, bar, prev, next);
  mountExif(root);

  // Click zooms in on the clicked point; a drag moves the zoomed picture.
  let drag = null;
  stage.addEventListener('pointerdown', (e) => {
    if (!shown || kindOf(shown) !== 'photo' || e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y, moved: false };
    stage.setPointerCapture(e.pointerId);
  });
  stage.addEventListener('pointermove', (e) => {
    if (!drag || !zoomed) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    const s = scale();
    pan.x = clamp01(drag.px - dx / (fit.w * s));
    pan.y = clamp01(drag.py - dy / (fit.h * s));
    place();
  });
  stage.addEventListener('pointerup', (e) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    if (moved) return onChange();
    const r = pic.getBoundingClientRect();
    if (!zoomed && r.width) {
      pan.x = clamp01((e.clientX - r.left) / r.width);
      pan.y = clamp01((e.clientY - r.top) / r.height);
    }
    toggleZoom();
  });
  new ResizeObserver(() => {
    if (store.mode === 'loupe') measure();
  }).observe(stage);
}

const clamp01 = (v) => Math.max(0, Math.min(1, v));

function scale() {
  if (!zoomed || !fit.w) return 1;
  const full = (shown && shown.w) || natural.w;
  return Math.max(full / fit.w, 2);
}

// measure fits the picture into the stage, keeping its proportions.
const MARGIN = 14;

function measure() {
  const sw = stage.clientWidth;
  const sh = stage.clientHeight;
  const w = (shown && shown.w) || natural.w || 4;
  const hh = (shown && shown.h) || natural.h || 3;
  const k = Math.max(0.01, Math.min((sw - MARGIN * 2) / w, (sh - MARGIN * 2) / hh));
  fit = { w: Math.round(w * k), h: Math.round(hh * k) };
  fit.x = Math.round((sw - fit.w) / 2);
  fit.y = Math.round((sh - fit.h) / 2);
  pic.style.width = `${fit.w}px`;
  pic.style.height = `${fit.h}px`;
  place();
}

function place() {
  const s = scale();
  let tx = fit.x;
  let ty = fit.y;
  if (s !== 1) {
    // Keep the pan point at the stage's centre, but no empty margin inside it.
    const sw = stage.clientWidth;
    const sh = stage.clientHeight;
    const W = fit.w * s;
    const H = fit.h * s;
    tx = W <= sw ? (sw - W) / 2 : Math.min(0, Math.max(sw - W, sw / 2 - pan.x * W));
    ty = H <= sh ? (sh - H) / 2 : Math.min(0, Math.max(sh - H, sh / 2 - pan.y * H));
  }
  pic.style.transform = `translate(${tx}px, ${ty}px) scale(${s})`;
  pic.style.setProperty('--inv', String(1 / s));
  root.classList.toggle('zoomed', zoomed);
}

function drawAF() {
  clear(afLayer);
  afLayer.hidden = !showAF;
  const boxes = (shown && shown.af) || [];
  for (const b of boxes) {
    afLayer.append(h('div', {
      class: 'af-box',
      style: { left: `${b.x * 100}%`, top: `${b.y * 100}%`, width: `${b.w * 100}%`, height: `${b.h * 100}%` },
    }));
  }
  root.querySelector('[data-tool="af"]').classList.toggle('on', showAF);
  root.querySelector('[data-tool="af"]').disabled = !boxes.length;
}

function drawCaption(it) {
  clear(top);
  top.append(h('span', { class: 'lp-name', title: (it.files || [it.file]).join('\n') }, plainName(it.stem)));
  top.append(h('span', { class: 'lp-pile' }, store.pileLabel(it.folder || '')));
  const st = starsText(it.rating);
  if (st) top.append(h('span', { class: 'stars' }, st));
  for (const v of votesText(it.votes)) top.append(h('span', { class: 'vote' }, v));
  for (const t of [...(it.tags || []), ...(it.nameTags || [])]) top.append(h('span', { class: 'tag' }, t));
  if (it.ts) top.append(h('span', { class: 'lp-when' }, it.ts));
  counter.textContent = `${store.cursor + 1} of ${store.view.length}`;
}

// placeholder tells why there is no picture, in the program's own words
// when it gave some.
async function placeholder(it, url, why) {
  ph.hidden = false;
  pic.hidden = true;
  clear(ph);
  const text = h('p', { class: 'lp-why' }, why || '');
  ph.append(h('div', { class: 'lp-ext' }, (extOf(it.file || '') || '?').toUpperCase()), h('p', { class: 'lp-file' }, it.file), text);
  if (!why && url) {
    try {
      const res = await fetch(url, { cache: 'no-store', headers: { 'X-BD-Client': clientId } });
      const body = (await res.text()).trim();
      let msg = body;
      try {
        msg = JSON.parse(body).error || body;
      } catch {
        // plain text
      }
      if (shown === it) text.textContent = res.ok ? 'The browser cannot draw this picture.' : msg;
    } catch {
      if (shown === it) text.textContent = "Brindlex isn't answering.";
    }
  }
}

function stopMedia() {
  if (video) {
    video.pause();
    video.removeAttribute('src');
    video.load();
    video.remove();
    video = null;
  }
  if (frame) {
    frame.remove();
    frame = null;
  }
}

function drawPhoto(it) {
  const kind = kindOf(it);
  stopMedia();
  ph.hidden = true;
  pic.hidden = false;
  img.hidden = kind !== 'photo';
  natural = { w: it.w || 0, h: it.h || 0 };
  if (kind === 'doc') {
    zoomed = false;
    pic.hidden = true;
    frame = h('iframe', { class: 'lp-doc', src: imgURL(it, 'doc'), title: it.file });
    stage.append(frame);
    return;
  }
  if (kind === 'video') {
    zoomed = false;
    video = h('video', { class: 'lp-video', controls: true, preload: 'metadata', playsinline: true, poster: imgURL(it, 'preview') });
    video.src = imgURL(it, 'video');
    video.addEventListener('loadedmetadata', () => {
      if (!natural.w && video.videoWidth) {
        natural = { w: video.videoWidth, h: video.videoHeight };
        measure();
      }
    });
    video.addEventListener('error', () => {
      if (shown === it) placeholder(it, '', 'This browser cannot play this video.');
    });
    pic.prepend(video);
    measure();
    return;
  }
  const previewURL = imgURL(it, 'preview');
  const thumbURL = imgURL(it, 'thumb');
  // The thumbnail (already loaded by the grid) stands in until the preview comes.
  img.src = thumbURL;
  const want = zoomed ? imgURL(it, 'full') : previewURL;
  const loader = ahead.get(want) || new Image();
  const done = () => {
    if (shown !== it) return;
    if (!natural.w) {
      natural = { w: loader.naturalWidth, h: loader.naturalHeight };
      measure();
    }
    img.src = want;
  };
  if (loader.complete && loader.naturalWidth) done();
  else {
    loader.onload = done;
    loader.onerror = () => {
      if (shown === it) placeholder(it, want);
    };
    if (!loader.src) loader.src = want;
  }
  measure();
}

// loadAhead fetches the previews of the next two photos and the previous one.
function loadAhead() {
  const keep = new Set();
  for (const d of [1, 2, -1]) {
    const it = store.view[store.cursor + d];
    if (!it || kindOf(it) !== 'photo') continue;
    const url = imgURL(it, 'preview');
    keep.add(url);
    if (!ahead.has(url)) {
      const im = new Image();
      im.decoding = 'async';
      im.src = url;
      ahead.set(url, im);
    }
  }
  const cur = store.current();
  if (cur) keep.add(imgURL(cur, 'preview'));
  for (const url of ahead.keys()) if (!keep.has(url)) ahead.delete(url);
}

function draw() {
  if (store.mode !== 'loupe') return;
  const it = store.current();
  if (!it) {
    stopMedia();
    shown = null;
    pic.hidden = true;
    ph.hidden = false;
    clear(ph).append(h('p', { class: 'lp-why' }, `Nothing left in ${store.pileLabel(store.pile)}.`));
    clear(top);
    counter.textContent = '';
    showExif(null);
    return;
  }
  const same = shown && shown.stem === it.stem && shown.folder === it.folder && shown.v === it.v;
  const changed = shown !== it;
  shown = it;
  drawCaption(it);
  if (!same) {
    if (zoomed) zoomed = false;
    pan = { x: 0.5, y: 0.5 };
    drawPhoto(it);
  } else if (changed && kindOf(it) === 'photo' && !video) {
    measure();
  }
  drawAF();
  root.querySelector('[data-tool="zoom"]').classList.toggle('on', zoomed);
  showExif(it);
  loadAhead();
}

export function toggleZoom(on = !zoomed) {
  if (!shown || kindOf(shown) !== 'photo') return;
  if (on === zoomed) return;
  zoomed = on;
  if (zoomed) {
    const full = imgURL(shown, 'full');
    const it = shown;
    const im = new Image();
    im.onload = () => {
      if (shown === it && zoomed) img.src = full;
    };
    im.src = full;
  }
  place();
  root.querySelector('[data-tool="zoom"]').classList.toggle('on', zoomed);
  onChange();
}

export function toggleAF(on = !showAF) {
  showAF = on;
  localStorage.setItem('bd.af', showAF ? '1' : '0');
  if (shown) drawAF();
  onChange();
}

// applyView follows another tab's zoom and focus boxes.
export function applyLoupeView(v) {
  if (typeof v.af === 'boolean' && v.af !== showAF) {
    showAF = v.af;
    if (shown) drawAF();
  }
  if (typeof v.panX === 'number') pan = { x: clamp01(v.panX), y: clamp01(v.panY || 0.5) };
  if (typeof v.zoom === 'boolean' && v.zoom !== zoomed) toggleZoom(v.zoom);
  else place();
}

export function mountLoupe(el) {
  root = el;
  buildStage();
  store.on('cursor', draw);
  store.on('items', draw);
  store.on('mode', () => {
    root.hidden = store.mode !== 'loupe';
    if (store.mode === 'loupe') {
      shown = null;
      draw();
    } else {
      stopMedia();
      shown = null;
      zoomed = false;
    }
  });
}
