// The folder browser of the settings screen: starting places, the folders
// inside the one shown and how many photos it holds.
import { api } from './api.js';
import { h, clear, plural } from './dom.js';

let lastPath = sessionStorage.getItem('bd.browse') || '';

// chooseFolder resolves with the chosen folder, or null when cancelled.
export function chooseFolder(title, start) {
  return new Promise((resolve) => {
    const pathIn = h('input', { type: 'text', class: 'path', spellcheck: 'false', 'aria-label': 'Folder' });
    const go = h('button', { type: 'submit' }, 'Go');
    const up = h('button', { type: 'button', class: 'up', title: 'The folder above' }, '↑ Up');
    const places = h('div', { class: 'places' });
    const list = h('ul', { class: 'dirs', role: 'listbox' });
    const count = h('span', { class: 'photos' });
    const error = h('p', { class: 'error', role: 'alert' });
    const choose = h('button', { type: 'button', class: 'primary choose' }, 'Choose this folder');
    const cancel = h('button', { type: 'button' }, 'Cancel');
    const card = h('div', { class: 'sheet browser' },
      h('header', null, h('h2', null, title)),
      h('form', { class: 'browse-path' }, up, pathIn, go),
      places, error, list,
      h('footer', null, count, h('span', { class: 'grow' }), cancel, choose));
    const layer = h('div', { class: 'modal', id: 'browser' }, card);
    let here = null;

    const finish = (v) => {
      layer.remove();
      removeEventListener('keydown', onKey, true);
      resolve(v);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        finish(null);
      }
    };

    // Only the latest listing asked for is shown: an earlier answer arriving
    // after it (the opening folder's, while a typed path loads) is dropped.
    let asked = 0;
    async function show(path) {
      const mine = ++asked;
      error.textContent = '';
      let r;
      try {
        r = await api('/api/browse?' + new URLSearchParams(path ? { path } : {}));
      } catch (err) {
        if (mine === asked) error.textContent = err.message;
        return;
      }
      if (mine !== asked) return;
      here = r;
      lastPath = r.path;
      sessionStorage.setItem('bd.browse', r.path);
      pathIn.value = r.path;
      up.disabled = !r.parent;
      count.textContent = r.photos ? `${plural(r.photos, 'photo')} here` : 'No photos in this folder itself';
      clear(places);
      for (const p of r.places || []) {
        places.append(h('button', { type: 'button', class: `place ${p.kind}`, title: p.path, onclick: () => show(p.path) }, p.label));
      }
      clear(list);
      for (const d of r.dirs || []) {
        const sep = r.path.endsWith('/') || r.path.endsWith('\\') ? '' : r.path.includes('\\') && !r.path.includes('/') ? '\\' : '/';
        const full = r.path + sep + d;
        list.append(h('li', { role: 'option', tabindex: '0', dataset: { path: full }, onclick: () => show(full),
          onkeydown: (e) => { if (e.key === 'Enter') show(full); } }, h('span', { class: 'folder-icon' }, '▸'), d));
      }
      if (!(r.dirs || []).length) list.append(h('li', { class: 'muted none' }, 'No folders inside.'));
    }

    card.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      show(pathIn.value.trim());
    });
    up.addEventListener('click', () => here && here.parent && show(here.parent));
    cancel.addEventListener('click', () => finish(null));
    choose.addEventListener('click', () => here && finish(here.path));
    layer.addEventListener('click', (e) => {
      if (e.target === layer) finish(null);
    });
    addEventListener('keydown', onKey, true);
    document.body.append(layer);
    show(start || lastPath);
    pathIn.focus();
  });
}
