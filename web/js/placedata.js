// The Place data dialog: which place-name downloads the selected photos
// still need, their sizes, and the download with its progress and outcome.
import { api } from './api.js';
import { store } from './store.js';
import { h, clear } from './dom.js';
import { jobNotice, jobStarted, noticesSeen, onJobFinished, retell } from './jobs.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });

let dialog = null;

// One offer as the place-data screens list it: its name and size.
export function offerRow(d, ...extra) {
  return h('div', { class: 'place-offer', dataset: { kind: d.kind } },
    h('span', { class: 'sname' }, d.name), h('span', { class: 'muted' }, ` ${d.size}`), ...extra);
}

// fetchOffers starts the one place-data download job with these offers;
// its progress and outcome arrive as job notices.
export async function fetchOffers(downloads) {
  const since = noticesSeen();
  const r = await api('/api/places/fetch', { body: { downloads } });
  jobStarted(`Downloading place names… (${r.total})`, since);
  return r;
}

function targets() {
  if (store.mode === 'grid' && store.selected.size) return store.selectedItems();
  const it = store.current();
  return it ? [it] : [];
}

// Said when the map services cannot be reached: what the photos are named from then.
export const OFFLINE = 'no connection to the map services; your own place files are used';

// Texts of the download layer that mean the services were never reached.
const UNREACHED = /Could(n't| not) (connect|resolve)|Failed to connect|timed out|Network is unreachable/i;

// The plan's sizes: offers of unknown size stay out of the total.
export function planSummary(downloads) {
  const known = downloads.filter((d) => d.bytes > 0);
  if (!known.length) return { text: OFFLINE, offline: true };
  const unknown = downloads.length - known.length;
  const total = known.reduce((n, d) => n + d.bytes, 0);
  const list = known.map((d) => `${d.name} (${d.size})`).join(', ');
  return { text: `${list} — ${sizeText(total)} in all${unknown ? ` (and ${unknown} of unknown size)` : ''}`, total: sizeText(total) };
}

// The program's way of telling sizes (KB below a MiB, MB, then GB with one decimal).
function sizeText(n) {
  if (n < 1048576) return `${Math.ceil(n / 1024)} KB`;
  if (n >= 1073741824) return `${(n / 1073741824).toFixed(1)} GB`;
  return `${Math.round(n / 1048576)} MB`;
}

let stopWatch = null;

export function closePlaceData() {
  if (!dialog) return false;
  dialog.remove();
  dialog = null;
  if (stopWatch) stopWatch();
  stopWatch = null;
  return true;
}

export async function openPlaceData() {
  closePlaceData();
  const list = targets();
  const offers = h('div', { class: 'place-offers', id: 'place-offers' }, h('p', { class: 'muted' }, 'Looking at the photos’ locations…'));
  const summary = h('p', { class: 'muted', id: 'place-summary' });
  const error = h('p', { class: 'error', role: 'alert', id: 'place-error' });
  const go = h('button', { type: 'button', class: 'primary', id: 'place-download', disabled: true }, 'Download');
  const close = h('button', { type: 'button', id: 'place-close' }, 'Close');
  const card = h('div', { class: 'sheet place-data' },
    h('header', null, h('h2', null, `Place data for ${list.length.toLocaleString()} photo(s)`)),
    offers, summary, error,
    h('footer', null, h('span', { class: 'grow' }), close, go));
  dialog = h('div', { class: 'modal', id: 'place-dialog' }, card);
  close.addEventListener('click', closePlaceData);
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closePlaceData();
    }
  });
  document.body.append(dialog);
  close.focus();

  let plan = null;
  try {
    const [p, st] = await Promise.all([
      api('/api/places/plan', { body: { items: list.map(refOf) } }),
      api('/api/places'),
    ]);
    plan = p;
    // A job under way (started from another tab) shows its progress.
    if (st.fetch && st.fetch.running) jobNotice({ done: st.fetch.done, total: st.fetch.total, msg: st.fetch.msg });
  } catch (err) {
    clear(offers);
    error.textContent = err.message;
    return;
  }
  clear(offers);
  if (!plan.downloads) {
    offers.append(h('p', { class: 'muted', id: 'place-none' }, 'The place data these photos need is here.'));
    return;
  }
  for (const d of plan.downloads) offers.append(offerRow(d));
  const sum = planSummary(plan.downloads);
  summary.textContent = sum.text;
  summary.classList.toggle('offline', !!sum.offline);
  if (sum.total) summary.dataset.total = sum.total;
  // A download that never reached the services says so here, with the details folded away.
  if (stopWatch) stopWatch();
  stopWatch = onJobFinished((n) => {
    const text = [n.msg || '', ...(n.errors || [])].join(' ');
    if (!dialog || !UNREACHED.test(text)) return;
    retell(OFFLINE, true);
    clear(error);
    // The summary may say it already; the addresses tried are there to read.
    if (!sum.offline) error.append(OFFLINE);
    error.append(h('details', { class: 'place-why' }, h('summary', null, 'what was tried'), h('p', null, n.msg || '')));
  });
  go.disabled = false;
  go.addEventListener('click', async () => {
    error.textContent = '';
    go.disabled = true;
    try {
      await fetchOffers(plan.downloads);
    } catch (err) {
      error.textContent = err.message;
      go.disabled = false;
    }
  });
}
