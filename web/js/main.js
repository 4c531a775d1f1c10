// Start-up of the interface: sign-in, the state, the change stream, and the
// bar, grid, loupe and overlays around them.
import { api, setSession, startPresence, session } from './api.js';
import { openStream, onNotice, setReread } from './events.js';
import { installSignIn } from './signin.js';
import { store, shownPiles } from './store.js';
import { user, onPref, setPref, sortOrder, SORTS, startSync } from './prefs.js';
import { mountGrid } from './grid.js';
import { mountLoupe } from './loupe.js';
import { installKeys } from './keys.js';
import { actionNotice, setReload } from './cull.js';
import { openHelp, closeHelp } from './help.js';
import { openSettings, closeSettings, setSettingsHooks } from './settings.js';
import { openErase, closeErase, setEraseReload } from './erase.js';
import { openCommand, closeCommand } from './command.js';
import { closeMoveDialog } from './move.js';
import { closeExportDialog, openExportDialog } from './export.js';
import { jobNotice } from './jobs.js';
import { mountViewSync, viewNotice, viewLoaded } from './viewsync.js';
import { mountCapture } from './capture.js';
import { notify, showError, clearFolderNotes } from './notice.js';
import { h, clear, $, plural } from './dom.js';
import { mountPopout } from './popout.js';
import { openMap, closeMap } from './geo.js';
import { openPlaceData, closePlaceData } from './placedata.js';
import { closeTrip } from './trip.js';
import { icon } from './icons.js';

// ---- State -------------------------------------------------------------------

let loading = null;
let again = false;
// The settings open by themselves once while no folders are open; a user who
// closed them is not asked again by every later read of the state.
let setupOffered = false;

function offerSetup() {
  if (setupOffered) return;
  setupOffered = true;
  openSettings({ setup: true });
}
let shownWarnings = '';
let shownLibrary = null;

function adopt(st) {
  if (st.session) setSession(st.session);
  // The notes of one folder go when another opens.
  const library = JSON.stringify([st.session || '', st.dirs || [], st.opts || {}]);
  if (shownLibrary !== null && library !== shownLibrary) {
    clearFolderNotes();
    shownWarnings = '';
  }
  shownLibrary = library;
  store.setState(st);
  viewLoaded();
  const w = (st.warnings || []).join('\n');
  if (w && w !== shownWarnings) for (const line of st.warnings) notify(line, 'warn');
  shownWarnings = w;
  drawStage();
}

// loadState reads the whole state; calls while one is on the way make one more read after it.
export function loadState() {
  if (loading) {
    again = true;
    return loading;
  }
  loading = (async () => {
    try {
      performance.mark('bd-state-asked');
      const st = await api('/api/state');
      performance.mark('bd-state-came');
      adopt(st);
      performance.mark('bd-state-shown');
      if (st.setup) offerSetup();
      else setupOffered = false;
    } catch (err) {
      if (err.setup) {
        store.setState({ items: [] });
        drawStage();
        offerSetup();
      } else {
        store.error = err.message;
        drawStage();
        if (store.loaded) showError(err);
      }
    } finally {
      loading = null;
      if (again) {
        again = false;
        loadState();
      }
    }
  })();
  return loading;
}

// ---- The bar and the status line ----------------------------------------------

function drawPiles() {
  const nav = $('#piles');
  clear(nav);
  for (const p of shownPiles()) {
    const n = store.count(p.folder);
    const on = !store.filter && store.pile === p.folder;
    const tab = h('button', {
      class: `pile pile-${p.key}${on ? ' on' : ''}`, role: 'tab',
      'aria-selected': on ? 'true' : 'false', dataset: { pile: p.folder, count: String(n) },
      title: p.folder ? `Photos in ${store.pileLabel(p.folder)}` : 'Photos not sorted yet',
    }, h('span', { class: 'dot' }), store.pileLabel(p.folder), h('span', { class: 'n' }, n.toLocaleString()));
    tab.addEventListener('click', () => {
      store.setPile(p.folder);
      if (store.mode === 'loupe' && !store.view.length) store.setMode('grid');
    });
    nav.append(tab);
  }
  if (store.filter) {
    const leave = h('button', { class: 'close', title: 'Back to the pile', 'aria-label': 'Back to the pile' }, '×');
    leave.addEventListener('click', () => store.setPile(store.pile));
    nav.append(h('span', { class: 'pile pile-filter on', role: 'tab', 'aria-selected': 'true' },
      `Filter ${store.filter.name}`, leave));
  }
}

const baseName = (p) => p.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || p;

function drawStatus() {
  const st = $('#status');
  clear(st);
  const left = h('span', { class: 'left' });
  if (store.dirs.length) left.append(h('span', { class: 'folders', title: store.dirs.join('\n') }, store.dirs.map(baseName).join(' · ')));
  if (store.opts.output) left.append(h('span', { class: 'muted' }, ` → ${baseName(store.opts.output)}`));
  if (store.opts.event) left.append(h('span', { class: 'tagline' }, 'event'));
  if (store.opts.immutable) left.append(h('span', { class: 'tagline' }, 'originals never change'));
  if (store.loaded) left.append(h('span', { class: 'count' }, plural(store.view.length, 'photo') + ' here'));
  if (store.selected.size) left.append(h('span', { class: 'sel' }, `${store.selected.size.toLocaleString()} selected`));
  const right = h('span', { class: 'right' });
  if (user()) right.append(h('span', { class: 'user', title: 'Ratings are your votes in this tab' }, `voting as ${user()}`));
  if (store.profile) right.append(h('span', null, `profile ${store.profile}`));
  if (store.raw) right.append(h('span', { title: 'RAW engine' }, `RAW: ${store.raw}`));
  if (store.loaded && store.scanMs >= 0 && store.dirs.length) right.append(h('span', null, `read in ${store.scanMs} ms`));
  st.append(left, right);
  const where = store.dirs.map(baseName).join(', ');
  const shown = store.filter ? `filter ${store.filter.name}` : store.pileLabel(store.pile);
  document.title = where ? `${where} · ${shown} — Brindlex` : 'Brindlex';
}

// drawStage shows the grid or loupe, or what stands in their place: the
// program's sentence when the state could not be read, the way to settings
// when no folders are open.
function drawStage() {
  const empty = $('#nothing');
  const noLibrary = !store.dirs.length && !store.items.length;
  if (store.error || (store.loaded && noLibrary)) {
    clear(empty);
    empty.hidden = false;
    if (store.error) empty.append(h('p', { class: 'why' }, store.error));
    else empty.append(h('p', { class: 'why' }, 'No folders open yet.'));
    empty.append(h('button', { class: 'primary', onclick: () => openSettings({ setup: !store.dirs.length }) }, 'Choose folders…'));
  } else {
    empty.hidden = true;
  }
  drawStatus();
}

// ---- The order menu -------------------------------------------------------------

function mountOrder(sel) {
  for (const o of SORTS) sel.append(h('option', { value: o.id }, o.label));
  sel.value = sortOrder();
  sel.addEventListener('change', () => {
    setPref('bd.sort', sel.value);
    sel.blur();
  });
  onPref('bd.sort', () => {
    sel.value = sortOrder();
    store.setOrder(sortOrder());
  });
}

// ---- Changes made outside the program --------------------------------------------

// A tab that comes back to the front reads the state again: files may have
// come and gone on disk meanwhile. The photo in view and the selection stay.
let backTimer = 0;
function cameBack() {
  if (document.visibilityState === 'hidden' || !store.loaded) return;
  clearTimeout(backTimer);
  backTimer = setTimeout(() => loadState(), 30);
}

// ---- Start --------------------------------------------------------------------

function boot() {
  installSignIn();
  $('#shot-btn').prepend(icon('camera'));
  $('#sync-btn').prepend(icon('sync'));
  $('#settings-btn').prepend(icon('gear'));
  mountGrid($('#grid'), () => store.setMode('loupe'));
  mountLoupe($('#loupe'));
  mountViewSync($('#sync-btn'));
  mountCapture($('#shot-btn'));
  mountPopout($('#help-btn'));
  mountOrder($('#sort'));
  onPref('bd.showPublic', (v) => {
    if (v !== '1' && store.pile === 'Public') store.setPile('');
    drawPiles();
  });
  onPref('bd.user', () => drawStatus());
  addEventListener('focus', cameBack);
  document.addEventListener('visibilitychange', cameBack);
  store.on('counts', drawPiles);
  store.on('pile', () => { drawPiles(); drawStatus(); });
  store.on('selection', drawStatus);
  store.on('items', drawStatus);
  store.on('status', drawStatus);
  drawPiles();

  $('#help-btn').addEventListener('click', () => openHelp());
  $('#settings-btn').addEventListener('click', () => openSettings());
  $('#map-btn').addEventListener('click', () => openMap());
  $('#place-btn').addEventListener('click', () => openPlaceData());
  $('#export-btn').addEventListener('click', () => openExportDialog());
  installKeys({
    help: openHelp,
    settings: () => openSettings(),
    erase: openErase,
    command: openCommand,
    export: () => openExportDialog(),
    closeTop: () => closeHelp() || closeMap() || closePlaceData() || closeTrip() || closeSettings() || closeErase() || closeMoveDialog() || closeExportDialog() || closeCommand(),
  });

  onNotice('action', actionNotice);
  onNotice('view', viewNotice);
  onNotice('focus', () => window.focus());
  onNotice('job', jobNotice);
  setReread(loadState);
  setReload(loadState);
  setEraseReload(loadState);
  setSettingsHooks({
    opened: async (reply) => {
      if (reply && Array.isArray(reply.items)) adopt(reply);
      else {
        if (reply && reply.session) setSession(reply.session);
        await loadState();
      }
      if (reply && reply.warnings) for (const w of reply.warnings) notify(w, 'warn');
    },
    switched: async () => { await loadState(); },
  });

  addEventListener('error', (e) => showError(e.message || 'Something went wrong in the page.'));
  addEventListener('unhandledrejection', (e) => showError(e.reason || 'Something went wrong in the page.'));

  // The first call may ask for the code; the stream follows once it passed.
  (async () => {
    try {
      const s = await api('/api/settings');
      store.middle = s.middlePile || 'OK';
      store.profile = s.profile || '';
      drawPiles();
    } catch (err) {
      showError(err);
    }
    openStream();
    startPresence();
    startSync();
    await loadState();
    if (!session()) drawStatus();
  })();
}

boot();
