// Two sheets over the grid: the quality check of the pile or the selection
// (flagged photos listed with their reasons, one button selects them so that
// B sends them to Bad), and the saved filters (matches, save, delete, open).
import { api } from './api.js';
import { h } from './dom.js';
import { store, keyOf } from './store.js';

let layer = null;

function close() {
  if (!layer) return false;
  layer.remove();
  layer = null;
  removeEventListener('keydown', onKey, true);
  return true;
}

function onKey(e) {
  if (e.key === 'Escape' && close()) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function sheet(id, title, ...body) {
  close();
  const x = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close' }, '×');
  const card = h('div', { class: 'sheet' }, h('header', null, h('h2', null, title), x), ...body);
  layer = h('div', { class: 'modal', id }, card);
  layer.addEventListener('click', (e) => { if (e.target === layer) close(); });
  x.addEventListener('click', close);
  addEventListener('keydown', onKey, true);
  document.body.append(layer);
  return card;
}

function selectOnly(keys) {
  store.selected.clear();
  for (const it of store.view) if (keys.has(keyOf(it))) store.selected.add(keyOf(it));
  store.emit('selection');
}

// The photos of the selection, else of the pile on screen.
function photosToCheck() {
  const chosen = store.view.filter((it) => store.selected.has(keyOf(it)));
  return chosen.length ? chosen : store.view;
}

export async function openQuality() {
  const items = photosToCheck();
  const list = h('ul', { class: 'quality-list' });
  const status = h('p', { class: 'muted' }, `Checking ${items.length} photos…`);
  const pick = h('button', { disabled: true }, 'Select the flagged photos');
  sheet('quality', 'Quality check', status, list, pick);
  let res;
  try {
    res = await api('/api/quality', { body: { items: items.map((it) => ({ f: it.file || '', r: it.root || 0, d: it.folder || '' })) } });
  } catch (err) {
    status.textContent = err.message;
    return;
  }
  const flagged = new Set();
  (res.quality || []).forEach((q, i) => {
    if (!q || !q.flag) return;
    const it = items[i];
    flagged.add(keyOf(it));
    list.append(h('li', { class: 'quality-flag', dataset: { key: keyOf(it), flag: q.flag } },
      h('b', null, it.stem), ` ${q.flag}: ${q.why || ''}`));
  });
  status.textContent = flagged.size ? `${flagged.size} of ${items.length} photos look unusable.` : `Nothing flagged among ${items.length} photos.`;
  pick.disabled = !flagged.size;
  pick.addEventListener('click', () => {
    selectOnly(flagged);
    close();
  });
}

function drawFilters(card, box, filters) {
  box.replaceChildren(...filters.map((f) => {
    const open = h('button', { class: 'filter-open', disabled: !!f.error }, f.name);
    const del = h('button', { class: 'filter-delete', title: 'Delete this filter' }, '×');
    const row = h('li', { class: 'filter-row', dataset: { name: f.name } }, open,
      h('span', { class: 'muted' }, ` ${f.expr} · `),
      f.error ? h('span', { class: 'exif-error' }, f.error) : h('span', { class: 'filter-count' }, `${f.items.length} photos`), del);
    open.addEventListener('click', () => {
      const first = f.items[0];
      if (!first) return;
      const keys = f.items.map((it) => `${it.f || ''}/${it.s}`);
      // Matches in one pile are selected there; matches across piles are
      // shown together, so that every photo the filter counts is selected.
      if (new Set(f.items.map((it) => it.f || '')).size > 1) {
        store.showFilter(f.name, keys);
      } else {
        if ((first.f || '') !== store.pile || store.filter) store.setPile(first.f || '');
        selectOnly(new Set(keys));
      }
      close();
    });
    del.addEventListener('click', () => save(card, box, f.name, ''));
    return row;
  }));
}

async function save(card, box, name, expr) {
  const err = card.querySelector('.filter-error');
  err.textContent = '';
  try {
    const res = await api('/api/filters', { body: { name, expr } });
    drawFilters(card, box, res.filters || []);
  } catch (e) {
    err.textContent = e.message;
  }
}

export async function openFilters() {
  const box = h('ul', { class: 'filter-list' });
  const expr = h('input', { type: 'text', class: 'filter-expr', placeholder: '#tag rating>=4 camera:Z7 after:2026-01-01' });
  const name = h('input', { type: 'text', class: 'filter-name', placeholder: 'name' });
  const add = h('button', { class: 'filter-save' }, 'Save');
  const card = sheet('filters', 'Saved filters', box,
    h('div', { class: 'filter-form' }, expr, name, add), h('p', { class: 'filter-error exif-error' }));
  add.addEventListener('click', () => save(card, box, name.value, expr.value));
  try {
    const res = await api('/api/filters');
    drawFilters(card, box, res.filters || []);
  } catch (e) {
    card.querySelector('.filter-error').textContent = e.message;
  }
}
