// The pop-out button: this view in a window of its own. The program starts
// an app window of an installed browser; where it can't, an ordinary pop-up
// window opens on the same address and view.
import { api, session } from './api.js';
import { h } from './dom.js';
import { notify } from './notice.js';
import { icon } from './icons.js';

async function popOut() {
  const w = window.outerWidth || window.innerWidth;
  const ht = window.outerHeight || window.innerHeight;
  let r = { opened: false };
  try {
    r = await api('/api/popout', { body: { w, h: ht, hash: location.hash.replace(/^#/, '') } });
  } catch (err) {
    r = { opened: false, error: err.message };
  }
  if (r.opened) return;
  const q = new URLSearchParams({ popout: '1' });
  if (session()) q.set('ss', session());
  const url = `${location.origin}/?${q}${location.hash}`;
  const win = window.open(url, '_blank', `popup,width=${w},height=${ht}`);
  if (!win) notify(r.error ? `Couldn't open a window: ${r.error}` : 'The browser blocked the pop-up window.', 'error');
}

// Puts the button into the top bar before the element given.
export function mountPopout(before) {
  if (!before) return;
  const btn = h('button', { id: 'popout-btn', class: 'bar-btn', title: 'Pop out into a window of its own', 'aria-label': 'Pop out' }, icon('popout'));
  btn.addEventListener('click', popOut);
  before.before(btn);
}
