// The Export dialog's mode for several outputs at once: one new folder
// named after a title holding, as chosen, a zip, a PDF, a folder of pictures
// per output preset and a slideshow video. The options come from the
// program; the run's progress and report come through the job panel.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { chooseFolder } from './browser.js';
import { moveTargets } from './move.js';
import { jobStarted, noticesSeen, finishedText, cancelExport } from './jobs.js';

const refOf = (it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 });
const id = (s) => `export-multi-${s}`;

function line(out, text, cls = '') {
  out.append(h('div', { class: `cmd-line export-message ${cls}`.trim() }, text));
}

const check = (key, label, checked = false) =>
  h('label', { class: 'check', for: id(key) }, h('input', { type: 'checkbox', id: id(key), checked }), label);
const field = (label, input) => h('label', { class: 'field' }, h('span', null, label), input);
const select = (key, pairs, chosen) => h('select', { id: key ? id(key) : undefined },
  pairs.map(([v, label, disabled]) => h('option', { value: v, selected: v === chosen, disabled }, label)));
const number = (key, value, attrs = {}) => h('input', { type: 'number', id: id(key), value, min: '0', ...attrs });

const MODES = [['fit', 'fit inside'], ['crop', 'crop to fill'], ['pad', 'pad to size']];
const FORMATS = [['jpg', 'JPEG'], ['png', 'PNG'], ['png-alpha', 'PNG with transparency']];

// The encoder choices: the program's own, ffmpeg when it has an HEVC
// encoder, and the system's one shown but not offered.
function encoderChoices(enc) {
  const ff = Array.isArray(enc && enc.ffmpeg) && enc.ffmpeg.length;
  // What "auto" picks: the tools mode decides, else ffmpeg when it can.
  const tools = enc && enc.tools;
  const auto = tools === 'builtin' || (tools !== 'external' && !ff) ? 'built-in' : 'ffmpeg';
  return [
    ['auto', `Automatic (${auto})`],
    ['builtin', 'Built-in HEVC encoder'],
    ['ffmpeg', ff ? `ffmpeg (${enc.ffmpeg.join(', ')})` : 'ffmpeg: not available', !ff],
    ['native', enc && enc.native ? 'System encoder' : 'System encoder: not available', !(enc && enc.native)],
  ];
}

// One editable row of the preset editor.
function presetRow(p, fills) {
  const q = (k) => `[data-k="${k}"]`;
  const row = h('tr', { class: 'preset-row' },
    h('td', null, h('input', { type: 'text', 'data-k': 'name', value: p.name || '', 'aria-label': 'Name', spellcheck: 'false' })),
    h('td', null, h('input', { type: 'number', 'data-k': 'w', value: p.w || 0, min: '0', 'aria-label': 'Width' })),
    h('td', null, h('input', { type: 'number', 'data-k': 'h', value: p.h || 0, min: '0', 'aria-label': 'Height' })),
    h('td', null, h('select', { 'data-k': 'mode', 'aria-label': 'Mode' },
      MODES.map(([v, l]) => h('option', { value: v, selected: v === p.mode }, l)))),
    h('td', null, h('input', { type: 'checkbox', 'data-k': 'focus', checked: !!p.focus, 'aria-label': 'Around the focus point' })),
    h('td', null, h('select', { 'data-k': 'format', 'aria-label': 'Format' },
      FORMATS.map(([v, l]) => h('option', { value: v, selected: v === p.format }, l)))),
    h('td', null, h('input', { type: 'number', 'data-k': 'quality', value: p.quality || 90, min: '1', max: '100', 'aria-label': 'Quality' })),
    h('td', null, h('select', { 'data-k': 'fill', 'aria-label': 'Fill' },
      fills.map(([v, l]) => h('option', { value: v, selected: v === ((p.fill && p.fill.kind) || 'color') }, l)))),
    h('td', null, h('input', { type: 'text', 'data-k': 'color', value: (p.fill && p.fill.color) || '', placeholder: '#000000', 'aria-label': 'Colour', spellcheck: 'false' })),
    h('td', null, h('input', { type: 'checkbox', 'data-k': 'upscale', checked: !!p.upscale, 'aria-label': 'Enlarge small pictures' })),
    h('td', null, h('input', { type: 'text', 'data-k': 'note', value: p.note || '', 'aria-label': 'Note' })),
    h('td', null, h('button', { type: 'button', class: 'preset-remove', title: 'Remove' }, '×')));
  row.querySelector('.preset-remove').addEventListener('click', () => row.remove());
  row.read = () => {
    const v = (k) => row.querySelector(q(k));
    const out = {
      name: v('name').value,
      w: Number(v('w').value) || 0,
      h: Number(v('h').value) || 0,
      mode: v('mode').value,
      focus: v('focus').checked,
      format: v('format').value,
      quality: Number(v('quality').value) || 0,
      fill: { kind: v('fill').value },
    };
    if (v('color').value.trim()) out.fill.color = v('color').value.trim();
    if (v('upscale').checked) out.upscale = true;
    if (v('note').value.trim()) out.note = v('note').value.trim();
    return out;
  };
  return row;
}

// The multi-output part of the dialog: its element, show() to fetch the
// options (and the running or last run) and run() to start a run.
export function multiForm(out) {
  let opts = null;
  let presets = [];
  const chosen = new Set();

  const title = h('input', { type: 'text', class: 'path', id: id('title'), spellcheck: 'false', placeholder: 'Brindlex YYYY-MM-DD HH.MM', 'aria-label': 'Title' });
  const dest = h('input', { type: 'text', class: 'path', id: id('dest'), spellcheck: 'false', placeholder: 'Folder the run\u2019s folder is made in', 'aria-label': 'Destination' });
  const browse = h('button', { type: 'button', id: id('browse') }, 'Browse…');
  const status = h('div', { class: 'export-multi-status', id: id('status') });

  const pages = h('span');
  const pdfOrient = select('pdf-orient', [['', 'each picture\u2019s own'], ['portrait', 'portrait'], ['landscape', 'landscape']], '');
  const pdfPlace = select('pdf-place', [['fit', 'fit on the page'], ['fill', 'fill the page (crops)']], 'fit');

  const presetList = h('div', { class: 'export-multi-presets', id: id('presets') });
  const editBtn = h('button', { type: 'button', id: id('edit-presets') }, 'Edit presets…');
  const editor = h('div', { class: 'export-presets-editor', id: 'export-presets-editor', hidden: true });

  const res = h('span');
  const vFill = h('span');
  const enc = h('span');

  const el = h('div', { class: 'export-multi', id: id('form') },
    status,
    h('div', { class: 'row' }, h('label', { for: title.id }, 'Title'), title),
    h('div', { class: 'row' }, dest, browse),
    h('fieldset', null, h('legend', null, check('zip', 'Zip archive')),
      h('div', { class: 'row' }, check('zip-jpeg', 'JPEG pictures instead of RAW originals'), check('zip-gallery', 'Gallery page'))),
    h('fieldset', null, h('legend', null, check('pdf', 'PDF document')),
      h('div', { class: 'row' }, field('Page', pages), field('Orientation', pdfOrient), field('Placement', pdfPlace)),
      h('div', { class: 'row' }, field('Margin (inches)', number('pdf-margin', '0.25', { step: '0.05' })),
        field('Pictures (DPI)', number('pdf-dpi', '300', { min: '1', step: '1' })), check('pdf-captions', 'Captions'))),
    h('fieldset', null, h('legend', null, 'Output presets: a folder of pictures each'),
      presetList, h('div', { class: 'row' }, editBtn), editor),
    h('fieldset', null, h('legend', null, check('video', 'Slideshow video (HEVC)')),
      h('div', { class: 'row' }, field('Resolution', res)),
      h('div', { class: 'row' }, field('Frames per second', number('video-fps', '30', { min: '1', step: '1' })),
        field('Each picture (ms)', number('video-dwell', '3000', { min: '1', step: '1' })),
        field('Changes', h('input', { type: 'text', id: id('video-changes'), spellcheck: 'false', placeholder: '3:400ms, 7:2s' }))),
      h('div', { class: 'row' }, field('Placement', select('video-place', [['fit', 'fit in the frame'], ['fill', 'fill the frame (crops)']], 'fit')),
        field('Fill', vFill), field('Fill colour', h('input', { type: 'text', id: id('video-color'), spellcheck: 'false', placeholder: '#000000' }))),
      h('div', { class: 'row' }, field('Quality', select('video-quality', [['high', 'high'], ['standard', 'standard'], ['small', 'small']], 'standard')),
        field('Encoder', enc))));
  const $ = (s) => el.querySelector(`#${id(s)}`);

  function drawPresets() {
    clear(presetList);
    if (!presets.length) presetList.append(h('div', { class: 'muted' }, 'No output presets.'));
    presets.forEach((p, i) => {
      const box = h('input', { type: 'checkbox', id: id(`preset-${i}`), value: p.name, checked: chosen.has(p.name) });
      box.addEventListener('change', () => { if (box.checked) chosen.add(p.name); else chosen.delete(p.name); });
      const size = `${p.w || '–'}×${p.h || '–'} ${p.mode} ${p.format}`;
      presetList.append(h('label', { class: 'check', for: box.id }, box, p.name, h('span', { class: 'muted' }, ` (${size}${p.note ? `; ${p.note}` : ''})`)));
    });
  }

  function drawEditor() {
    clear(editor);
    const fills = Object.entries(opts.fills || {});
    const body = h('tbody', null, presets.map((p) => presetRow(p, fills)));
    const msg = h('div', { class: 'export-presets-msg', id: 'export-presets-msg' });
    const add = h('button', { type: 'button', id: 'export-presets-add' }, 'Add a preset');
    const save = h('button', { type: 'button', id: 'export-presets-save', class: 'primary' }, 'Save presets');
    editor.append(
      h('table', { class: 'export-presets-table' },
        h('thead', null, h('tr', null, ['Name', 'W', 'H', 'Mode', 'Focus', 'Format', 'Quality', 'Fill', 'Colour', 'Enlarge', 'Note', ''].map((t) => h('th', null, t)))),
        body),
      h('div', { class: 'row' }, add, save), msg);
    add.addEventListener('click', () => {
      body.append(presetRow({ name: '', w: 1600, h: 0, mode: 'fit', format: 'jpg', quality: 90, fill: { kind: 'color' } }, fills));
      body.lastChild.querySelector('[data-k="name"]').focus();
    });
    save.addEventListener('click', async () => {
      clear(msg);
      save.disabled = true;
      try {
        const list = [...body.querySelectorAll('tr.preset-row')].map((r) => r.read());
        const reply = await api('/api/exports', { body: { cmd: 'presets', presets: list } });
        presets = Array.isArray(reply.presets) ? reply.presets : [];
        for (const n of [...chosen]) if (!presets.some((p) => p.name === n)) chosen.delete(n);
        drawPresets();
        drawEditor();
        editor.querySelector('#export-presets-msg').append(h('div', { class: 'export-message' }, `Saved ${presets.length} preset(s).`));
      } catch (err) {
        msg.append(h('div', { class: 'export-message exif-error' }, err.message || String(err)));
      }
      save.disabled = false;
    });
  }

  // Enter in the editor saves the presets rather than starting a run.
  editor.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.target.tagName !== 'INPUT') return;
    e.preventDefault();
    const save = editor.querySelector('#export-presets-save');
    if (save && !save.disabled) save.click();
  });
  editBtn.addEventListener('click', () => {
    if (!opts) return;
    editor.hidden = !editor.hidden;
    if (!editor.hidden) drawEditor();
  });
  browse.addEventListener('click', async () => {
    const picked = await chooseFolder('Export to', dest.value.trim());
    if (picked) dest.value = picked;
    dest.focus();
  });

  // The run going on, or else the last one's final notice.
  function drawStatus(r) {
    clear(status);
    if (r.running) {
      status.append(h('div', { class: 'export-message' }, 'An export is running; its progress shows below.'));
      if (!document.querySelector('#job.running')) jobStarted('export running\u2026', undefined, cancelExport);
    } else if (r.last) {
      const errors = Array.isArray(r.last.errors) ? r.last.errors : [];
      status.append(h('div', { class: `export-message export-last ${errors.length ? 'partial' : 'ok'}` }, `Last run: ${finishedText(r.last)}`));
      if (errors.length) status.append(h('ul', { class: 'job-errors' }, errors.map((e) => h('li', null, String(e)))));
    }
  }

  async function show() {
    let r;
    try {
      r = await api('/api/exports');
    } catch (err) {
      clear(status);
      return line(status, err.message || String(err), 'exif-error');
    }
    if (!opts) {
      opts = r;
      presets = Array.isArray(r.presets) ? r.presets : [];
      if (!dest.value) dest.value = r.defaultDest || '';
      clear(pages).append(select('pdf-page', Object.entries(r.pages || {}), 'letter'));
      const list = Array.isArray(r.resolutions) ? r.resolutions : [];
      clear(res).append(select('video-res', list.map((x) => [x.Res, `${x.Label}: ${x.Use}`]), '1920x1080'));
      const fills = Object.entries(r.fills || {});
      clear(vFill).append(select('video-fill', fills, 'color'));
      clear(enc).append(select('video-encoder', encoderChoices(r.encoders), 'auto'));
      drawPresets();
    }
    drawStatus(r);
    el.dataset.ready = '1';
  }

  function request() {
    const body = { cmd: 'run', title: title.value, dest: dest.value.trim() };
    body.zip = { on: $('zip').checked, jpeg: $('zip-jpeg').checked, gallery: $('zip-gallery').checked };
    if (opts) {
      body.pdf = {
        on: $('pdf').checked, page: $('pdf-page').value, orient: pdfOrient.value, place: pdfPlace.value,
        margin: Number($('pdf-margin').value) || 0, captions: $('pdf-captions').checked, dpi: Number($('pdf-dpi').value) || 0,
      };
      body.presets = presets.map((p) => p.name).filter((n) => chosen.has(n));
      const fill = { kind: $('video-fill').value };
      if ($('video-color').value.trim()) fill.color = $('video-color').value.trim();
      body.video = {
        on: $('video').checked, res: $('video-res').value, fps: Number($('video-fps').value) || 0,
        dwell: Number($('video-dwell').value) || 0, changes: $('video-changes').value.trim(),
        place: $('video-place').value, fill, quality: $('video-quality').value, encoder: $('video-encoder').value,
      };
    }
    return body;
  }

  async function run() {
    clear(out);
    const list = moveTargets();
    if (!list.length) return line(out, 'select the photos to export first', 'exif-error');
    try {
      const body = { ...request(), items: list.map(refOf) };
      const since = noticesSeen();
      const reply = await api('/api/exports', { body });
      clear(status);
      line(out, `Exporting ${reply.total} photo(s) to ${reply.dest}`);
      jobStarted(`export 0/${reply.total}\u2026`, since, cancelExport);
    } catch (err) {
      line(out, err.message || String(err), 'exif-error');
    }
  }

  return { el, show, run, focus: () => title.focus() };
}
