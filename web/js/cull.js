// Culling: pile decisions, ratings (or this tab's user's votes) and undo, for
// the photo in view or for the selection. Decisions run one after the other,
// so a quick run of keys acts on photo after photo.
import { api } from './api.js';
import { user } from './prefs.js';
import { store, keyOf } from './store.js';
import { notify, showError, clearErrors } from './notice.js';

// The most photos the program takes in one action; a larger selection goes
// in parts of this size, each its own undo step.
export const ACTION_LIMIT = 10000;

let chain = Promise.resolve();
let reload = async () => {};

export function setReload(fn) {
  reload = fn;
}

function queue(job) {
  chain = chain.then(job, job).catch(showError);
  return chain;
}

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });

// The loupe acts on the photo it shows; the grid on the selection, else on
// the photo under the cursor.
function targets() {
  if (store.mode === 'grid' && store.selected.size) return store.selectedItems();
  const it = store.current();
  return it ? [it] : [];
}

const verb = {
  good: () => 'Good',
  bad: () => store.middle,
  delete: () => 'Delete',
  public: () => 'Public',
};

function said(action, rating, n, stem) {
  const who = n === 1 ? stem : `${n.toLocaleString()} photos`;
  if (action === 'rate') {
    if (user()) return `${who}: ${user()}'s vote ${rating}`;
    return rating ? `${who}: ${'★'.repeat(Math.min(rating, 5))}` : `${who}: rating cleared`;
  }
  return `${who} → ${verb[action]()}`;
}

export function act(action, rating) {
  return queue(async () => {
    const list = targets();
    if (!list.length) return;
    const body = { action };
    if (action === 'rate') {
      body.rating = rating;
      if (user()) body.user = user();
    }
    if (list.length === 1 && !(store.mode === 'grid' && store.selected.size > 1)) {
      const ref = refOf(list[0]);
      let reply;
      try {
        reply = await api('/api/action', { body: { ...ref, ...body } });
      } catch (err) {
        showError(err);
        if (err.status === 404) await reload();
        return;
      }
      if (!store.replace(ref, reply.item || null) && reply.item) await reload();
      store.setCounts(reply.counts);
      clearErrors();
      notify(said(action, rating, 1, list[0].stem));
      return;
    }
    const refs = list.map(refOf);
    let done = 0;
    const errors = [];
    try {
      for (let from = 0; from < refs.length; from += ACTION_LIMIT) {
        const part = refs.slice(from, from + ACTION_LIMIT);
        const reply = await api('/api/action', { body: { items: part, ...body } });
        const items = reply.items || [];
        store.replaceMany(part.map((ref, i) => [ref, items[i]]).filter((x) => x[1]));
        store.setCounts(reply.counts);
        errors.push(...(reply.errors || []));
        done += part.length;
      }
    } catch (err) {
      errors.unshift(err.message);
    }
    store.clearSelection();
    if (errors.length) {
      showError(errors[0]);
      await reload();
    } else {
      clearErrors();
      notify(said(action, rating, done));
    }
  });
}

export function rate(n) {
  return act('rate', n);
}

// undo takes back the library's last step, whichever tab made it, and shows
// the photo it concerned.
export function undo() {
  return queue(async () => {
    let reply;
    try {
      reply = await api('/api/undo', { body: {} });
    } catch (err) {
      // An empty undo stack is an answer, not a fault.
      if (err.status === 409 && err.message === 'nothing to undo') return notify('Nothing to undo');
      // A move has no step of its own: the program says where the photos went, and the next undo goes on.
      if (err.status === 409 && err.message.startsWith('a move cannot be undone')) return notify(err.message, 'warn');
      throw err;
    }
    clearErrors();
    await reload();
    const it = reply.item;
    if (it) {
      if ((it.folder || '') !== store.pile && store.mode === 'loupe') store.setPile(it.folder || '');
      const i = store.view.findIndex((x) => keyOf(x) === keyOf(it));
      if (i >= 0) store.setCursor(i);
    }
    notify(reply.many ? 'Undone (several photos)' : it ? `Undone: ${it.stem}` : 'Undone');
  });
}

// The same change made in another tab: put the photo in its new place.
export function actionNotice(n) {
  if (!n.item) return false;
  const ok = store.replace({ folder: n.folder || '', stem: n.stem }, n.item);
  store.setCounts(n.counts);
  return ok;
}
