// The choices this browser keeps: each lives in local storage under its key,
// a change is posted to the program as {key, value}, and the program's store
// brings back what the user's other devices chose (fetched at start and every
// minute; those take effect when the page reloads).
import { api } from './api.js';
import { notify, showError } from './notice.js';
import { plural } from './dom.js';

// The eleven synchronised choices and their values when none was made.
export const CHOICES = {
  'bd.export': '',
  'bd.fbEmail': '',
  'bd.fbName': '',
  'bd.info': '0',
  'bd.lowerExt': '0',
  'bd.names': '1',
  'bd.notes': '0',
  'bd.orig': '0',
  'bd.showPublic': '1',
  'bd.sort': 'time',
  'bd.user': '',
};

export const SORTS = [
  { id: 'time', label: 'Oldest first' },
  { id: 'newest', label: 'Newest first' },
  { id: 'name', label: 'By name' },
];

// What each choice means to the user and where it is changed, for the ?
// overlay and the settings screen.
export const CHOICE_TEXT = [
  { key: 'bd.sort', label: 'Order of the photos', where: 'S, or the menu in the bar' },
  { key: 'bd.info', label: 'Capture-facts panel shown', where: 'I in the loupe' },
  { key: 'bd.names', label: 'File names on the tiles', where: 'N' },
  { key: 'bd.lowerExt', label: 'Extensions in lower case', where: 'Settings' },
  { key: 'bd.orig', label: 'The loupe shows the original file, not the preview', where: 'O, or Orig in the loupe' },
  { key: 'bd.showPublic', label: 'The Public pile in the bar', where: 'Settings' },
  { key: 'bd.notes', label: 'Notes panel shown', where: 'M' },
  { key: 'bd.user', label: 'Vote as (ratings become this name\'s votes)', where: 'Settings' },
  { key: 'bd.fbName', label: 'Your name for feedback', where: 'Settings' },
  { key: 'bd.fbEmail', label: 'Your e-mail address for feedback', where: 'Settings' },
  { key: 'bd.export', label: 'The export dialog\'s last choices', where: 'kept for the export dialog' },
];

// choiceShown is a choice's value as the user reads it.
export function choiceShown(key) {
  const v = pref(key);
  if (key === 'bd.sort') return (SORTS.find((x) => x.id === sortOrder()) || SORTS[0]).label;
  if (CHOICES[key] === '0' || CHOICES[key] === '1') return v === '1' ? 'on' : 'off';
  return v || '—';
}

const MARK = 'bd.syncT';
// The fetch period; a test may shorten it (milliseconds) under this key.
const PERIOD_KEY = 'bd.syncEvery';

const watchers = new Map();

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function pref(key) {
  const v = stored(key);
  return v === null ? CHOICES[key] ?? '' : v;
}

export const flag = (key) => pref(key) === '1';

export function sortOrder() {
  const s = pref('bd.sort');
  return SORTS.some((x) => x.id === s) ? s : 'time';
}

// User names as the file names carry them (IMG_1__3__ann2).
export const validUser = (u) => /^[a-z]{1,12}$/.test(u);

// ?user=NAME (as the program opens the browser with -user) makes ratings
// that user's votes in this tab, whatever the chosen name is.
const TAB_USER = 'bd.tabUser';
{
  const u = new URLSearchParams(location.search).get('user');
  if (u !== null) {
    if (validUser(u)) sessionStorage.setItem(TAB_USER, u);
    else sessionStorage.removeItem(TAB_USER);
  }
}

// user is the name whose votes the ratings of this tab become, or ''.
export function user() {
  const u = sessionStorage.getItem(TAB_USER) || pref('bd.user');
  return validUser(u) ? u : '';
}

export function onPref(key, fn) {
  if (!watchers.has(key)) watchers.set(key, new Set());
  watchers.get(key).add(fn);
}

// A choice's posts go one at a time, the latest waiting value after the one
// on the way: two quick changes sent side by side may reach the program in
// the other order, leaving it (and the other devices) with the older one.
const outbox = new Map(); // key → {value} still to post, or null

async function tell(key, value) {
  if (outbox.has(key)) {
    outbox.set(key, { value });
    return;
  }
  outbox.set(key, null);
  let next = { value };
  try {
    while (next) {
      await api('/api/sync', { body: { key, value: next.value } }).catch(showError);
      next = outbox.get(key);
      outbox.set(key, null);
    }
  } finally {
    outbox.delete(key);
  }
}

// setPref changes a choice here and tells the program; an empty text or null
// removes it.
export function setPref(key, value) {
  const v = value === null || value === undefined || value === '' ? null : String(value);
  if (stored(key) === v) return;
  if (v === null) localStorage.removeItem(key);
  else localStorage.setItem(key, v);
  for (const fn of watchers.get(key) || []) fn(pref(key));
  if (key in CHOICES) tell(key, v);
}

export const togglePref = (key) => setPref(key, flag(key) ? '0' : '1');

// fetchSync asks for what changed on the other devices since the mark.
export async function fetchSync() {
  const since = Number(stored(MARK)) || 0;
  let reply;
  try {
    reply = await api(`/api/sync?since=${since}`);
  } catch {
    return 0; // the lost-program notice speaks for itself; the next fetch tries again
  }
  if (!reply || !reply.on) return 0;
  let n = 0;
  for (const [key, entry] of Object.entries(reply.entries || {})) {
    if (!(key in CHOICES) || !entry || typeof entry !== 'object') continue;
    if (entry.v === null) localStorage.removeItem(key);
    else if (typeof entry.v === 'string') localStorage.setItem(key, entry.v);
    else continue;
    n++;
  }
  const mark = Number(reply.latest) || Number(reply.now) || since;
  localStorage.setItem(MARK, String(mark));
  if (n) notify(`${plural(n, 'setting')} came from your other devices; they take effect when the page reloads.`);
  return n;
}

export function startSync() {
  const every = Math.max(100, Number(stored(PERIOD_KEY)) || 60000);
  fetchSync();
  setInterval(fetchSync, every);
}
