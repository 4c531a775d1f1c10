// The loupe: one photo as large as the window allows, the full picture when
// zoomed, focus boxes over it, and the neighbours rendered ahead by the program so that the
// arrow keys move without waiting. Videos play, documents are drawn by the
// browser, and a photo without a picture yet shows why.
import { imgURL, clientId, api } from './api.js';
import { notify, showError } from './notice.js';
import { h, clear } from './dom.js';
import { store, kindOf, extOf, takenText } from './store.js';
import { votesText, plainName, kindsText, placedMark, gpsMark } from './grid.js';
import { mountExif, showExif, toggleExif } from './exif.js';
import { flag, onPref, togglePref } from './prefs.js';
import { mountNotes, showNotes } from './notes.js';
import { showDoc } from './doc.js';
import { prefetchAround } from './prefetch.js';
import { icon, stars as showStars } from './icons.js';
import { editedSize, frame as frameEdit, isCropping, mountCropFrame, editTools, copyEdit } from './edit.js';

let root, stage, pic, img, afLayer, ph, top, counter, video, frame, notesPanel;
let stopDoc = null;
// The zoom: 0 fits the photo to the window; 1, 2 and 4 draw one picture
// pixel on 1, 2 or 4 screen pixels (device pixels, not CSS pixels).
const LEVELS = [0, 1, 2, 4];
let level = 0;
let showAF = localStorage.getItem('bd.af') !== '0';
let shown = null; // the item drawn
let natural = { w: 0, h: 0 };
let fit = { w: 0, h: 0, x: 0, y: 0 };
let pan = { x: 0.5, y: 0.5 }; // the point of the picture at the centre when zoomed
let onChange = () => {};

export function loupeState() {
  return { zoom: level > 0, level, af: showAF, panX: pan.x, panY: pan.y };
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
  const back = h('button', { class: 'lp-back', title: 'Back to the grid (Esc)' }, icon('grid'), ' Grid');
  back.addEventListener('click', () => store.setMode('grid'));
  const tools = h('div', { class: 'lp-tools' },
    h('button', { class: 'lp-tool', dataset: { tool: 'zoom' }, title: 'One picture pixel per screen pixel (Z; + and − or the wheel for more)', onclick: () => toggleZoom() }, '1:1'),
    h('button', { class: 'lp-tool', dataset: { tool: 'orig' }, title: 'The original file instead of the preview (O)', onclick: () => togglePref('bd.orig') }, 'Orig'),
    h('button', { class: 'lp-tool', dataset: { tool: 'af' }, title: 'Focus boxes (F)', onclick: () => toggleAF() }, 'AF'),
    h('button', { class: 'lp-tool', dataset: { tool: 'info' }, title: 'Capture facts (I)', onclick: () => toggleExif() }, 'Info'),
    ...editTools());
  const bar = h('div', { class: 'lp-bar' }, back, top, counter, tools);
  notesPanel = h('aside', { class: 'lp-notes', hidden: !flag('bd.notes'), 'aria-label': 'Notes' });
  root.append(stage, bar, prev, next, notesPanel);
  mountExif(root);
  mountNotes(notesPanel, pic);
  mountCropFrame(pic, () => shown, () => measure());

  // Click zooms in on the clicked point; a drag moves the zoomed picture.
  let drag = null;
  stage.addEventListener('pointerdown', (e) => {
    if (!shown || kindOf(shown) !== 'photo' || e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y, moved: false };
    stage.setPointerCapture(e.pointerId);
  });
  stage.addEventListener('pointermove', (e) => {
    if (!drag || !level) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    const sz = drawn();
    pan.x = clamp01(drag.px - dx / sz.w);
    pan.y = clamp01(drag.py - dy / sz.h);
    place();
  });
  stage.addEventListener('pointerup', (e) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    if (moved) return onChange();
    setLevel(level ? 0 : 1, stagePoint(e));
  });
  // The wheel steps the zoom around the point under the cursor; a trackpad's
  // small steps add up to one.
  let wheel = 0;
  stage.addEventListener('wheel', (e) => {
    if (!shown || kindOf(shown) !== 'photo') return;
    e.preventDefault();
    wheel += e.deltaMode === 1 ? e.deltaY * 40 : e.deltaY;
    if (Math.abs(wheel) < 50) return;
    const d = wheel < 0 ? 1 : -1;
    wheel = 0;
    zoomStep(d, stagePoint(e));
  }, { passive: false });
  new ResizeObserver(() => {
    if (store.mode === 'loupe') measure();
  }).observe(stage);
}

const clamp01 = (v) => Math.max(0, Math.min(1, v));

const stagePoint = (e) => {
  const r = stage.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
};

// ownSize is the picture's size before its edit; picSize the photo's size
// in picture pixels as displayed: turned and cut by its edit.
function ownSize() {
  return { w: (shown && shown.w) || natural.w || 4, h: (shown && shown.h) || natural.h || 3 };
}

function picSize() {
  return editedSize(shown, ownSize(), isCropping());
}

// drawn is the drawing's size in CSS pixels: fitted, or the picture's own
// pixels times the level over the screen's device pixels per CSS pixel.
function drawn() {
  if (!level || !fit.w) return { w: fit.w, h: fit.h };
  const { w, h: hh } = picSize();
  const dpr = window.devicePixelRatio || 1;
  return { w: (w * level) / dpr, h: (hh * level) / dpr };
}

// measure fits the picture into the stage, keeping its proportions.
const MARGIN = 14;

function measure() {
  const sw = stage.clientWidth;
  const sh = stage.clientHeight;
  const { w, h: hh } = picSize();
  const k = Math.max(0.01, Math.min((sw - MARGIN * 2) / w, (sh - MARGIN * 2) / hh));
  fit = { w: Math.round(w * k), h: Math.round(hh * k) };
  fit.x = Math.round((sw - fit.w) / 2);
  fit.y = Math.round((sh - fit.h) / 2);
  place();
}

// offset is where the drawing's top left corner goes: zoomed, the pan point
// at the stage's centre, but no empty margin inside the stage.
function offset(sz) {
  if (!level) return { x: fit.x, y: fit.y };
  const sw = stage.clientWidth;
  const sh = stage.clientHeight;
  const W = sz.w;
  const H = sz.h;
  return {
    x: W <= sw ? (sw - W) / 2 : Math.min(0, Math.max(sw - W, sw / 2 - pan.x * W)),
    y: H <= sh ? (sh - H) / 2 : Math.min(0, Math.max(sh - H, sh / 2 - pan.y * H)),
  };
}

// The drawing is laid out at its zoomed size (not scaled by a transform), so
// the browser draws the picture's own pixels rather than an enlarged fit.
function place() {
  const sz = drawn();
  const o = offset(sz);
  pic.style.width = `${sz.w}px`;
  pic.style.height = `${sz.h}px`;
  pic.style.transform = `translate(${o.x}px, ${o.y}px)`;
  // The edit: the picture turned and cut inside the drawing's box. Focus
  // boxes are in the unturned picture, so they wait while it is edited.
  frameEdit(pic, video || img, shown, ownSize(), isCropping());
  afLayer.style.visibility = pic.classList.contains('edited') ? 'hidden' : '';
  root.classList.toggle('zoomed', level > 0);
  root.classList.toggle('pixels', level > 1);
  const btn = root.querySelector('[data-tool="zoom"]');
  if (btn) {
    btn.classList.toggle('on', level > 0);
    btn.textContent = level > 1 ? `${level}:1` : '1:1';
  }
}

// setLevel zooms to a level keeping the picture point under `at` (a point of
// the stage; its centre when not given) where it is.
function setLevel(next, at) {
  if (!shown || kindOf(shown) !== 'photo') return;
  next = Math.max(0, Math.min(LEVELS[LEVELS.length - 1], next));
  if (next === level) return;
  const sw = stage.clientWidth;
  const sh = stage.clientHeight;
  const p = at || { x: sw / 2, y: sh / 2 };
  const sz0 = drawn();
  const o0 = offset(sz0);
  const fx = clamp01((p.x - o0.x) / sz0.w);
  const fy = clamp01((p.y - o0.y) / sz0.h);
  const was = level;
  level = next;
  const sz1 = drawn();
  if (level) {
    pan.x = clamp01((sw / 2 - p.x) / sz1.w + fx);
    pan.y = clamp01((sh / 2 - p.y) / sz1.h + fy);
  } else {
    pan = { x: 0.5, y: 0.5 };
  }
  if (level && !was) loadFull();
  place();
  onChange();
}

export function zoomStep(d, at) {
  const i = LEVELS.indexOf(level);
  setLevel(LEVELS[Math.max(0, Math.min(LEVELS.length - 1, i + d))], at);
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
  top.append(h('span', { class: 'lp-kinds' }, kindsText(it)));
  top.append(h('span', { class: 'lp-pile' }, store.pileLabel(it.folder || '')));
  if (it.rating) top.append(showStars(h('span', { class: 'stars' }), it.rating));
  for (const v of votesText(it.votes)) top.append(h('span', { class: 'vote' }, v));
  for (const t of [...(it.tags || []), ...(it.nameTags || [])]) top.append(h('span', { class: 'tag' }, t));
  if (it.geo === 'inferred') top.append(placedMark());
  else if (it.geo === 'gps') top.append(gpsMark());
  if (it.ts) top.append(h('span', { class: 'lp-when' }, takenText(it)));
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
      let msg;
      if (res.ok) {
        msg = damageOf(it.file || '', new Uint8Array(await res.arrayBuffer()));
      } else {
        const body = (await res.text()).trim();
        msg = body;
        try {
          msg = JSON.parse(body).error || body;
        } catch {
          // plain text
        }
      }
      if (shown === it) text.textContent = msg;
    } catch {
      if (shown === it) text.textContent = "Brindlex isn't answering.";
    }
  }
}

// Where a picture the browser could not draw came whole from the program,
// what its bytes tell of the damage: its start and end against its format's.
const SIGNS = {
  jpeg: { start: [0xff, 0xd8, 0xff], end: [0xff, 0xd9], name: 'JPEG' },
  png: { start: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], end: [0xae, 0x42, 0x60, 0x82], name: 'PNG' },
  gif: { start: [0x47, 0x49, 0x46, 0x38], end: [0x3b], name: 'GIF' },
};
const SIGN_OF = { jpg: 'jpeg', jpeg: 'jpeg', jpe: 'jpeg', png: 'png', gif: 'gif' };

function kb(n) {
  return n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KB`;
}

export function damageOf(file, bytes) {
  const sign = SIGNS[SIGN_OF[extOf(file)]];
  const name = file.split('/').pop();
  if (!bytes.length) return `${name} is empty: it holds no picture.`;
  const has = (want, at) => want.every((b, i) => bytes[at + i] === b);
  if (sign && !has(sign.start, 0)) return `${name} is damaged: it does not begin as a ${sign.name} file does (${kb(bytes.length)}).`;
  // A JPEG may carry a few bytes of padding after its end marker.
  const tail = bytes.length - sign?.end.length;
  const ends = sign && [0, 1, 2, 3, 4, 5, 6, 7].some((k) => tail - k >= 0 && has(sign.end, tail - k));
  if (sign && !ends) return `${name} is cut short: its picture stops before its end (${kb(bytes.length)} are there).`;
  return `${name} is damaged: the browser cannot draw its picture (${kb(bytes.length)}).`;
}

function stopMedia() {
  if (video) {
    video.pause();
    video.removeAttribute('src');
    video.load();
    video.remove();
    video = null;
  }
  if (stopDoc) {
    stopDoc();
    stopDoc = null;
  }
  if (frame) {
    frame.remove();
    frame = null;
  }
  stopVideoNote();
}

// Video: played by the browser when it says it can (a try when the clip's
// type is unknown); otherwise, or when playing fails, the clip's first frame
// from the program with a note. S keeps the frame on screen as a photo.
let videoNote = null;

function stopVideoNote() {
  if (videoNote) {
    videoNote.remove();
    videoNote = null;
  }
}

function firstFrame(it) {
  if (shown !== it) return;
  if (video) {
    video.pause();
    video.removeAttribute('src');
    video.load();
    video.remove();
    video = null;
  }
  ph.hidden = true;
  pic.hidden = false;
  img.hidden = false;
  img.src = imgURL(it, 'preview');
  img.onerror = () => {
    if (shown === it) placeholder(it, '', 'This browser cannot play this video.');
  };
  stopVideoNote();
  videoNote = h('p', { class: 'lp-video-note', role: 'note', style: 'position:absolute;left:50%;bottom:4.5em;transform:translateX(-50%);margin:0;padding:.3em .8em;border-radius:4px;background:rgba(0,0,0,.7);color:#fff;pointer-events:none' },
    'This browser cannot play this video: its first frame is shown.');
  stage.append(videoNote);
  measure();
}

function showVideo(it) {
  const probe = document.createElement('video');
  if (it.mime && !probe.canPlayType(it.mime)) {
    firstFrame(it);
    return;
  }
  video = h('video', { class: 'lp-video', controls: true, preload: 'metadata', playsinline: true, poster: imgURL(it, 'preview') });
  video.src = imgURL(it, 'video');
  video.addEventListener('loadedmetadata', () => {
    if (!natural.w && video.videoWidth) {
      natural = { w: video.videoWidth, h: video.videoHeight };
      measure();
    }
  });
  video.addEventListener('error', () => firstFrame(it));
  pic.prepend(video);
  measure();
}

export function videoPlaying() {
  return !!(video && shown && kindOf(shown) === 'video');
}

// The frame on screen at the video's full size, as JPEG, posted as a new
// photo beside the clip; the listing is read again to show it.
export async function saveFrame() {
  if (!videoPlaying() || video.readyState < 2 || !video.videoWidth) return;
  const it = shown;
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
  const jpeg = canvas.toDataURL('image/jpeg', 0.95);
  const t = video.currentTime;
  try {
    const reply = await api('/api/frame', { body: { f: it.file, r: it.root || 0, d: it.folder || '', t, jpeg } });
    await copyEdit(it, reply.item);
    notify(`Frame saved as ${reply.item.file}`);
    // main.js is loaded already; importing it here keeps the two modules out of each other's start.
    const { loadState } = await import('./main.js');
    await loadState();
  } catch (err) {
    showError(err);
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
    level = 0;
    pic.hidden = true;
    frame = h('div', { class: 'lp-doc', role: 'document', 'aria-label': it.file });
    stage.append(frame);
    stopDoc = showDoc(frame, imgURL(it, 'doc'), it.file);
    return;
  }
  if (kind === 'video') {
    level = 0;
    showVideo(it);
    return;
  }
  const previewURL = imgURL(it, 'preview');
  const thumbURL = imgURL(it, 'thumb');
  // The thumbnail (already loaded by the grid) stands in until the preview comes.
  img.src = thumbURL;
  const want = level || flag('bd.orig') ? imgURL(it, 'full') : previewURL;
  const loader = new Image();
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
    showNotes(null);
    return;
  }
  const same = shown && shown.stem === it.stem && shown.folder === it.folder && shown.v === it.v;
  const changed = shown !== it;
  shown = it;
  drawCaption(it);
  if (!same) {
    level = 0;
    pan = { x: 0.5, y: 0.5 };
    drawPhoto(it);
  } else if (changed && kindOf(it) === 'photo' && !video) {
    measure();
  }
  drawAF();
  place();
  root.querySelector('[data-tool="orig"]').classList.toggle('on', flag('bd.orig'));
  showExif(it);
  showNotes(kindOf(it) === 'photo' ? it : null);
  prefetchAround();
}

// loadFull swaps in the full picture once it has arrived.
function loadFull() {
  const full = imgURL(shown, 'full');
  if (img.src.endsWith(full)) return;
  const it = shown;
  const im = new Image();
  im.onload = () => {
    if (shown === it && (level || flag('bd.orig'))) img.src = full;
  };
  im.src = full;
}

// toggleZoom goes between the fitted photo and one picture pixel per screen pixel.
export function toggleZoom(on = !level) {
  setLevel(on ? (level || 1) : 0);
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
  const want = typeof v.level === 'number' && LEVELS.includes(v.level) ? v.level : typeof v.zoom === 'boolean' ? (v.zoom ? Math.max(level, 1) : 0) : level;
  if (want !== level && shown && kindOf(shown) === 'photo') {
    if (!level) loadFull();
    level = want;
  }
  if (typeof v.panX === 'number') pan = { x: clamp01(v.panX), y: clamp01(v.panY || 0.5) };
  place();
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
      level = 0;
    }
  });
  onPref('bd.orig', () => {
    if (store.mode !== 'loupe' || !shown) return;
    shown = null;
    draw();
  });
  onPref('bd.notes', (v) => { notesPanel.hidden = v !== '1'; });
}
