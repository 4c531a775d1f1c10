// Locations: the geo-only folders (settings section) and the Map view, which
// lists the located photos, plots them and runs or forgets the inference.
import { api, imgURL } from './api.js';
import { h, clear, plural } from './dom.js';
import { chooseFolder } from './browser.js';
import { store } from './store.js';
import { notify } from './notice.js';

// ---- Geo-only folders ------------------------------------------------------

export function geoOnlyPart() {
  const list = h('div', { class: 'geoonly-list', id: 'geoonly-list' });
  const error = h('p', { class: 'error', role: 'alert', id: 'geoonly-error' });
  const addIn = h('input', { type: 'text', class: 'path', id: 'geoonly-add', placeholder: 'a folder of phone photos', spellcheck: 'false', 'aria-label': 'Geo-only folder' });
  const add = h('button', { type: 'button', class: 'small', id: 'geoonly-add-btn' }, 'Add');
  const browse = h('button', { type: 'button', class: 'small', id: 'geoonly-browse' }, 'Browse…');
  const clearAll = h('button', { type: 'button', class: 'small', id: 'geoonly-clear' }, 'Clear');

  function draw(rows) {
    clear(list);
    if (!rows || !rows.length) {
      list.append(h('p', { class: 'muted' }, 'No geo-only folders.'));
      return;
    }
    for (const r of rows) {
      const facts = r.missing ? 'missing' : [
        plural(r.photos, 'photo'), `${r.located.toLocaleString()} located`, r.from ? `${r.from} – ${r.to}` : '',
      ].filter(Boolean).join(' · ');
      const row = h('div', { class: `session-row geoonly-row${r.missing ? ' missing' : ''}`, dataset: { dir: r.dir, photos: String(r.photos), located: String(r.located) } },
        h('span', { class: 'sname' }, r.dir),
        h('span', { class: 'muted' }, ` ${r.saved ? 'saved' : 'command line'} · ${facts}`),
        h('span', { class: 'grow' }));
      if (r.saved) {
        const del = h('button', { type: 'button', class: 'small', title: 'Stop using this folder' }, 'Remove');
        del.addEventListener('click', () => change({ op: 'remove', dir: r.dir }));
        row.append(del);
      }
      list.append(row);
    }
  }
  async function change(body) {
    error.textContent = '';
    try {
      draw((await api('/api/geoonly', { body })).folders);
      return true;
    } catch (err) {
      error.textContent = err.message;
      return false;
    }
  }
  add.addEventListener('click', async () => {
    if (await change({ op: 'add', dir: addIn.value })) addIn.value = '';
  });
  browse.addEventListener('click', async () => {
    const p = await chooseFolder('Add a geo-only folder', addIn.value.trim() || undefined);
    if (p) await change({ op: 'add', dir: p });
  });
  clearAll.addEventListener('click', () => change({ op: 'clear', dir: '' }));
  api('/api/geoonly').then((r) => draw(r.folders), (err) => { error.textContent = err.message; });
  return h('section', { class: 'set-geoonly' }, h('h3', null, 'Geo-only folders'),
    h('p', { class: 'muted' }, 'Photos that only lend their GPS and times to locate the others (e.g. a phone\u2019s); never shown or changed.'),
    error, list, h('div', { class: 'row' }, addIn, browse, add, clearAll));
}

// ---- The Map view ----------------------------------------------------------

let layer = null;
let refreshMap = null;
store.on('items', () => {
  if (layer && refreshMap) refreshMap();
});

export function closeMap() {
  if (!layer) return false;
  layer.remove();
  layer = null;
  refreshMap = null;
  return true;
}

const fmtTime = (t) => new Date(t).toISOString().slice(0, 16).replace('T', ' ');
const fmtPos = (p) => `${p.lat.toFixed(5)}, ${p.lon.toFixed(5)}`;

// The points on a plain plot of longitude against latitude, fitted to the
// points' own extent (no map tiles: the program works offline).
function plot(points) {
  const NS = 'http://www.w3.org/2000/svg';
  const W = 640, H = 320, pad = 16;
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
  svg.setAttribute('class', 'geo-plot');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Positions of the located photos');
  const frame = document.createElementNS(NS, 'rect');
  Object.entries({ x: 0, y: 0, width: W, height: H, class: 'frame' }).forEach(([k, v]) => frame.setAttribute(k, v));
  svg.append(frame);
  if (!points.length) return svg;
  let [x0, x1, y0, y1] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const p of points) {
    x0 = Math.min(x0, p.lon); x1 = Math.max(x1, p.lon);
    y0 = Math.min(y0, p.lat); y1 = Math.max(y1, p.lat);
  }
  const span = Math.max(x1 - x0, y1 - y0, 1e-4);
  const k = Math.min((W - 2 * pad) / span, (H - 2 * pad) / span);
  const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const line = document.createElementNS(NS, 'polyline');
  line.setAttribute('class', 'track');
  const at = (p) => [W / 2 + (p.lon - cx) * k, H / 2 - (p.lat - cy) * k];
  line.setAttribute('points', points.map((p) => at(p).map((n) => n.toFixed(1)).join(',')).join(' '));
  svg.append(line);
  for (const p of points) {
    const [x, y] = at(p);
    const c = document.createElementNS(NS, 'circle');
    Object.entries({ cx: x.toFixed(1), cy: y.toFixed(1), r: 5, class: p.inferred ? 'pt inferred' : 'pt gps', 'data-stem': p.stem })
      .forEach(([a, v]) => c.setAttribute(a, v));
    const title = document.createElementNS(NS, 'title');
    title.textContent = `${p.stem} · ${fmtTime(p.t)} · ${fmtPos(p)}${p.inferred ? ' · inferred' : ''}`;
    c.append(title);
    svg.append(c);
  }
  return svg;
}

export function openMap() {
  if (layer) return;
  const close = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close' }, '×');
  close.addEventListener('click', closeMap);
  const minutes = h('input', { type: 'number', id: 'geo-minutes', min: '15', max: '1440', step: '1', value: '15', 'aria-label': 'Window in minutes' });
  const infer = h('button', { type: 'button', class: 'primary', id: 'geo-infer' }, 'Infer locations');
  const forget = h('button', { type: 'button', id: 'geo-forget' }, 'Forget inferred locations');
  const counts = h('p', { class: 'geo-counts', id: 'geo-counts', role: 'status' });
  const error = h('p', { class: 'error', role: 'alert', id: 'geo-error' });
  const plotBox = h('div', { class: 'geo-plot-box' });
  const list = h('div', { class: 'geo-list', id: 'geo-list' });

  const windowOf = () => {
    const n = Math.round(Number(minutes.value));
    return Number.isFinite(n) ? Math.min(1440, Math.max(15, n)) : 15;
  };
  function draw(r) {
    error.textContent = '';
    minutes.value = String(r.minutes);
    counts.dataset.gps = String(r.gps);
    counts.dataset.inferred = String(r.inferred);
    counts.dataset.inferable = String(r.inferable);
    counts.textContent = `${r.gps.toLocaleString()} with GPS · ${r.inferred.toLocaleString()} inferred · ${r.inferable.toLocaleString()} more could be located`;
    clear(plotBox);
    plotBox.append(plot(r.points));
    clear(list);
    if (!r.points.length) list.append(h('p', { class: 'muted' }, 'No located photos yet.'));
    for (const p of r.points) {
      list.append(h('div', { class: `geo-row${p.inferred ? ' inferred' : ''}`, dataset: { stem: p.stem } },
        h('img', { src: imgURL(p, 'thumb'), alt: '', loading: 'lazy', decoding: 'async' }),
        h('span', { class: 'sname' }, p.stem),
        h('span', { class: 'muted' }, fmtTime(p.t)),
        h('span', { class: 'pos' }, fmtPos(p)),
        p.inferred ? h('span', { class: 'tag geo-inferred' }, 'inferred') : h('span', { class: 'tag geo-gps' }, 'GPS')));
    }
  }
  function failed(err) {
    clear(counts);
    error.textContent = err.message;
  }
  async function load() {
    try {
      draw(await api(`/api/geo?minutes=${windowOf()}`));
    } catch (err) {
      failed(err);
    }
  }
  async function run(cmd) {
    infer.disabled = forget.disabled = true;
    try {
      const r = await api('/api/geo', { body: { cmd, minutes: windowOf() } });
      draw(r);
      notify(cmd === 'infer' ? `${plural(r.inferred, 'photo')} with an inferred location.` : 'Inferred locations forgotten.');
    } catch (err) {
      failed(err);
    } finally {
      infer.disabled = forget.disabled = false;
    }
  }
  infer.addEventListener('click', () => run('infer'));
  forget.addEventListener('click', () => {
    if (confirm('Forget every inferred location of the open folders? Photos with their own GPS keep it.')) run('clear');
  });
  minutes.addEventListener('change', load);

  const card = h('div', { class: 'sheet geo-map' },
    h('header', null, h('h2', null, 'Map'), close),
    h('div', { class: 'row' }, h('label', { for: 'geo-minutes' }, 'Window (minutes)'), minutes, h('span', { class: 'grow' }), infer, forget),
    h('p', { class: 'muted' }, 'Photos without GPS get the position of the GPS photos taken closest in time, within the window.'),
    counts, error, plotBox, list);
  layer = h('div', { class: 'modal', id: 'map' }, card);
  layer.addEventListener('click', (e) => {
    if (e.target === layer) closeMap();
  });
  document.body.append(layer);
  refreshMap = load;
  load();
}
