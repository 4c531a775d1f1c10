// Renaming the selected photos by capture date, or back to their camera
// names; the first photo's name chooses the direction.
import { api } from './api.js';
import { store } from './store.js';
import { notify, showError, clearErrors } from './notice.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });
const VOTES = /(__([a-z]{1,12})?\d+)+$/;
const DATE_NAME = /^\d{4}-?\d{2}-?\d{2}T\d{6}\.\d{3}(_|-\d+$|$)/;

export const isDateName = (stem) => DATE_NAME.test(stem.replace(VOTES, ''));

function targets() {
  if (store.mode === 'grid' && store.selected.size) return store.selectedItems();
  const it = store.current();
  return it ? [it] : [];
}

let chain = Promise.resolve();

export function renameByDate() {
  chain = chain.then(async () => {
    const list = targets();
    if (!list.length) return;
    const to = isDateName(list[0].stem) ? 'original' : 'date';
    const reply = await api('/api/rename', { body: { items: list.map(refOf), to } });
    const items = reply.items || [];
    store.replaceMany(list.map((it, i) => [refOf(it), items[i]]).filter((x) => x[1]));
    store.setCounts(reply.counts);
    const errors = reply.errors || [];
    if (errors.length) return showError(errors.join('\n'));
    clearErrors();
    const who = list.length === 1 ? list[0].stem : `${list.length.toLocaleString()} photos`;
    notify(to === 'date' ? `${who}: named by capture date` : `${who}: original name back`);
  }).catch(showError);
  return chain;
}
