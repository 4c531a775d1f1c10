// The command bar. history tells what was done to the photos: each word is
// read by its shape (a time, an action name, a user name, else part of a
// photo name), at most 100 changes, oldest first. move, mv and rename send
// the selection into a folder, copy and zip export it; help lists the commands.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { MOVE_USAGE, runMoveCommand, words as splitWords } from './move.js';
import { EXPORT_USAGE, runExportCommand } from './export.js';

const USAGE = ['history [time] [action] [user] [photo name]: what was done, oldest first', ...MOVE_USAGE, ...EXPORT_USAGE];

let bar = null;

const ACTIONS = ['good', 'bad', 'delete', 'public', 'rate', 'skip', 'undo', 'erase', 'sync', 'edit', 'tag', 'rename', 'frame', 'private'];
const TIME = /^(today|[+-]?\d+d|[+-]?((\d+(\.\d*)?|\.\d+)(ns|us|µs|μs|ms|s|m|h))+|\d{4}-\d{2}-\d{2}|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))$/;
const USER = /^[a-z]{1,12}$/;

// The query of a history command's words.
export function historyQuery(words) {
  const q = new URLSearchParams();
  for (const w of words) {
    if (!q.has('since') && TIME.test(w)) q.set('since', w);
    else if (!q.has('action') && ACTIONS.includes(w)) q.set('action', w);
    else if (!q.has('user') && USER.test(w)) q.set('user', w);
    else if (!q.has('stem')) q.set('stem', w);
  }
  q.set('limit', '100');
  return q;
}

function line(e) {
  const when = new Date(Number(e.hlc) / 65536).toLocaleString();
  const where = [e.folder, e.stem].filter(Boolean).join('/');
  const parts = [when, e.user || '', e.device || '', e.action, where];
  if (e.to) parts.push('→ ' + e.to);
  if (e.rating) parts.push(String(e.rating));
  return h('div', { class: 'cmd-line' }, parts.filter(Boolean).join('  '));
}

async function history(words, out) {
  try {
    const reply = await api('/api/history?' + historyQuery(words.slice(1)).toString());
    const entries = (reply.entries || []).slice().reverse();
    if (!entries.length) out.append(h('div', { class: 'muted' }, 'nothing found'));
    for (const e of entries) out.append(line(e));
  } catch (err) {
    out.append(h('div', { class: 'exif-error' }, err.message));
  }
}

// Every command the bar takes, as the ? overlay lists them.
const COMMANDS = [
  { names: ['history'], shows: 'history [time] [action] [user] [photo name]', run: history },
  { names: ['move', 'mv', 'rename'], shows: 'move, mv or rename FOLDER [--bydate N …]', run: runMoveCommand },
  { names: ['copy', 'zip'], shows: 'copy FOLDER or zip FILE [--jpeg …] (alone: the Export dialog)', run: runExportCommand },
  { names: ['help'], shows: 'help', run: (words, out) => { for (const u of USAGE) out.append(h('div', { class: 'cmd-line' }, u)); } },
];

export function commandSummary() {
  return COMMANDS.map((c) => c.shows).join('; ');
}

async function run(text, out) {
  clear(out);
  const words = splitWords(text.trim());
  if (!words.length) return;
  const cmd = COMMANDS.find((c) => c.names.includes(words[0]));
  if (!cmd) {
    out.append(h('div', { class: 'exif-error' }, `unknown command ${words[0]}: try help`));
    return;
  }
  // A command that opens a dialog leaves the bar to it.
  const opened = document.querySelectorAll('.modal').length;
  await cmd.run(words, out);
  if (document.querySelectorAll('.modal').length > opened) closeCommand();
}

export function closeCommand() {
  if (!bar) return false;
  bar.remove();
  bar = null;
  return true;
}

export function openCommand() {
  if (bar) return closeCommand();
  const input = h('input', { type: 'text', id: 'cmd-input', placeholder: 'history ann 3d · move FOLDER --byday · help', autocomplete: 'off', spellcheck: 'false' });
  const out = h('div', { class: 'cmd-out', id: 'cmd-out' });
  bar = h('div', { class: 'cmd-bar', id: 'cmd-bar' }, input, out);
  input.addEventListener('keydown', (e) => {
    // The Enter that runs a command must not go on to submit a dialog the command opens.
    if (e.key === 'Enter') {
      e.preventDefault();
      run(input.value, out);
    }
    if (e.key === 'Escape') closeCommand();
  });
  document.body.append(bar);
  input.focus();
}
