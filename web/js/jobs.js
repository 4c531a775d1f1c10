// The one progress panel of background jobs: "job" notices drawn by their
// kind as they come, with no state read for each. Progress reads "op d/t…";
// the final notice shows its message, and with problems reads as a partial
// failure that lists each one.
import { h, clear } from './dom.js';

let panel = null;
let seen = 0; // notices drawn so far
const finishWatchers = new Set();

// onJobFinished calls fn with each final notice (a screen showing what a job
// changes reads it again); the returned function stops the calls.
export function onJobFinished(fn) {
  finishWatchers.add(fn);
  return () => finishWatchers.delete(fn);
}

// noticesSeen tells, before a job is asked for, whether its notices came
// before the answer to the request did.
export function noticesSeen() {
  return seen;
}

function box() {
  if (!panel || !panel.isConnected) {
    const x = h('button', { type: 'button', class: 'dismiss', title: 'Dismiss', 'aria-label': 'Dismiss' }, '×');
    panel = h('div', { id: 'job', class: 'job', role: 'status', 'aria-live': 'polite' },
      h('div', { class: 'job-head' }, h('span', { class: 'job-msg' }), x),
      h('div', { class: 'job-bar' }, h('div', { class: 'job-done' })),
      h('ul', { class: 'job-errors' }));
    x.addEventListener('click', () => { panel.remove(); panel = null; });
    document.body.append(panel);
  }
  return panel;
}

// jobStarted shows a job before its first notice, such as "copy 0/3…",
// unless a notice came since `since` (a quick job can finish before the
// request is answered).
export function jobStarted(text, since) {
  if (since !== undefined && seen !== since) return;
  const p = box();
  p.className = 'job running';
  p.querySelector('.job-msg').textContent = text;
  p.querySelector('.job-done').style.width = '0';
  clear(p.querySelector('.job-errors'));
}

// The text of a final notice: with problems it reads as a partial failure.
export function finishedText(n) {
  const errors = Array.isArray(n.errors) ? n.errors : [];
  return errors.length ? `Finished with ${errors.length} problem(s): ${n.msg || ''}` : (n.msg || 'Done');
}

export function jobNotice(n) {
  seen++;
  const p = box();
  if (!n.finished) {
    p.className = 'job running';
    p.querySelector('.job-msg').textContent = n.msg || `${n.done}/${n.total}`;
    const part = n.total > 0 ? Math.min(1, n.done / n.total) : 0;
    p.querySelector('.job-done').style.width = `${(part * 100).toFixed(1)}%`;
    return true;
  }
  const errors = Array.isArray(n.errors) ? n.errors : [];
  p.className = errors.length ? 'job finished partial' : 'job finished ok';
  p.setAttribute('role', errors.length ? 'alert' : 'status');
  const msg = p.querySelector('.job-msg');
  msg.textContent = finishedText(n);
  p.querySelector('.job-done').style.width = '100%';
  const list = p.querySelector('.job-errors');
  clear(list);
  for (const e of errors) list.append(h('li', null, String(e)));
  for (const fn of [...finishWatchers]) fn(n);
  return true;
}
