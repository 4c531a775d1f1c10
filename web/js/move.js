// Moving the selected photos into a folder, optionally sorted into
// sub-folders: every copy is in place and checked before any original goes.
// The command bar's move, mv and rename commands and the Move dialog share it.
import { api } from './api.js';
import { store } from './store.js';
import { h, clear } from './dom.js';
import { chooseFolder } from './browser.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });

export const MOVE_USAGE = [
  'move FOLDER [--bydate N | --byyear | --bymonth | --byweek | --byday | --bylocation LEVEL …]: move the selection there',
  'mv FOLDER […]: the same as move',
  'rename FOLDER […]: the same, on the same drive only',
  'move (alone): the Move dialog with the folder browser',
];

export function moveTargets() {
  if (store.mode === 'grid' && store.selected.size) return store.selectedItems();
  const it = store.current();
  return it ? [it] : [];
}

// Words of a command line; "double quotes" keep spaces in one word.
export function words(text) {
  const out = [];
  const re = /"([^"]*)"|(\S+)/g;
  let m;
  while ((m = re.exec(text))) out.push(m[1] !== undefined ? m[1] : m[2]);
  return out;
}

// The reply as lines: the message, then each problem; ok false marks a failure.
function showReply(out, reply) {
  clear(out);
  out.append(h('div', { class: reply.ok ? 'cmd-line move-message' : 'cmd-line move-message exif-error' }, reply.message));
  for (const p of reply.problems || []) out.append(h('div', { class: 'cmd-line move-problem muted' }, p));
}

function showFailure(out, err) {
  clear(out);
  out.append(h('div', { class: 'cmd-line move-message exif-error' }, err.message || String(err)));
}

// Sends the move; the library's reload notice brings the grid up to date.
export async function moveSelection(dest, org, rename, out) {
  const list = moveTargets();
  if (!list.length) return showFailure(out, new Error('select the photos to move first'));
  clear(out);
  out.append(h('div', { class: 'muted' }, `${rename ? 'renaming' : 'moving'} ${list.length.toLocaleString()} photo(s)…`));
  try {
    const body = { items: list.map(refOf), dest, rename };
    if (org.length) body.org = org;
    showReply(out, await api('/api/move', { body }));
  } catch (err) {
    showFailure(out, err);
  }
}

// A command bar line starting with move, mv or rename.
export function runMoveCommand(cmdWords, out) {
  const [cmd, dest, ...org] = cmdWords;
  if (!dest) {
    if (cmd === 'rename') return showFailure(out, new Error('usage: ' + MOVE_USAGE[2]));
    return openMoveDialog();
  }
  return moveSelection(dest, org, cmd === 'rename', out);
}

let dialog = null;

export function closeMoveDialog() {
  if (!dialog) return false;
  dialog.remove();
  dialog = null;
  return true;
}

export function openMoveDialog() {
  closeMoveDialog();
  const dest = h('input', { type: 'text', class: 'path', id: 'move-dest', spellcheck: 'false', placeholder: 'Folder', 'aria-label': 'Destination folder' });
  const browse = h('button', { type: 'button', id: 'move-browse' }, 'Browse…');
  const org = h('input', { type: 'text', id: 'move-org', spellcheck: 'false', placeholder: '--bydate 300   or   --bylocation city --byday', 'aria-label': 'Organise options' });
  const rename = h('input', { type: 'checkbox', id: 'move-rename' });
  const out = h('div', { class: 'cmd-out', id: 'move-out' });
  const go = h('button', { type: 'submit', class: 'primary', id: 'move-go' }, 'Move');
  const cancel = h('button', { type: 'button' }, 'Close');
  const n = moveTargets().length;
  const card = h('form', { class: 'sheet move' },
    h('header', null, h('h2', null, `Move ${n.toLocaleString()} photo(s)`)),
    h('div', { class: 'row' }, dest, browse),
    h('div', { class: 'row' }, h('label', { for: 'move-org' }, 'Sort into'), org),
    h('div', { class: 'row' }, rename, h('label', { for: 'move-rename' }, 'Rename only (same drive; refused elsewhere)')),
    out,
    h('footer', null, h('span', { class: 'grow' }), cancel, go));
  dialog = h('div', { class: 'modal', id: 'move-dialog' }, card);
  browse.addEventListener('click', async () => {
    const picked = await chooseFolder('Move to', dest.value.trim());
    if (picked) dest.value = picked;
    dest.focus();
  });
  cancel.addEventListener('click', closeMoveDialog);
  card.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!dest.value.trim()) return showFailure(out, new Error('choose a destination folder'));
    moveSelection(dest.value.trim(), words(org.value), rename.checked, out);
  });
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeMoveDialog();
    }
  });
  document.body.append(dialog);
  dest.focus();
}
