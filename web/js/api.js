// Talking to the program: every request carries this tab's client id and
// session; refusals come back as the program's own sentence; a refused code
// asks for sign-in and repeats the request; a lost program is noticed.
import { banner } from './notice.js';

const SS_KEY = 'bd.ss';
export const SESSION_ENDED = "this tab's session ended when Brindlex restarted; reload the page";

function randomId() {
  const b = new Uint8Array(8);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// One id per page: the program uses it to spare a tab its own change notices.
export const clientId = randomId();

const pageQuery = new URLSearchParams(location.search);

let sessionId = pageQuery.get('ss') || sessionStorage.getItem(SS_KEY) || '';
if (sessionId) sessionStorage.setItem(SS_KEY, sessionId);

// The code or one-time ticket in the address has done its work once the page
// is served (the cookie is set): keep it out of history and bookmarks.
if (pageQuery.has('code')) {
  pageQuery.delete('code');
  const q = pageQuery.toString();
  history.replaceState(null, '', location.pathname + (q ? '?' + q : '') + location.hash);
}

const sessionWatchers = new Set();

export function session() {
  return sessionId;
}

export function onSession(fn) {
  sessionWatchers.add(fn);
}

// setSession adopts the session a reply names; watchers reopen their streams.
export function setSession(id) {
  if (!id || id === sessionId) return;
  sessionId = id;
  sessionStorage.setItem(SS_KEY, id);
  for (const fn of sessionWatchers) fn(id);
}

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body || null;
  }
  get auth() { return this.status === 401 && !!(this.body && this.body.auth); }
  get setup() { return !!(this.body && this.body.setup); }
  get off() { return (this.body && this.body.off) || ''; }
  get notBuilt() { return this.status === 501; }
}

// Sign-in: the screen that asks for the code registers itself here.
let askCode = null;
let signingIn = null;
export function setSignIn(fn) {
  askCode = fn;
}

function signIn() {
  if (!askCode) return Promise.reject(new ApiError('security code required', 401));
  if (!signingIn) signingIn = askCode().finally(() => { signingIn = null; });
  return signingIn;
}

// A tab whose session the program no longer knows starts afresh.
function restartTab() {
  sessionStorage.removeItem(SS_KEY);
  const q = new URLSearchParams(location.search);
  if (q.has('ss')) {
    q.delete('ss');
    const s = q.toString();
    history.replaceState(null, '', location.pathname + (s ? '?' + s : ''));
  }
  location.reload();
  return new Promise(() => {});
}

function headers(json) {
  const hd = { 'X-BD-Client': clientId };
  if (sessionId) hd['X-BD-Session'] = sessionId;
  if (json) hd['Content-Type'] = 'application/json';
  return hd;
}

async function readReply(res) {
  const type = res.headers.get('Content-Type') || '';
  if (res.status === 204) return { data: null, text: '' };
  if (type.startsWith('application/json')) {
    const text = await res.text();
    try {
      return { data: JSON.parse(text), text };
    } catch {
      return { data: null, text: text.trim() };
    }
  }
  return { data: null, text: (await res.text()).trim() };
}

// api sends one request and returns the decoded reply, or throws an ApiError
// holding the program's sentence. A body makes it a POST.
// A signal lets a screen drop a long request (the program then stops its work).
export async function api(path, { method, body, retryAuth = true, signal } = {}) {
  for (;;) {
    const init = {
      method: method || (body !== undefined ? 'POST' : 'GET'),
      headers: headers(body !== undefined),
      credentials: 'same-origin',
      cache: 'no-store',
      signal,
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      if (signal && signal.aborted) throw e;
      serverLost();
      throw new ApiError("Brindlex isn't answering: is it still running?", 0);
    }
    serverFound();
    const { data, text } = await readReply(res);
    if (res.ok) return data !== null ? data : text;
    const message = (data && typeof data.error === 'string' && data.error) || text || `${res.status} ${res.statusText}`;
    const err = new ApiError(message, res.status, data);
    if (err.auth && retryAuth) {
      await signIn();
      continue;
    }
    if (res.status === 409 && message === SESSION_ENDED) await restartTab();
    throw err;
  }
}

// Picture addresses: <img> cannot send headers, so the session rides in the query.
export function imgURL(item, size, file) {
  const name = file || item.file || '';
  // Built by hand: the grid asks for thousands of these while scrolling.
  let u = `/img/${name.split('/').map(encodeURIComponent).join('/')}?s=${size}`;
  if (item.root) u += `&r=${item.root}`;
  if (item.folder) u += `&d=${encodeURIComponent(item.folder)}`;
  if (item.v) u += `&v=${item.v}`;
  if (sessionId) u += `&ss=${encodeURIComponent(sessionId)}`;
  return u;
}

// The lost-program watch: one banner while pings fail, then the watchers
// (event stream, state) pick up again.
let lost = false;
let probe = null;
const foundWatchers = new Set();

export function onReconnect(fn) {
  foundWatchers.add(fn);
}

export function isLost() {
  return lost;
}

export function serverLost() {
  if (lost) return;
  lost = true;
  banner('lost', "Lost contact with Brindlex: is it still running? Reconnecting…", 'error');
  const tryPing = async () => {
    try {
      const res = await fetch('/api/ping', { method: 'POST', headers: { 'X-BD-Client': clientId }, cache: 'no-store' });
      if (res.status === 204 || res.ok) return serverFound();
    } catch {
      // still away
    }
    probe = setTimeout(tryPing, 1500);
  };
  probe = setTimeout(tryPing, 1000);
}

function serverFound() {
  if (!lost) return;
  lost = false;
  clearTimeout(probe);
  banner('lost', '');
  banner('back', 'Brindlex is back.', 'info');
  setTimeout(() => banner('back', ''), 2500);
  for (const fn of foundWatchers) fn();
}

// Presence: a check-in every 20 s keeps the program from thinking the tab
// gone while its stream is down; the goodbye lets it quit soon after the
// last tab closes.
export function startPresence() {
  setInterval(() => {
    fetch('/api/ping', { method: 'POST', headers: { 'X-BD-Client': clientId }, cache: 'no-store' })
      .then(() => serverFound())
      .catch(() => serverLost());
  }, 20000);
  addEventListener('pagehide', (e) => {
    if (!e.persisted) navigator.sendBeacon('/api/bye', 'bye');
  });
}
