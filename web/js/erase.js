// The Erase screen: the folders of the Delete pile with their counts, a
// confirmation, then erasing for good exactly what was shown (its file count
// and token); when the pile changed meanwhile the program refuses and the
// screen lists it again.
import { api } from './api.js';
import { h, clear, plural } from './dom.js';

let layer = null;
let reload = async () => {};

export function setEraseReload(fn) {
  reload = fn;
}

export function closeErase() {
  if (!layer) return false;
  layer.remove();
  layer = null;
  return true;
}

async function list(body, note) {
  clear(body);
  if (note) body.append(h('p', { class: 'exif-error erase-note' }, note));
  let info;
  try {
    info = await api('/api/erase');
  } catch (err) {
    body.append(h('p', { class: 'exif-error' }, err.message));
    return;
  }
  if (!layer) return;
  if (!info.files) {
    body.append(h('p', { class: 'muted erase-empty' }, 'Delete is empty.'));
    return;
  }
  body.append(h('table', { class: 'erase-dirs' },
    (info.dirs || []).map((d) => h('tr', null,
      h('td', { class: 'erase-dir' }, d.dir),
      h('td', null, plural(d.photos, 'photo')),
      h('td', null, plural(d.files, 'file'))))));
  const ask = h('button', { type: 'button', class: 'danger', id: 'erase-ask' },
    `Erase ${plural(info.files, 'file')} for good…`);
  body.append(ask);
  ask.addEventListener('click', () => {
    ask.remove();
    const yes = h('button', { type: 'button', class: 'danger', id: 'erase-yes' }, 'Yes, erase them');
    const no = h('button', { type: 'button', id: 'erase-no' }, 'Keep them');
    body.append(h('p', { class: 'erase-confirm' },
      `${plural(info.photos, 'photo')} (${plural(info.files, 'file')}) will be gone for good; this cannot be undone. `, yes, ' ', no));
    no.addEventListener('click', () => list(body));
    yes.addEventListener('click', async () => {
      yes.disabled = true;
      let reply;
      try {
        reply = await api('/api/erase', { body: { files: info.files, token: info.token } });
      } catch (err) {
        // Another tab or device changed the pile: show it as it is now.
        if (err.status === 409) return list(body, err.message);
        clear(body).append(h('p', { class: 'exif-error' }, err.message));
        return;
      }
      await reload();
      clear(body);
      body.append(h('p', { class: 'erase-done' }, `Erased ${plural(reply.files, 'file')} of ${plural(reply.photos, 'photo')}.`));
      for (const e of reply.errors || []) body.append(h('p', { class: 'exif-error erase-error' }, e));
    });
  });
}

export function openErase() {
  if (layer) return closeErase();
  const close = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close' }, '×');
  const body = h('div', { class: 'erase-body' });
  const card = h('div', { class: 'sheet erase' }, h('header', null, h('h2', null, 'Erase the Delete pile'), close), body);
  layer = h('div', { class: 'modal', id: 'erase' }, card);
  layer.addEventListener('click', (e) => {
    if (e.target === layer) closeErase();
  });
  close.addEventListener('click', closeErase);
  document.body.append(layer);
  list(body);
}
