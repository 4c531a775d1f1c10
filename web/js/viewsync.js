// View sync: while it is on, every tab of the library shows the same pile,
// photo, zoom and focus boxes as the tab that moved last.
import { api } from './api.js';
import { store, keyOf } from './store.js';
import { loupeState, applyLoupeView, onLoupeChange } from './loupe.js';
import { showError } from './notice.js';

let on = false;
let applying = false;
let timer = null;
let button = null;
let pending = null;

function viewState() {
  const it = store.current();
  return { pile: store.pile, folder: it ? it.folder || '' : '', stem: it ? it.stem : '', mode: store.mode, ...loupeState() };
}

function drawButton() {
  if (!button) return;
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.title = on ? 'Tabs follow each other (click to stop)' : 'Make every tab show the same photo';
}

function post() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    api('/api/view', { body: { on, state: on ? viewState() : null } }).catch(showError);
  }, 80);
}

function changed() {
  if (on && !applying && store.loaded) post();
}

export function setViewSync(v) {
  on = v;
  drawButton();
  api('/api/view', { body: on ? { on, state: viewState() } : { on } }).catch(showError);
}

function apply(st) {
  applying = true;
  try {
    if (typeof st.pile === 'string') store.setPile(st.pile);
    if (st.stem) {
      const k = keyOf({ folder: st.folder, stem: st.stem });
      const i = store.view.findIndex((it) => keyOf(it) === k);
      if (i >= 0) store.setCursor(i);
    }
    if (st.mode === 'grid' || st.mode === 'loupe') store.setMode(st.mode);
    if (store.mode === 'loupe') applyLoupeView(st);
  } finally {
    applying = false;
  }
}

// viewNotice follows another tab, or the state kept for a new stream's hello.
export function viewNotice(n) {
  on = !!n.on;
  drawButton();
  if (!(on && n.state && typeof n.state === 'object')) return;
  if (store.loaded) apply(n.state);
  else pending = n.state;
}

// viewLoaded applies a shared view that came before the photos did.
export function viewLoaded() {
  if (pending && on) apply(pending);
  pending = null;
}

export function mountViewSync(btn) {
  button = btn;
  btn.addEventListener('click', () => setViewSync(!on));
  drawButton();
  for (const t of ['cursor', 'pile', 'mode']) store.on(t, changed);
  onLoupeChange(changed);
}
