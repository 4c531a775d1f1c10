// The tab's change-notice stream. Notices of a known kind go to their screen;
// any other (and an "action" without its item) re-reads the state 250 ms
// later, each new notice restarting the wait.
import { clientId, session, onSession, onReconnect, serverLost, isLost } from './api.js';

const handlers = new Map();
let reread = () => {};
let stream = null;
let timer = null;
let checking = null;

export function onNotice(kind, fn) {
  handlers.set(kind, fn);
}

export function setReread(fn) {
  reread = fn;
}

// scheduleReread waits 250 ms for the burst of notices to end.
export function scheduleReread() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    reread();
  }, 250);
}

function dispatch(notice) {
  if (!notice || typeof notice !== 'object') return;
  const fn = handlers.get(notice.kind);
  if (notice.kind === 'action' && !notice.item) return scheduleReread();
  if (fn) {
    // A handler that cannot place the notice asks for a fresh read.
    if (fn(notice) === false) scheduleReread();
    return;
  }
  scheduleReread();
}

export function openStream() {
  if (stream) stream.close();
  const q = new URLSearchParams({ c: clientId });
  if (session()) q.set('ss', session());
  const es = new EventSource(`/api/events?${q}`);
  stream = es;
  let hellos = 0;
  es.addEventListener('hello', () => {
    // A stream that came back by itself may have missed notices while it was down.
    if (hellos++ > 0) scheduleReread();
  });
  es.addEventListener('changed', (e) => {
    let n;
    try {
      n = JSON.parse(e.data);
    } catch {
      return;
    }
    dispatch(n);
  });
  es.onerror = () => {
    if (stream !== es || checking) return;
    // The browser retries by itself; after 1.5 s see whether the program answers.
    checking = setTimeout(async () => {
      checking = null;
      if (stream !== es) return;
      try {
        const res = await fetch('/api/ping', { method: 'POST', headers: { 'X-BD-Client': clientId }, cache: 'no-store' });
        if (!(res.status === 204 || res.ok)) throw new Error('no answer');
        // The program is there but refused the stream (a sign-in it needs, say): start over.
        if (es.readyState === EventSource.CLOSED) setTimeout(() => stream === es && openStream(), 1000);
      } catch {
        serverLost();
      }
    }, 1500);
  };
}

onSession(() => openStream());
onReconnect(() => {
  if (!isLost()) {
    openStream();
    scheduleReread();
  }
});
