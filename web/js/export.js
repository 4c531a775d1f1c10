// Exporting the selected photos into a folder or a zip archive, as the
// originals or as JPEG pictures, optionally with a gallery page. The command
// bar's copy and zip commands and the Export dialog send the same request;
// the progress panel follows the job's notices. The dialog's second mode
// makes several outputs at once (export_multi.js).
import { api } from './api.js';
import { h, clear } from './dom.js';
import { chooseFolder } from './browser.js';
import { moveTargets, words } from './move.js';
import { jobStarted, noticesSeen, cancelExport } from './jobs.js';
import { multiForm } from './export_multi.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });

export const EXPORT_USAGE = [
  'copy FOLDER [--jpeg [--keepcase]] [--maxw N] [--maxh N] [--resizecrop WxH] [--append | --sync | --replace] [--gallery] [--byyear …]: export the selection into a folder',
  'zip FILE […]: the same into a zip archive',
  'copy or zip (alone): the Export dialog',
];

const FLAGS = { '--jpeg': 'jpeg', '--keepcase': 'keepCase', '--gallery': 'gallery' };
const SIZES = { '--maxw': 'maxw', '--maxh': 'maxh' };
const MODES = { '--append': 'append', '--sync': 'sync', '--replace': 'replace' };

// The request of a copy or zip command's options; organise options and
// anything else pass through unchanged as org.
export function exportOptions(opts) {
  const body = {};
  const org = [];
  for (let i = 0; i < opts.length; i++) {
    const w = opts[i];
    const low = w.toLowerCase();
    if (FLAGS[low]) body[FLAGS[low]] = true;
    else if (SIZES[low]) {
      const v = opts[++i];
      if (v === undefined || !/^\d+$/.test(v)) throw new Error(`${w} wants a number of pixels`);
      body[SIZES[low]] = Number(v);
    } else if (low === '--resizecrop') {
      const v = opts[++i];
      if (v === undefined) throw new Error('--resizecrop wants WIDTHxHEIGHT, e.g. 256x256');
      body.crop = v;
    } else if (MODES[low]) body.mode = MODES[low];
    else if (low === '--mode') body.mode = opts[++i] || '';
    else org.push(w);
  }
  if (org.length) body.org = org;
  return body;
}

function line(out, text, cls = '') {
  out.append(h('div', { class: `cmd-line export-message ${cls}`.trim() }, text));
}

// Sends the export; its progress and report come as job notices.
export async function exportSelection(op, dest, opts, out) {
  clear(out);
  const list = moveTargets();
  if (!list.length) return line(out, 'select the photos to export first', 'exif-error');
  try {
    const body = { op, dest, items: list.map(refOf), ...opts };
    const since = noticesSeen();
    const reply = await api('/api/export', { body });
    line(out, `Exporting ${reply.total} photo(s) to ${reply.dest}`);
    jobStarted(`${op} 0/${reply.total}\u2026`, since, cancelExport);
  } catch (err) {
    line(out, err.message || String(err), 'exif-error');
  }
}

// A command bar line starting with copy or zip.
export function runExportCommand(cmdWords, out) {
  const [op, dest, ...rest] = cmdWords;
  if (!dest) return openExportDialog(op);
  let opts;
  try {
    opts = exportOptions(rest);
  } catch (err) {
    clear(out);
    return line(out, err.message, 'exif-error');
  }
  return exportSelection(op, dest, opts, out);
}

let dialog = null;

export function closeExportDialog() {
  if (!dialog) return false;
  dialog.remove();
  dialog = null;
  return true;
}

export function openExportDialog(op = 'copy', several = false) {
  closeExportDialog();
  const id = (s) => `export-${s}`;
  const radio = (name, value, label, checked) => {
    const r = h('input', { type: 'radio', name, value, id: id(`${name}-${value}`), checked });
    return h('label', { class: 'radio', for: id(`${name}-${value}`) }, r, label);
  };
  const check = (key, label) => h('label', { class: 'check', for: id(key) }, h('input', { type: 'checkbox', id: id(key) }), label);
  const num = (key, label) => h('label', { class: 'field' }, h('span', null, label),
    h('input', { type: 'number', id: id(key), min: '0', step: '1', placeholder: 'no limit' }));
  const dest = h('input', { type: 'text', class: 'path', id: id('dest'), spellcheck: 'false', placeholder: 'Folder or archive', 'aria-label': 'Destination' });
  const browse = h('button', { type: 'button', id: id('browse') }, 'Browse…');
  const crop = h('input', { type: 'text', id: id('crop'), spellcheck: 'false', placeholder: 'WxH, e.g. 256x256' });
  const mode = h('select', { id: id('mode') },
    h('option', { value: '' }, 'New files beside what is there'),
    h('option', { value: 'append' }, 'Append'),
    h('option', { value: 'sync' }, 'Sync: replace what an earlier export wrote'),
    h('option', { value: 'replace' }, 'Replace'));
  const org = h('input', { type: 'text', id: id('org'), spellcheck: 'false', placeholder: '--byyear --bymonth   or   --bydate 300' });
  const verify = h('input', { type: 'checkbox', id: id('verify'), disabled: true });
  const out = h('div', { class: 'cmd-out', id: id('out') });
  const go = h('button', { type: 'submit', class: 'primary', id: id('go') }, 'Export');
  const cancel = h('button', { type: 'button' }, 'Close');
  const n = moveTargets().length;
  const multi = multiForm(out);
  multi.el.hidden = true;
  const single = h('div', { class: 'export-single' },
    h('div', { class: 'row' }, dest, browse),
    h('div', { class: 'row' }, radio('op', 'copy', 'Folder', op !== 'zip'), radio('op', 'zip', 'Zip archive', op === 'zip')),
    h('div', { class: 'row' }, radio('as', 'orig', 'Originals', true), radio('as', 'jpeg', 'JPEG pictures', false), check('keepcase', 'Keep the case of extensions')),
    h('p', { class: 'muted export-as-note', id: id('as-note') },
      'Of a RAW+JPEG pair, Originals takes the RAW file and its sidecar; JPEG pictures takes the camera\u2019s JPEG.'),
    h('div', { class: 'row' }, num('maxw', 'Largest width'), num('maxh', 'Largest height'),
      h('label', { class: 'field' }, h('span', null, 'Crop to size'), crop)),
    h('label', { class: 'field' }, h('span', null, 'Where files are already there'), mode),
    check('gallery', 'Gallery page (index.html)'),
    h('label', { class: 'field' }, h('span', null, 'Sort into folders'), org),
    h('label', { class: 'check', for: id('verify') }, verify, 'Compare copies in full (slower)'));
  const card = h('form', { class: 'sheet export', novalidate: true },
    h('header', null, h('h2', null, `Export ${n.toLocaleString()} photo(s)`)),
    h('div', { class: 'row export-modes' }, radio('mode', 'single', 'One output', !several),
      radio('mode', 'multi', 'Several outputs at once', several)),
    single,
    multi.el,
    out,
    h('footer', null, h('span', { class: 'grow' }), cancel, go));
  dialog = h('div', { class: 'modal', id: 'export-dialog' }, card);
  const $ = (s) => card.querySelector(s);

  api('/api/transfer').then((r) => { verify.checked = !!(r && r.verifyAll); verify.disabled = false; },
    (err) => line(out, err.message, 'exif-error'));
  verify.addEventListener('change', async () => {
    verify.disabled = true;
    try {
      const r = await api('/api/transfer', { body: { verifyAll: verify.checked } });
      verify.checked = !!(r && r.verifyAll);
    } catch (err) {
      line(out, err.message, 'exif-error');
    }
    verify.disabled = false;
  });
  browse.addEventListener('click', async () => {
    const picked = await chooseFolder('Export to', dest.value.trim());
    if (picked) dest.value = picked;
    dest.focus();
  });
  const manyMode = () => $(`#${id('mode-multi')}`).checked;
  const showMode = () => {
    single.hidden = manyMode();
    multi.el.hidden = !manyMode();
    clear(out);
    if (manyMode()) {
      multi.show();
      multi.focus();
    } else dest.focus();
  };
  for (const r of card.querySelectorAll('input[name="mode"]')) r.addEventListener('change', showMode);
  cancel.addEventListener('click', closeExportDialog);
  card.addEventListener('submit', (e) => {
    e.preventDefault();
    if (manyMode()) return multi.run();
    clear(out);
    if (!dest.value.trim()) return line(out, 'choose a destination', 'exif-error');
    const opts = {};
    if ($(`#${id('as-jpeg')}`).checked) {
      opts.jpeg = true;
      if ($(`#${id('keepcase')}`).checked) opts.keepCase = true;
    }
    for (const k of ['maxw', 'maxh']) {
      const v = $(`#${id(k)}`).value.trim();
      if (v) opts[k] = Number(v);
    }
    if (crop.value.trim()) opts.crop = crop.value.trim();
    if (mode.value) opts.mode = mode.value;
    if ($(`#${id('gallery')}`).checked) opts.gallery = true;
    const sort = words(org.value);
    if (sort.length) opts.org = sort;
    const which = $(`#${id('op-zip')}`).checked ? 'zip' : 'copy';
    exportSelection(which, dest.value.trim(), opts, out);
  });
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeExportDialog();
    }
  });
  document.body.append(dialog);
  if (several) showMode();
  else dest.focus();
}
