// The Trip screen: place data fetched before a trip rather than after the
// photos arrive. The region tree with the chosen regions' sizes, a search for
// regions and towns by name, the area around a town priced by the query
// service, and the trip areas downloaded so far. Downloads go through the one
// place-data job, whose progress and outcome show in the job panel.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { offerRow, fetchOffers } from './placedata.js';
import { onJobFinished } from './jobs.js';

let layer = null;
let leave = null; // undoes what the open screen hooked into

export function closeTrip() {
  if (!layer) return false;
  leave();
  layer.remove();
  layer = null;
  return true;
}

const around = (km) => `about ${km} km around`;

export function openTrip() {
  if (layer) return;
  const error = h('p', { class: 'error', role: 'alert', id: 'trip-error' });
  const close = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close', id: 'trip-close' }, '×');

  // ---- Regions ---------------------------------------------------------------

  const index = h('div', { class: 'trip-index', id: 'trip-index', hidden: true });
  const tree = h('ul', { class: 'trip-tree', id: 'trip-tree' }, h('li', { class: 'muted' }, 'Reading the region list…'));
  const chosenList = h('div', { class: 'place-offers', id: 'trip-chosen' });
  const getChosen = h('button', { type: 'button', class: 'primary', id: 'trip-download-chosen', disabled: true }, 'Download the chosen regions');
  const chosen = new Set(); // region ids, in the order chosen
  const offers = new Map(); // region id -> its offer, once priced
  const opened = new Set(); // rows expanded, kept when the tree is read again
  const asking = new Set(); // ids whose sizes are on the way
  let byId = new Map();
  let kidsOf = new Map();

  function regionBox(row) {
    const box = h('input', { type: 'checkbox', class: 'trip-choose', dataset: { region: row.id }, 'aria-label': `Choose ${row.path || row.name}` });
    box.checked = chosen.has(row.id);
    box.disabled = !!row.have;
    box.addEventListener('change', () => choose(row.id, box.checked));
    return box;
  }
  function marks(row) {
    return [row.have ? h('span', { class: 'trip-have' }, 'downloaded') : null,
      h('span', { class: 'muted trip-size', dataset: { region: row.id } }, offers.has(row.id) ? ` ${offers.get(row.id).size}` : '')];
  }
  function treeRow(row) {
    const li = h('li', { dataset: { id: row.id } });
    const kids = h('ul', { class: 'trip-kids', hidden: true });
    const open = h('button', { type: 'button', class: 'trip-open', 'aria-expanded': 'false', title: `${row.kids || 0} region(s) inside`, disabled: !row.kids }, row.kids ? '▸' : '');
    const expand = (on) => {
      if (on && !kids.firstChild) for (const k of kidsOf.get(row.id) || []) kids.append(treeRow(k));
      kids.hidden = !on;
      open.textContent = on ? '▾' : '▸';
      open.setAttribute('aria-expanded', String(on));
      if (on) opened.add(row.id);
      else opened.delete(row.id);
    };
    open.addEventListener('click', () => expand(kids.hidden));
    if (row.kids && opened.has(row.id)) expand(true);
    li.append(h('div', { class: `trip-region${row.have ? ' have' : ''}`, dataset: { id: row.id, kids: String(row.kids || 0) } },
      open, h('label', { class: 'check', title: row.path || row.name }, regionBox(row), h('span', { class: 'sname' }, row.name)), ...marks(row)), kids);
    return li;
  }
  function drawTree(rows) {
    byId = new Map(rows.map((r) => [r.id, r]));
    kidsOf = new Map();
    const tops = [];
    for (const r of rows) {
      if (r.parent && byId.has(r.parent)) {
        if (!kidsOf.has(r.parent)) kidsOf.set(r.parent, []);
        kidsOf.get(r.parent).push(r);
      } else {
        tops.push(r);
      }
    }
    clear(tree);
    if (!rows.length) tree.append(h('li', { class: 'muted' }, 'The region list names no regions.'));
    for (const r of tops) tree.append(treeRow(r));
  }
  function drawIndex(offer) {
    clear(index);
    index.hidden = !offer;
    if (!offer) return;
    const go = h('button', { type: 'button', class: 'primary small', id: 'trip-index-download' }, 'Download');
    go.addEventListener('click', () => download([offer], go));
    index.append(h('p', { class: 'muted' }, 'The list of regions to choose from is not on this computer yet.'), offerRow(offer, ' ', go));
  }

  // Each region is priced once when first chosen; the chosen list shows the offers.
  async function choose(id, on) {
    if (on) chosen.add(id);
    else chosen.delete(id);
    for (const b of layer.querySelectorAll('input.trip-choose')) if (b.dataset.region === id) b.checked = on;
    drawChosen();
    const ask = [...chosen].filter((x) => !offers.has(x) && !asking.has(x));
    if (!ask.length) return;
    for (const x of ask) asking.add(x);
    try {
      const got = await api('/api/places/sizes', { body: { ids: ask } });
      for (const [k, d] of Object.entries(got || {})) offers.set(k, d);
    } catch (err) {
      error.textContent = err.message;
    } finally {
      for (const x of ask) asking.delete(x);
    }
    for (const s of layer ? layer.querySelectorAll('.trip-size') : []) {
      const d = offers.get(s.dataset.region);
      s.textContent = d ? ` ${d.size}` : '';
    }
    drawChosen();
  }
  function drawChosen() {
    clear(chosenList);
    const list = [...chosen].filter((id) => offers.has(id)).map((id) => offers.get(id));
    for (const d of list) chosenList.append(offerRow(d));
    if ([...chosen].some((id) => asking.has(id))) chosenList.append(h('p', { class: 'muted' }, 'Asking the sizes…'));
    getChosen.disabled = !list.length;
  }
  getChosen.addEventListener('click', () => download([...chosen].filter((id) => offers.has(id)).map((id) => offers.get(id)), getChosen));

  // ---- Trip areas --------------------------------------------------------------

  const areas = h('div', { class: 'trip-areas', id: 'trip-areas' });
  function drawAreas(list) {
    clear(areas);
    if (!list || !list.length) {
      areas.append(h('p', { class: 'muted' }, 'No trip areas downloaded yet.'));
      return;
    }
    for (const a of list) {
      areas.append(h('div', { class: 'session-row trip-area', dataset: { file: a.file } },
        h('span', { class: 'sname' }, a.name), h('span', { class: 'muted' }, ` ${a.file}`)));
    }
  }

  async function readRegions() {
    try {
      const r = await api('/api/places/regions');
      drawIndex(r.needIndex || null);
      if (r.needIndex) {
        clear(tree);
        drawAreas(null);
        return;
      }
      drawTree(r.regions || []);
      // Regions downloaded meanwhile are no longer to fetch.
      for (const id of [...chosen]) if (byId.get(id)?.have) chosen.delete(id);
      drawChosen();
      drawAreas(r.areas);
    } catch (err) {
      clear(tree);
      error.textContent = err.message;
    }
  }

  // ---- Search ------------------------------------------------------------------

  const q = h('input', { type: 'text', class: 'path', id: 'trip-q', placeholder: 'towns or regions, several separated by ","', spellcheck: 'false', 'aria-label': 'Find a town or region' });
  const find = h('button', { type: 'button', id: 'trip-find' }, 'Find');
  const found = h('div', { class: 'trip-results', id: 'trip-results' });
  let lastQuery = '';
  let asked = 0;
  const pricing = new Set(); // area requests under way, dropped when the screen closes

  function townRow(t) {
    const row = h('div', { class: `trip-town${t.have ? ' have' : ''}`, dataset: { name: t.name, km: String(t.km), have: String(!!t.have) } });
    const open = h('button', { type: 'button', class: 'small trip-area-open' }, 'Download the area around it');
    const form = h('div', { class: 'trip-area-form', hidden: true });
    const km = h('input', { type: 'number', class: 'trip-km', min: '1', max: '100', step: '1', value: String(Math.min(100, Math.max(1, t.km))), 'aria-label': 'Radius in km' });
    const price = h('button', { type: 'button', class: 'small trip-area-price' }, 'Price the area');
    const offer = h('div', { class: 'trip-area-offer' });
    const err = h('p', { class: 'error', role: 'alert' });
    open.addEventListener('click', () => {
      form.hidden = !form.hidden;
      if (!form.hidden) km.focus();
    });
    price.addEventListener('click', async () => {
      err.textContent = '';
      clear(offer);
      const r = Number(km.value);
      if (!(r >= 1 && r <= 100)) {
        err.textContent = 'Give a radius from 1 to 100 km.';
        return;
      }
      price.disabled = true;
      offer.append(h('p', { class: 'muted' }, 'Asking the query service how much is there (it may be busy for a while)…'));
      const stop = new AbortController();
      pricing.add(stop);
      try {
        const a = await api('/api/places/area', { body: { name: t.name, where: t.where, lat: t.lat, lon: t.lon, km: r }, signal: stop.signal });
        clear(offer);
        const go = h('button', { type: 'button', class: 'primary small trip-area-download' }, 'Download');
        go.addEventListener('click', () => download([a.download], go));
        offer.append(offerRow(a.download, h('span', { class: 'muted trip-places', dataset: { places: String(a.places) } }, ` · ${a.places.toLocaleString()} named places`), ' ', go));
      } catch (e) {
        clear(offer);
        if (!stop.signal.aborted) err.textContent = e.message;
      } finally {
        pricing.delete(stop);
        price.disabled = false;
      }
    });
    form.append(h('label', null, 'Radius ', km, ' km'), ' ', price, offer, err);
    row.append(h('div', { class: 'row' },
      h('span', { class: 'sname' }, t.name),
      h('span', { class: 'muted trip-where' }, t.where),
      h('span', { class: 'muted' }, `${t.where ? '· ' : ''}${Number(t.pop).toLocaleString()} people · ${around(t.km)}`),
      t.have ? h('span', { class: 'trip-have' }, 'in a downloaded area') : null,
      h('span', { class: 'grow' }), open), form);
    return row;
  }
  function foundRegion(row) {
    return h('div', { class: `trip-found-region${row.have ? ' have' : ''}`, dataset: { id: row.id } },
      h('label', { class: 'check' }, regionBox(row), h('span', { class: 'sname' }, row.path || row.name)), ...marks(row));
  }
  function drawFound(r) {
    clear(found);
    found.dataset.towns = String(!!r.towns);
    found.dataset.regions = String(!!r.regions);
    if (!r.towns) found.append(h('p', { class: 'muted trip-no-towns' }, 'No towns to search: switch GeoNames on in the Place names settings and download its files.'));
    if (!r.regions) found.append(h('p', { class: 'muted trip-no-regions' }, 'No regions to search until the region list is here.'));
    if (!r.results.length) {
      found.append(h('p', { class: 'muted trip-none' }, 'Type at least two letters of a name.'));
      return;
    }
    for (const res of r.results) {
      const part = h('section', { class: 'trip-result', dataset: { q: res.q } }, h('h4', null, res.q));
      for (const g of res.regions) part.append(foundRegion(g));
      for (const t of res.towns) part.append(townRow(t));
      if (!res.regions.length && !res.towns.length) part.append(h('p', { class: 'muted' }, `Nothing is called “${res.q}”.`));
      found.append(part);
    }
  }
  async function search(text) {
    lastQuery = text;
    const mine = ++asked;
    error.textContent = '';
    try {
      const r = await api(`/api/places/search?q=${encodeURIComponent(text)}`);
      // Only the latest question's answer is shown.
      if (mine === asked && layer) drawFound(r);
    } catch (err) {
      if (mine === asked) error.textContent = err.message;
    }
  }
  find.addEventListener('click', () => search(q.value));
  q.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      search(q.value);
    }
  });

  // ---- Downloads ---------------------------------------------------------------

  async function download(list, button) {
    error.textContent = '';
    button.disabled = true;
    try {
      await fetchOffers(list);
    } catch (err) {
      error.textContent = err.message;
      button.disabled = false;
    }
  }
  // A finished download changes what is here: the tree, the areas, the towns' marks.
  const unwatch = onJobFinished(() => {
    if (!layer) return;
    readRegions();
    if (lastQuery) search(lastQuery);
  });
  leave = () => {
    unwatch();
    for (const c of pricing) c.abort();
    pricing.clear();
  };

  const card = h('div', { class: 'sheet trip' },
    h('header', null, h('h2', null, 'Trip'), close),
    h('p', { class: 'muted' }, 'Fetch the place names of where you are going before the photos come home.'),
    error,
    h('h3', null, 'Regions'), index, tree,
    h('h4', null, 'Chosen'), chosenList, h('div', { class: 'row end' }, getChosen),
    h('h3', null, 'Find a place'), h('div', { class: 'row' }, q, find), found,
    h('h3', null, 'Trip areas'), areas);
  layer = h('div', { class: 'modal', id: 'trip-dialog' }, card);
  close.addEventListener('click', closeTrip);
  layer.addEventListener('click', (e) => {
    if (e.target === layer) closeTrip();
  });
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeTrip();
    }
  });
  document.body.append(layer);
  drawChosen();
  readRegions();
  q.focus();
}
