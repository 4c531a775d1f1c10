// The ? overlay: every key of the table in keys.js, and the formats the
// program knows with how far each is supported.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { KEYS } from './keys.js';
import { CHOICE_TEXT, choiceShown } from './prefs.js';

let layer = null;
let formats = null;

function keysPart() {
  const groups = new Map();
  for (const k of KEYS) {
    if (!groups.has(k.group)) groups.set(k.group, []);
    groups.get(k.group).push(k);
  }
  return h('div', { class: 'help-keys' }, [...groups].map(([g, rows]) =>
    h('section', null, h('h3', null, g), h('dl', null, rows.map((r) =>
      h('div', { class: 'help-row' }, h('dt', null, r.show), h('dd', null, r.does())))))));
}

// The choices this browser keeps and shares with the user's other devices.
function choicesPart() {
  return h('div', { class: 'help-choices' },
    h('p', { class: 'muted' }, 'Kept here and shared with your other devices.'),
    h('dl', null, CHOICE_TEXT.map((c) => h('div', { class: 'help-row choice', dataset: { key: c.key } },
      h('dt', null, c.label), h('dd', null, h('b', null, choiceShown(c.key)), h('span', { class: 'muted' }, ` · ${c.where}`))))));
}

const mark = (status) => (status === 'Tested' ? '✓' : status === 'Supported, not yet tested' ? '○' : '–');

function formatsPart(box) {
  clear(box);
  if (!formats) {
    box.append(h('p', { class: 'muted' }, 'Reading the formats…'));
    return;
  }
  if (formats.error) {
    box.append(h('p', { class: 'exif-error' }, formats.error));
    return;
  }
  box.append(h('p', { class: 'muted' }, `Brindlex ${formats.version || ''} · RAW engine: ${formats.raw || ''}. ✓ tested against real camera files, ○ supported, not yet tested, – not supported here.`));
  let kind = '';
  let table = null;
  for (const f of formats.formats || []) {
    if (f.kind !== kind) {
      kind = f.kind;
      box.append(h('h3', null, kind));
      table = h('table', { class: 'formats' });
      box.append(table);
    }
    table.append(h('tr', { class: f.status === 'Tested' ? 'tested' : '' },
      h('td', { class: 'mark' }, mark(f.status)),
      h('td', null, h('div', { class: 'fname' }, f.name), f.notes ? h('div', { class: 'fnotes' }, f.notes) : null),
      h('td', { class: 'exts' }, (f.exts || []).map((e) => '.' + e).join(' ')),
      h('td', { class: 'fstatus' }, f.status, f.tested ? h('div', { class: 'fnotes' }, `tested with: ${f.tested}`) : null)));
  }
}

export function helpOpen() {
  return !!layer;
}

export function closeHelp() {
  if (!layer) return false;
  layer.remove();
  layer = null;
  return true;
}

export function openHelp() {
  if (layer) return closeHelp();
  const fbox = h('div', { class: 'help-formats' });
  const close = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close' }, '×');
  const card = h('div', { class: 'sheet help' },
    h('header', null, h('h2', null, 'Keys'), close),
    keysPart(),
    h('h2', null, 'Choices of this browser'),
    choicesPart(),
    h('h2', null, 'Formats'),
    fbox);
  layer = h('div', { class: 'modal', id: 'help' }, card);
  layer.addEventListener('click', (e) => {
    if (e.target === layer) closeHelp();
  });
  close.addEventListener('click', closeHelp);
  document.body.append(layer);
  formatsPart(fbox);
  if (!formats || formats.error) {
    api('/api/formats').then((f) => { formats = f; }, (err) => { formats = { error: err.message }; })
      .then(() => layer && formatsPart(fbox));
  }
}
