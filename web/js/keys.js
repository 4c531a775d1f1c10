// The keyboard: one table that both runs the keys and lists them in the help
// overlay, so the two cannot disagree.
import { store, shownPiles } from './store.js';
import { act, rate, undo } from './cull.js';
import { columns } from './grid.js';
import { toggleZoom, toggleAF, zoomStep, saveFrame, videoPlaying } from './loupe.js';
import { toggleExif } from './exif.js';
import { user, setPref, togglePref, sortOrder, SORTS } from './prefs.js';
import { typing } from './dom.js';
import { rotate, toggleCrop, clearCrop, openTagField, star } from './edit.js';
import { renameByDate } from './rename.js';
import { openQuality, openFilters } from './checks.js';
import { commandSummary } from './command.js';

let ui = { help: () => {}, settings: () => {}, erase: () => {}, command: () => {}, export: () => {}, closeTop: () => false };

const step = (d) => store.setCursor(store.cursor + d);
const inGrid = () => store.mode === 'grid';
const inLoupe = () => store.mode === 'loupe';

function pileStep(d) {
  const piles = shownPiles();
  const i = piles.findIndex((p) => p.folder === store.pile);
  const next = piles[(i + d + piles.length) % piles.length];
  store.setPile(next.folder);
}

function nextSort() {
  const i = SORTS.findIndex((x) => x.id === sortOrder());
  setPref('bd.sort', SORTS[(i + 1) % SORTS.length].id);
}

// Each row: what the help shows (keys, what it does), the keys it answers
// (e.key values; "C-" for Ctrl or Cmd, "S-" for Shift) and when it applies.
export const KEYS = [
  { group: 'Culling', show: 'G', does: () => 'Good', keys: ['g'], run: () => act('good') },
  { group: 'Culling', show: 'B', does: () => `the middle pile (${store.middle})`, keys: ['b'], run: () => act('bad') },
  { group: 'Culling', show: 'D  Del', does: () => 'Delete', keys: ['d', 'Delete'], run: () => act('delete') },
  { group: 'Culling', show: 'U', does: () => 'Public', keys: ['u'], run: () => act('public') },
  { group: 'Culling', show: '1 … 5', does: () => (user() ? `your vote (${user()}), 1 to 5 stars` : 'rating, 1 to 5 stars'), keys: ['1', '2', '3', '4', '5'], run: (e) => rate(Number(e.key)) },
  { group: 'Culling', show: '0', does: () => (user() ? 'clear your vote' : 'clear the rating'), keys: ['0'], run: () => rate(0) },
  { group: 'Culling', show: 'Ctrl Z', does: () => 'undo the last step (of any tab)', keys: ['C-z'], run: () => undo() },

  { group: 'Moving around', show: '← →', does: () => 'previous, next photo', keys: ['ArrowLeft', 'ArrowRight'], run: (e) => step(e.key === 'ArrowLeft' ? -1 : 1) },
  { group: 'Moving around', show: '↑ ↓', does: () => 'row above, row below (grid)', keys: ['ArrowUp', 'ArrowDown'], when: inGrid, run: (e) => step(e.key === 'ArrowUp' ? -columns() : columns()) },
  { group: 'Moving around', show: 'Home End', does: () => 'first, last photo', keys: ['Home', 'End'], run: (e) => store.setCursor(e.key === 'Home' ? 0 : store.view.length - 1) },
  { group: 'Moving around', show: 'PgUp PgDn', does: () => 'a screen up, down (grid)', keys: ['PageUp', 'PageDown'], when: inGrid, run: (e) => step((e.key === 'PageUp' ? -4 : 4) * columns()) },
  { group: 'Moving around', show: 'Enter', does: () => 'open the photo, back to the grid', keys: ['Enter'], run: () => store.setMode(inGrid() ? 'loupe' : 'grid') },
  { group: 'Moving around', show: 'Esc', does: () => 'back to the grid; clear the selection', keys: ['Escape'], run: () => (inLoupe() ? store.setMode('grid') : store.clearSelection()) },
  { group: 'Moving around', show: '[ ]', does: () => 'previous, next pile', keys: ['[', ']'], run: (e) => pileStep(e.key === '[' ? -1 : 1) },

  { group: 'Selecting', show: 'Space', does: () => 'select or unselect the photo', keys: [' '], when: inGrid, run: () => store.select(store.cursor, 'toggle') },
  { group: 'Selecting', show: 'Shift ← →', does: () => 'extend the selection', keys: ['S-ArrowLeft', 'S-ArrowRight'], when: inGrid, run: (e) => {
    if (store.anchor < 0) store.anchor = store.cursor;
    step(e.key === 'ArrowLeft' ? -1 : 1);
    store.select(store.cursor, 'range');
  } },
  { group: 'Selecting', show: 'Ctrl A', does: () => 'select every photo of the pile', keys: ['C-a'], when: inGrid, run: () => store.selectAll() },
  { group: 'Selecting', show: 'Click, Ctrl click, Shift click', does: () => 'choose, add, extend (grid)', keys: [] },

  { group: 'Editing', show: 'Q W', does: () => 'turn left, right (the files stay as they are)', keys: ['q', 'w'], run: (e) => rotate(e.key.toLowerCase() === 'q' ? -1 : 1) },
  { group: 'Editing', show: 'C', does: () => 'draw a crop frame on the picture (C again: stop)', keys: ['c'], when: inLoupe, run: () => toggleCrop() },
  { group: 'Editing', show: 'X', does: () => 'clear the crop', keys: ['x'], run: () => clearCrop() },
  { group: 'Editing', show: 'T', does: () => 'tags: add or remove (Enter adds, Shift Enter removes)', keys: ['t'], run: () => openTagField() },
  { group: 'Editing', show: '*', does: () => 'best: star (and move to Good), or take the star off', keys: ['*'], run: () => star() },
  { group: 'Editing', show: 'R', does: () => 'rename by capture date, or back to the camera name', keys: ['r'], run: () => renameByDate() },

  { group: 'Looking', show: 'Z  click', does: () => '1:1 (one picture pixel per screen pixel) and back', keys: ['z'], when: inLoupe, run: () => toggleZoom() },
  { group: 'Looking', show: '+ −  wheel', does: () => 'zoom in, out: fit, 1:1, 2:1, 4:1', keys: ['+', '=', '-'], when: inLoupe, run: (e) => zoomStep(e.key === '-' ? -1 : 1) },
  { group: 'Looking', show: 'F', does: () => 'focus boxes on or off', keys: ['f'], when: inLoupe, run: () => toggleAF() },
  { group: 'Looking', show: 'I', does: () => 'capture facts', keys: ['i'], when: inLoupe, run: () => toggleExif() },

  // Before the order row: in the loupe on a clip, S keeps the frame on screen.
  { group: 'Looking', show: 'S', does: () => 'save the video frame on screen as a photo (a clip in the loupe)', keys: ['s'], when: () => inLoupe() && videoPlaying(), run: () => saveFrame() },
  { group: 'Choices', show: 'S', does: () => `order: ${SORTS.map((x) => x.label.toLowerCase()).join(', ')} (also in the bar)`, keys: ['s'], run: nextSort },
  { group: 'Choices', show: 'N', does: () => 'file names on the tiles', keys: ['n'], run: () => togglePref('bd.names') },
  { group: 'Choices', show: 'O', does: () => 'the original file in the loupe instead of the preview', keys: ['o'], run: () => togglePref('bd.orig') },
  { group: 'Choices', show: 'M', does: () => 'the notes panel of the loupe', keys: ['m'], run: () => togglePref('bd.notes') },

  { group: 'Elsewhere', show: '?', does: () => 'this list of keys and formats', keys: ['?', 'S-?'], run: () => ui.help() },
  { group: 'Elsewhere', show: ',', does: () => 'settings', keys: [','], run: () => ui.settings() },
  { group: 'Elsewhere', show: 'E', does: () => 'erase the Delete pile for good (asks first)', keys: ['e'], run: () => ui.erase() },
  { group: 'Elsewhere', show: 'K', does: () => 'quality check of the selection or the pile (flags, then select them)', keys: ['k'], run: () => openQuality() },
  { group: 'Elsewhere', show: 'L', does: () => 'saved filters: matches, save, delete, open', keys: ['l'], run: () => openFilters() },
  { group: 'Elsewhere', show: 'Ctrl Shift E', does: () => 'export the selection or the photo in view (the Export dialog; also in the bar)', keys: ['C-S-e'], run: () => ui.export() },
  { group: 'Elsewhere', show: ':', does: () => `the command bar: ${commandSummary()}`, keys: [':'], run: () => ui.command() },
];

function name(e) {
  let k = e.key;
  if (k.length === 1 && k !== ' ') k = k.toLowerCase();
  if (e.key === '?') return e.shiftKey ? 'S-?' : '?';
  if (e.ctrlKey || e.metaKey) return e.shiftKey && k.length === 1 ? `C-S-${k}` : `C-${k}`;
  if (e.shiftKey && k.length > 1) return `S-${k}`;
  return k;
}

export function installKeys(hooks) {
  ui = { ...ui, ...hooks };
  addEventListener('keydown', (e) => {
    if (e.altKey || e.isComposing) return;
    if (e.key === 'Escape' && ui.closeTop()) {
      e.preventDefault();
      return;
    }
    if (typing(e.target) || document.querySelector('.modal')) return;
    if (e.target && e.target.closest && e.target.closest('video') && (e.key === ' ' || e.key.startsWith('Arrow'))) return;
    const k = name(e);
    const row = KEYS.find((r) => r.keys.includes(k) && (!r.when || r.when()));
    if (!row) return;
    e.preventDefault();
    if (!store.loaded && row.group !== 'Elsewhere') return;
    row.run(e);
  });
}
