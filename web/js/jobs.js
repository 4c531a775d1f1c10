// The one progress panel of background jobs: "job" notices drawn by their
// kind as they come, with no state read for each. Progress reads "op d/t…";
// the final notice shows its message, and with problems reads as a partial
// failure that lists each one.
import { api } from './api.js';
import { h, clear } from './dom.js';

let panel = null;
let seen = 0; // notices drawn so far
let lastFinal = -1; // the count of notices drawn when the latest final one came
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

// How the running job is stopped, when it can be (an export); null otherwise.
let stopJob = null;

function box() {
  if (!panel || !panel.isConnected) {
    const x = h('button', { type: 'button', class: 'dismiss', title: 'Dismiss', 'aria-label': 'Dismiss' }, '×');
    const stop = h('button', { type: 'button', class: 'small job-cancel', id: 'job-cancel', hidden: true }, 'Cancel');
    panel = h('div', { id: 'job', class: 'job', role: 'status', 'aria-live': 'polite' },
      h('div', { class: 'job-head' }, h('span', { class: 'job-msg' }), stop, x),
      h('div', { class: 'job-bar' }, h('div', { class: 'job-done' })),
      h('ul', { class: 'job-errors' }));
    x.addEventListener('click', () => { panel.remove(); panel = null; });
    stop.addEventListener('click', async () => {
      if (!stopJob) return;
      stop.disabled = true;
      stop.textContent = 'Cancelling…';
      try {
        await stopJob();
      } catch (err) {
        // Finished meanwhile: its final notice tells what it did.
        stop.textContent = err.message || String(err);
      }
    });
    document.body.append(panel);
  }
  return panel;
}

function showCancel(p, on) {
  const stop = p.querySelector('.job-cancel');
  stop.hidden = !on || !stopJob;
  if (stop.hidden) {
    stop.disabled = false;
    stop.textContent = 'Cancel';
  }
}

// jobStarted shows a job before its first notice, such as "copy 0/3…",
// unless a notice came since `since` (a quick job can finish before the
// request is answered). A job that can be stopped gives its `cancel`.
export function jobStarted(text, since, cancel = null) {
  stopJob = since !== undefined && lastFinal >= since ? null : cancel;
  if (since !== undefined && seen !== since) {
    // Its first notices came before the answer: the panel shows them, and the Cancel while it runs.
    if (panel && stopJob) showCancel(panel, true);
    return;
  }
  const p = box();
  p.className = 'job running';
  p.querySelector('.job-msg').textContent = text;
  p.querySelector('.job-done').style.width = '0';
  clear(p.querySelector('.job-errors'));
  showCancel(p, true);
}

// Stops the running export, single or multi-output, after the photo it is at.
export const cancelExport = () => api('/api/exports', { body: { cmd: 'cancel' } });

// The text of a final notice: with problems it reads as a partial failure.
export function finishedText(n) {
  const errors = Array.isArray(n.errors) ? n.errors : [];
  return errors.length ? `Finished with ${errors.length} problem(s): ${n.msg || ''}` : (n.msg || 'Done');
}

// retell puts the program's own final text into words of the screen that
// knows what it means, the text itself folded away beneath; a failed job
// reads as one.
export function retell(msg, failed) {
  if (!panel) return;
  const text = panel.querySelector('.job-msg').textContent;
  panel.querySelector('.job-msg').textContent = msg;
  if (failed) panel.className = 'job finished partial';
  const list = panel.querySelector('.job-errors');
  clear(list);
  list.append(h('li', { class: 'job-details' }, h('details', null, h('summary', null, 'details'), text)));
}

export function jobNotice(n) {
  seen++;
  const p = box();
  if (!n.finished) {
    p.className = 'job running';
    p.querySelector('.job-msg').textContent = n.msg || `${n.done}/${n.total}`;
    const part = n.total > 0 ? Math.min(1, n.done / n.total) : 0;
    p.querySelector('.job-done').style.width = `${(part * 100).toFixed(1)}%`;
    if (p.querySelector('.job-cancel').hidden) showCancel(p, true);
    return true;
  }
  showCancel(p, false);
  stopJob = null;
  lastFinal = seen - 1;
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
