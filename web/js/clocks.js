// Camera clocks: the corrections of each camera's clock (settings section),
// and "Same moment", which makes one from a camera photo and a phone photo
// of the same moment.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { store } from './store.js';
import { notify } from './notice.js';

const refOf = (it) => ({ root: it.root || 0, folder: it.folder || '', stem: it.stem });

// sameMoment posts the two selected photos (in either order) and shows the reply's message.
export async function sameMoment(a, b) {
  try {
    const r = await api('/api/clock', { body: { op: 'same', photo: refOf(a), located: refOf(b) } });
    notify(r.message);
    return r;
  } catch (err) {
    notify(err.message, 'error');
    return null;
  }
}

// The section on screen. Another tab's Same moment makes this tab re-read
// its photos; the list follows then.
let shown = null;
store.on('items', () => {
  if (shown && shown.list.isConnected) shown.refresh();
});

export function clocksPart() {
  const list = h('div', { class: 'clock-list' });
  const error = h('p', { class: 'error', role: 'alert' });
  const cam = h('input', { type: 'text', id: 'clock-cam', placeholder: 'camera (R5)', 'aria-label': 'Camera' });
  const offset = h('input', { type: 'text', id: 'clock-offset', placeholder: '+1h30m', 'aria-label': 'Offset' });
  const from = h('input', { type: 'text', id: 'clock-from', placeholder: 'from YYYY-MM-DD [HH:MM] (optional)', 'aria-label': 'From camera time' });
  const set = h('button', { type: 'button', class: 'small', id: 'clock-set' }, 'Set by hand');

  function draw(rows) {
    clear(list);
    if (!rows.length) {
      list.append(h('p', { class: 'muted' }, 'No corrections yet: select a camera photo and a phone photo of the same moment, then Same moment.'));
      return;
    }
    const byCam = new Map();
    for (const r of rows) {
      if (!byCam.has(r.cam)) byCam.set(r.cam, []);
      byCam.get(r.cam).push(r);
    }
    for (const [name, points] of byCam) {
      const all = h('button', { type: 'button', class: 'small', title: `Forget every correction of ${name}` }, 'Clear camera');
      all.addEventListener('click', () => change({ op: 'clear', cam: name, n: 0 }));
      const box = h('div', { class: 'clock-cam', dataset: { cam: name } },
        h('div', { class: 'session-row' }, h('strong', { class: 'sname' }, name), h('span', { class: 'grow' }), all));
      for (const p of points) {
        const del = h('button', { type: 'button', class: 'small', title: 'Forget this sync point' }, 'Clear');
        del.addEventListener('click', () => change({ op: 'clear', cam: name, n: p.n }));
        box.append(h('div', { class: 'session-row clock-point', dataset: { n: String(p.n) } },
          h('span', { class: 'clock-offset' }, p.offset),
          h('span', { class: 'muted' }, ` ${p.since ? `from ${p.since}` : 'from the start'} · ${p.from}`),
          h('span', { class: 'grow' }), del));
      }
      list.append(box);
    }
  }
  async function change(body) {
    error.textContent = '';
    try {
      const r = await api('/api/clock', { body });
      draw(r.clocks || []);
      return true;
    } catch (err) {
      error.textContent = err.message;
      return false;
    }
  }
  async function refresh() {
    try {
      draw((await api('/api/clock')).clocks || []);
    } catch (err) {
      error.textContent = err.message;
    }
  }
  set.addEventListener('click', async () => {
    if (await change({ op: 'set', cam: cam.value.trim(), offset: offset.value, from: from.value.trim() })) {
      offset.value = '';
      from.value = '';
    }
  });
  shown = { list, refresh };
  refresh();
  return h('section', { class: 'set-clocks' }, h('h3', null, 'Camera clocks'),
    h('p', { class: 'muted' }, 'Corrections added to each camera\u2019s capture times, shared with your other devices.'),
    error, list, h('div', { class: 'row' }, cam, offset, from, set));
}
