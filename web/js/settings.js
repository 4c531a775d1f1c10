// Settings: the folders to cull (recent sets and the folder browser), the
// middle pile's name, the choices of this browser, the capability switches,
// the share of the machine for background work, the credits of exports, the
// outside tools, the screenshots and global shortcuts, and this tab's session.
import { api, session, setSession } from './api.js';
import { h, clear } from './dom.js';
import { chooseFolder } from './browser.js';
import { store } from './store.js';
import { notify, clearErrors } from './notice.js';
import { CHOICES, CHOICE_TEXT, SORTS, pref, setPref, sortOrder, validUser } from './prefs.js';
import { clocksPart } from './clocks.js';
import { geoOnlyPart } from './geo.js';
import { placesPart } from './places.js';

let layer = null;
let hooks = { opened: async () => {}, switched: async () => {} };

export function setSettingsHooks(h2) {
  hooks = { ...hooks, ...h2 };
}

export function settingsOpen() {
  return !!layer;
}

export function closeSettings() {
  if (!layer) return false;
  layer.remove();
  layer = null;
  return true;
}

const baseName = (p) => p.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || p;

function when(rfc) {
  const d = new Date(rfc);
  return isNaN(d) ? rfc : d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

// ---- Folders ---------------------------------------------------------------

const REPORT_LISTS = [['moved', 'Moved'], ['conflicts', 'Conflicts'], ['skipped', 'Left alone']];

function hasReport(r) {
  return !!r && REPORT_LISTS.some(([k]) => Array.isArray(r[k]) && r[k].length);
}

// What the opening's selection sync did, one list per kind of line.
function drawSyncReport(box, r) {
  clear(box);
  box.hidden = !hasReport(r);
  if (box.hidden) return;
  box.append(h('h4', null, 'Copies brought in line when the folders opened'));
  for (const [key, title] of REPORT_LISTS) {
    const lines = (r && r[key]) || [];
    if (!lines.length) continue;
    box.append(h('div', { class: `sync-list sync-${key}`, dataset: { list: key } },
      h('h5', null, `${title} (${lines.length})`),
      h('ul', null, lines.map((l) => h('li', null, l)))));
  }
}

function foldersPart(setup) {
  const o = store.opts || {};
  const form = {
    inputs: [...(o.inputs || [])],
    output: o.output || '',
    event: o.event || '',
    immutable: !!o.immutable,
    syncSelections: !!o.syncSelections,
    fresh: false,
  };
  const inputsList = h('ul', { class: 'folder-list' });
  const outputIn = h('input', { type: 'text', class: 'path', id: 'output-folder', placeholder: 'the input folders themselves', spellcheck: 'false' });
  const eventIn = h('input', { type: 'text', class: 'path', id: 'event-folder', placeholder: 'off', spellcheck: 'false' });
  const addIn = h('input', { type: 'text', class: 'path', id: 'add-folder', placeholder: 'type or paste a folder, or browse', spellcheck: 'false' });
  const immutableBox = h('input', { type: 'checkbox', id: 'immutable' });
  const syncBox = h('input', { type: 'checkbox', id: 'sync-selections' });
  const report = h('div', { class: 'sync-report', id: 'sync-report', role: 'status' });
  drawSyncReport(report, store.sync);
  const freshBox = h('input', { type: 'checkbox', id: 'new-session' });
  const error = h('p', { class: 'error', role: 'alert', id: 'open-error' });
  const openBtn = h('button', { type: 'button', class: 'primary', id: 'open-folders' }, 'Open');
  const recents = h('div', { class: 'recents' });

  function drawInputs() {
    clear(inputsList);
    if (!form.inputs.length) inputsList.append(h('li', { class: 'muted none' }, 'No input folder yet.'));
    form.inputs.forEach((p, i) => {
      inputsList.append(h('li', null, h('span', { class: 'fname', title: p }, h('b', null, baseName(p)), h('span', { class: 'muted' }, ' ' + p)),
        h('button', { type: 'button', class: 'small', title: 'Remove', onclick: () => { form.inputs.splice(i, 1); drawInputs(); } }, '×')));
    });
    openBtn.disabled = !form.inputs.length && !form.event;
  }
  function fill() {
    outputIn.value = form.output;
    eventIn.value = form.event;
    immutableBox.checked = form.immutable;
    syncBox.checked = form.syncSelections;
    drawInputs();
  }
  function addInput(p) {
    p = (p || '').trim();
    if (p && !form.inputs.includes(p)) form.inputs.push(p);
    drawInputs();
  }

  const browseAdd = h('button', { type: 'button', id: 'browse-input' }, 'Browse…');
  browseAdd.addEventListener('click', async () => {
    const p = await chooseFolder('Add an input folder', addIn.value.trim() || form.inputs[form.inputs.length - 1]);
    if (p) addInput(p);
  });
  const addBtn = h('button', { type: 'button' }, 'Add');
  addBtn.addEventListener('click', () => { addInput(addIn.value); addIn.value = ''; });
  addIn.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); addInput(addIn.value); addIn.value = ''; }
  });
  const browseOut = h('button', { type: 'button' }, 'Browse…');
  browseOut.addEventListener('click', async () => {
    const p = await chooseFolder('Output folder', outputIn.value.trim() || form.inputs[0]);
    if (p) { form.output = p; outputIn.value = p; }
  });
  const browseEvent = h('button', { type: 'button' }, 'Browse…');
  browseEvent.addEventListener('click', async () => {
    const p = await chooseFolder('Event folder', eventIn.value.trim() || form.inputs[0]);
    if (p) { form.event = p; eventIn.value = p; drawInputs(); }
  });
  outputIn.addEventListener('input', () => { form.output = outputIn.value.trim(); });
  eventIn.addEventListener('input', () => { form.event = eventIn.value.trim(); drawInputs(); });
  immutableBox.addEventListener('change', () => { form.immutable = immutableBox.checked; });
  syncBox.addEventListener('change', () => { form.syncSelections = syncBox.checked; });
  freshBox.addEventListener('change', () => { form.fresh = freshBox.checked; });

  openBtn.addEventListener('click', async () => {
    if (addIn.value.trim()) { addInput(addIn.value); addIn.value = ''; }
    error.textContent = '';
    openBtn.disabled = true;
    openBtn.textContent = 'Opening…';
    try {
      const body = { inputs: form.inputs, output: form.output, immutable: form.immutable, syncSelections: form.syncSelections, event: form.event };
      if (form.fresh) body.new = true;
      const had = JSON.stringify([store.opts, store.sync]);
      const reply = await api('/api/open', { body });
      clearErrors();
      // A sync that did something stays in view until the user closes it
      // (a library this tab showed already keeps the report it had).
      const synced = hasReport(reply && reply.sync) && JSON.stringify([reply.opts, reply.sync]) !== had;
      if (!synced) closeSettings();
      await hooks.opened(reply);
      if (synced) {
        drawSyncReport(report, reply.sync);
        report.scrollIntoView({ block: 'nearest' });
      }
    } catch (err) {
      error.textContent = err.message;
    } finally {
      openBtn.disabled = false;
      openBtn.textContent = 'Open';
    }
  });

  api('/api/recents').then((r) => {
    clear(recents);
    const list = (r && r.recents) || [];
    if (!list.length) return;
    recents.append(h('h4', null, 'Recent'));
    for (const rc of list) {
      const names = (rc.inputs || []).map(baseName).join(', ') || baseName(rc.event || '');
      const extra = [rc.output ? `→ ${baseName(rc.output)}` : '', rc.event ? 'event' : '', rc.immutable ? 'never changes originals' : '', rc.syncSelections ? 'copies kept in line' : ''].filter(Boolean).join(' · ');
      const row = h('button', { type: 'button', class: 'recent', title: [...(rc.inputs || []), rc.output, rc.event].filter(Boolean).join('\n') },
        h('span', { class: 'rname' }, names), extra ? h('span', { class: 'muted' }, ' ' + extra) : null,
        h('span', { class: 'rwhen muted' }, when(rc.used)));
      row.addEventListener('click', () => {
        form.inputs = [...(rc.inputs || [])];
        form.output = rc.output || '';
        form.event = rc.event || '';
        form.immutable = !!rc.immutable;
        form.syncSelections = !!rc.syncSelections;
        fill();
      });
      row.addEventListener('dblclick', () => openBtn.click());
      recents.append(row);
    }
  }, (err) => recents.append(h('p', { class: 'error' }, err.message)));

  fill();
  return h('section', { class: 'set-folders' },
    h('h3', null, 'Folders'),
    setup ? h('p', { class: 'lead' }, 'Choose the folders of photos to cull.') : null,
    recents,
    h('h4', null, 'Input folders'),
    inputsList,
    h('div', { class: 'row' }, addIn, addBtn, browseAdd),
    h('label', { class: 'field' }, h('span', null, 'Output folder'), h('span', { class: 'muted' }, 'Good, OK, Delete and Public folders go here instead of into each input folder.'),
      h('div', { class: 'row' }, outputIn, browseOut)),
    h('label', { class: 'field' }, h('span', null, 'Event folder'), h('span', { class: 'muted' }, 'Event mode: a selection of its own over the input folders’ Good photos.'),
      h('div', { class: 'row' }, eventIn, browseEvent)),
    h('label', { class: 'check' }, immutableBox, ' Never change the input folders (copy photos instead of moving them)'),
    h('label', { class: 'check', title: 'When the folders open, decisions made on a photo in one folder are applied to its copies in the others (in immutable mode: files added later are copied into the piles)' },
      syncBox, ' Keep copies in other folders in line'),
    h('label', { class: 'check' }, freshBox, ' Open in a new session (other tabs keep their folders)'),
    h('div', { class: 'row end' }, error, openBtn),
    report);
}

// ---- Choices of this browser ---------------------------------------------------

function choicesPart() {
  const rows = [];
  const text = (key) => CHOICE_TEXT.find((c) => c.key === key).label;
  const order = h('select', { dataset: { choice: 'bd.sort' } }, SORTS.map((o) => h('option', { value: o.id }, o.label)));
  order.value = sortOrder();
  order.addEventListener('change', () => setPref('bd.sort', order.value));
  rows.push(h('label', { class: 'field' }, h('span', null, text('bd.sort')), order));
  for (const key of Object.keys(CHOICES)) {
    if (CHOICES[key] !== '0' && CHOICES[key] !== '1') continue;
    const box = h('input', { type: 'checkbox', dataset: { choice: key }, checked: pref(key) === '1' });
    box.addEventListener('change', () => setPref(key, box.checked ? '1' : '0'));
    rows.push(h('label', { class: 'check' }, box, ` ${text(key)}`));
  }
  const error = h('p', { class: 'error', role: 'alert' });
  const field = (key, attrs, check) => {
    const input = h('input', { type: 'text', spellcheck: 'false', dataset: { choice: key }, ...attrs });
    input.value = pref(key);
    input.addEventListener('change', () => {
      const v = input.value.trim();
      const why = check ? check(v) : '';
      error.textContent = why;
      if (!why) setPref(key, v);
    });
    rows.push(h('label', { class: 'field' }, h('span', null, text(key)), input));
  };
  field('bd.user', { placeholder: 'nobody: ratings stay ratings', maxlength: '12' },
    (v) => (v && !validUser(v) ? 'A name to vote as has 1 to 12 letters a to z.' : ''));
  field('bd.fbName', { placeholder: 'not given' });
  field('bd.fbEmail', { type: 'email', placeholder: 'not given' });
  const exported = pref('bd.export');
  const forget = h('button', { type: 'button', class: 'small', dataset: { choice: 'bd.export' }, disabled: !exported }, 'Forget');
  const what = h('span', { class: 'muted' }, exported ? 'kept' : 'none yet');
  forget.addEventListener('click', () => {
    setPref('bd.export', null);
    forget.disabled = true;
    what.textContent = 'none yet';
  });
  rows.push(h('div', { class: 'row' }, h('span', null, `${text('bd.export')}: `), what, forget));
  return h('section', { class: 'set-choices' }, h('h3', null, 'This browser'),
    h('p', { class: 'muted' }, 'Kept in this browser and shared with your other devices.'), error, ...rows);
}

// ---- Middle pile and switches ------------------------------------------------

// Capabilities whose parts are not in this build yet; each leaves the list
// when its part lands.
const NOT_BUILT = new Set(['cloud', 'mounts', 'faces', 'ocr', 'ai', 'private', 'updates']);

// What a switch holds back in this build, where that is less than its title says.
const IN_THIS_BUILD = {
  location: 'Off: the Map view and its inferred locations (/api/geo); place names and place data stay.',
};

function switchRow(sw, onToggle) {
  const box = h('input', { type: 'checkbox', id: `sw-${sw.id}`, checked: sw.on, disabled: sw.forcedOff || sw.later });
  box.addEventListener('change', () => onToggle(sw, box));
  const notes = [];
  if (sw.later || NOT_BUILT.has(sw.id)) notes.push('not built yet');
  if (sw.restart) notes.push('applies when Brindlex starts');
  if (sw.forcedOff) notes.push('off for this run (--off)');
  const here = IN_THIS_BUILD[sw.id];
  return h('label', { class: `switch${sw.later ? ' later' : ''}${sw.forcedOff ? ' forced' : ''}`, dataset: { id: sw.id } },
    box, h('span', { class: 'sw-text' }, h('span', { class: 'sw-label' }, sw.label), h('span', { class: 'sw-covers' }, sw.covers),
      here ? h('span', { class: 'sw-here' }, here) : null,
      notes.length ? h('span', { class: 'sw-note' }, notes.join(' · ')) : null));
}

function appPart() {
  const pileBox = h('div', { class: 'row pile-choice' });
  const switches = h('div', { class: 'switches' });
  const error = h('p', { class: 'error', role: 'alert' });

  function draw(s) {
    clear(pileBox);
    for (const name of ['OK', 'Bad']) {
      const r = h('input', { type: 'radio', name: 'middle', value: name, checked: s.middlePile === name });
      r.addEventListener('change', async () => {
        error.textContent = '';
        try {
          const reply = await api('/api/settings', { body: { middlePile: name } });
          store.middle = reply.middlePile || name;
          store.emit('counts');
        } catch (err) {
          error.textContent = err.message;
        }
      });
      pileBox.append(h('label', { class: 'radio' }, r, ` ${name}`));
    }
    if (s.switches) {
      clear(switches);
      for (const sw of s.switches) switches.append(switchRow(sw, toggle));
    }
  }
  async function toggle(sw, box) {
    error.textContent = '';
    try {
      const reply = await api('/api/settings', { body: { switches: { [sw.id]: box.checked } } });
      draw(reply);
    } catch (err) {
      box.checked = !box.checked;
      error.textContent = err.message;
    }
  }
  api('/api/settings').then((s) => {
    store.middle = s.middlePile || 'OK';
    draw(s);
  }, (err) => { error.textContent = err.message; });

  return [
    h('section', { class: 'set-pile' }, h('h3', null, 'Middle pile'),
      h('p', { class: 'muted' }, 'The folder of the photos that are neither good nor to delete is called:'), pileBox),
    h('section', { class: 'set-switches' }, h('h3', null, 'Capabilities'), error, switches),
  ];
}

// ---- Resources ----------------------------------------------------------------

function resourcesPart() {
  const box = h('div', { class: 'resources' });
  const error = h('p', { class: 'error', role: 'alert' });
  let cur = null;

  function coresFor(pct) {
    return Math.min(cur.cpus, Math.max(1, Math.round((cur.cpus * pct) / 100)));
  }
  async function save(patch) {
    error.textContent = '';
    // Members left out would reset to their defaults: send them all.
    const body = { cpuPct: cur.cpuPct, coresPct: cur.coresPct, cacheGB: cur.cacheGB, cacheDir: cur.cacheDir, ...patch };
    try {
      cur = await api('/api/resources', { body });
      draw();
    } catch (err) {
      error.textContent = err.message;
    }
  }
  function slider(label, id, value, min, max, note, onSet) {
    const out = h('output', null, note(value));
    const r = h('input', { type: 'range', id, min, max, step: 1, value });
    r.addEventListener('input', () => { out.textContent = note(Number(r.value)); });
    r.addEventListener('change', () => onSet(Number(r.value)));
    return h('label', { class: 'field' }, h('span', null, label), h('div', { class: 'row' }, r, out));
  }
  function draw() {
    clear(box);
    box.append(
      slider('Processor time for background work', 'cpu-pct', cur.cpuPct, 10, 100, (v) => `${v}%`, (v) => save({ cpuPct: v })),
      slider('Processor cores Brindlex may use', 'cores-pct', cur.coresPct, 1, 100, (v) => `${v}% · ${coresFor(v)} of ${cur.cpus}`, (v) => save({ coresPct: v })));
    if (cur.volumes) {
      const gb = h('input', { type: 'number', min: '0.1', step: '0.5', value: cur.cacheGB });
      gb.addEventListener('change', () => save({ cacheGB: Number(gb.value) }));
      const dir = h('input', { type: 'text', class: 'path', value: cur.cacheDir || '', placeholder: 'default' });
      dir.addEventListener('change', () => save({ cacheDir: dir.value.trim() }));
      box.append(h('label', { class: 'field' }, h('span', null, 'Volume cache (GiB)'), gb), h('label', { class: 'field' }, h('span', null, 'Volume cache folder'), dir));
    }
  }
  api('/api/resources').then((r) => { cur = r; draw(); }, (err) => { error.textContent = err.message; });
  return h('section', { class: 'set-resources' }, h('h3', null, 'Resources'), error, box);
}

// ---- Transfers -----------------------------------------------------------------

// Whether copies and moves to local folders are read back whole to check them.
function transferPart() {
  const error = h('p', { class: 'error', role: 'alert' });
  const box = h('input', { type: 'checkbox', id: 'verify-all', disabled: true });
  const show = (r) => { box.checked = !!(r && r.verifyAll); box.disabled = false; };
  box.addEventListener('change', async () => {
    error.textContent = '';
    box.disabled = true;
    try {
      show(await api('/api/transfer', { body: { verifyAll: box.checked } }));
    } catch (err) {
      error.textContent = err.message;
      box.checked = !box.checked;
      box.disabled = false;
    }
  });
  api('/api/transfer').then(show, (err) => { error.textContent = err.message; });
  return h('section', { class: 'set-transfer' }, h('h3', null, 'Transfers'), error,
    h('label', { class: 'check' }, box, ' Compare every copy with its original in full'),
    h('p', { class: 'muted' }, 'Copies, moves and exports are always checked by size and by samples of their content. ' +
      'With this on, every copy to a folder on this computer is also read back whole and compared, which takes about as long again as the copy. ' +
      'Mounted cloud volumes only get the sampled check, since reading back would download the file again.'));
}

// ---- Credits ------------------------------------------------------------------

const YEAR_MARKS = ['$CurrentYear', '${CurrentYear}', '{year}', '$YEAR'];

// The copyright that the saved credits alone would give this year, to tell
// a -copyright of the command line from the saved line with its year filled in.
function copyrightFrom(saved, photographer) {
  const year = String(new Date().getFullYear());
  let c = saved.copyright || `Copyright ${year}${photographer ? ` ${photographer}` : ''}`;
  for (const m of YEAR_MARKS) c = c.split(m).join(year);
  return c;
}

// The credits that the JPEGs Brindlex re-encodes carry (EXIF, XMP, IPTC),
// and what exports carry right now, command-line values included.
function creditsPart() {
  const error = h('p', { class: 'error', role: 'alert' });
  const fields = {
    copyright: h('input', { type: 'text', id: 'credit-copyright', placeholder: 'Copyright YEAR' }),
    photographer: h('input', { type: 'text', id: 'credit-photographer' }),
    email: h('input', { type: 'text', id: 'credit-email', inputmode: 'email', autocomplete: 'email' }),
    url: h('input', { type: 'text', id: 'credit-url', inputmode: 'url' }),
  };
  const noLocation = h('input', { type: 'checkbox', id: 'credit-nolocation' });
  const save = h('button', { id: 'credit-save', disabled: true }, 'Save credits');
  const effective = h('dl', { class: 'credits-effective' });
  const fromRun = () => h('span', { class: 'cmdline muted' }, ' (command line, this run)');

  function show(r) {
    const saved = r.credits || {};
    const eff = r.effective || {};
    for (const k of Object.keys(fields)) fields[k].value = saved[k] || '';
    noLocation.checked = !!saved.noLocation;
    clear(effective);
    const row = (label, value, cls, marked) => effective.append(
      h('dt', null, label), h('dd', { class: cls }, value || h('span', { class: 'muted' }, 'none'), marked ? fromRun() : null));
    row('Copyright', eff.copyright, 'eff-copyright', eff.copyright !== copyrightFrom(saved, eff.photographer));
    row('Photographer', eff.photographer, 'eff-photographer', (eff.photographer || '') !== (saved.photographer || ''));
    row('E-mail', eff.email, 'eff-email', (eff.email || '') !== (saved.email || ''));
    row('Web address', eff.url, 'eff-url', (eff.url || '') !== (saved.url || ''));
    row('Locations', eff.noLocation ? 'left out' : 'included', 'eff-location', !!eff.noLocation && !saved.noLocation);
    save.disabled = false;
  }

  save.addEventListener('click', async () => {
    error.textContent = '';
    save.disabled = true;
    const body = { noLocation: noLocation.checked };
    for (const [k, input] of Object.entries(fields)) body[k] = input.value;
    try {
      show(await api('/api/credits', { body }));
      notify('Credits saved.');
    } catch (err) {
      error.textContent = err.message;
      save.disabled = false;
    }
  });
  api('/api/credits').then(show, (err) => { error.textContent = err.message; });
  const field = (label, input, note) => h('label', { class: 'field' }, h('span', null, label), input,
    note ? h('span', { class: 'muted' }, note) : null);
  return h('section', { class: 'set-credits' }, h('h3', null, 'Credits'),
    h('p', { class: 'muted' }, 'Every JPEG that an export writes anew carries these, in its EXIF, XMP and IPTC metadata.'),
    error,
    field('Copyright', fields.copyright,
      '$YEAR, $CurrentYear, ${CurrentYear} and {year} become the year of the export. Left empty: "Copyright YEAR" and the photographer\'s name.'),
    field('Photographer', fields.photographer),
    field('E-mail address', fields.email),
    field('Web address', fields.url),
    h('label', { class: 'check' }, noLocation, ' Leave locations out of exported pictures'),
    save,
    h('h4', null, 'Exports carry right now'), effective);
}

// ---- Tools ----------------------------------------------------------------------

function toolsPart() {
  const box = h('div', { class: 'tools' });
  const error = h('p', { class: 'error', role: 'alert' });
  const MODES = [['auto', 'Auto: installed tools when found'], ['builtin', 'Built-in only'], ['external', 'Installed tools only']];
  function draw(r) {
    clear(box);
    const mode = h('select', { id: 'tools-mode', disabled: r.forced });
    for (const [v, label] of MODES) mode.append(h('option', { value: v, selected: v === r.mode }, label));
    mode.addEventListener('change', async () => {
      error.textContent = '';
      try {
        draw(await api('/api/tools', { body: { mode: mode.value } }));
      } catch (err) {
        error.textContent = err.message;
      }
    });
    box.append(h('label', { class: 'field' }, h('span', null, 'Tools mode'), mode));
    if (r.forced) box.append(h('p', { class: 'muted forced' }, `Set to ${r.mode} for this run by the command line or BRINDLEX_TOOLS.`));
    for (const d of r.deps || []) {
      const state = d.path
        ? h('span', { class: 'found' }, `found: ${d.path}${d.version ? ` (${d.version})` : ''}`)
        : h('span', { class: 'muted' }, `not installed — ${(d.install && d.install[r.os]) || ''}`);
      const first = (d.url || '').split(' · ')[0].replace(/ \(.*\)$/, '');
      box.append(h('div', { class: 'tool-row', 'data-id': d.id },
        h('div', null, h('strong', null, d.name), ' ', state),
        h('div', { class: 'muted' }, `For ${d.for}.`),
        d.builtin ? h('div', { class: 'muted' }, `Without it: ${d.builtin}.`) : null,
        h('div', { class: 'muted' }, h('a', { href: first, target: '_blank', rel: 'noopener noreferrer' }, first), ` · ${d.license}`)));
    }
  }
  api('/api/tools').then(draw, (err) => { error.textContent = err.message; });
  return h('section', { class: 'set-tools' }, h('h3', null, 'Tools'),
    h('p', { class: 'muted' }, 'Brindlex does everything itself; these optional programs make some jobs faster or better.'), error, box);
}

// ---- Screenshots and shortcuts ----------------------------------------------

// Shown only where /api/capture answers: System access on, this computer.
function capturePart() {
  const box = h('div', { class: 'capture' });
  const error = h('p', { class: 'error', role: 'alert' });
  const section = h('section', { class: 'set-capture', hidden: true }, h('h3', null, 'Screenshots and shortcuts'), error, box);
  async function save(patch) {
    error.textContent = '';
    try {
      draw(await api('/api/capture', { body: { cmd: 'settings', ...patch } }));
    } catch (err) {
      error.textContent = err.message;
    }
  }
  function draw(r) {
    section.hidden = false;
    clear(box);
    const dir = h('input', { type: 'text', class: 'path', id: 'capture-dir', value: r.dir || '', placeholder: r.defaultDir || '' });
    dir.addEventListener('change', () => save({ dir: dir.value.trim() }));
    const reset = h('button', { type: 'button', class: 'small', disabled: r.dir === r.defaultDir }, 'Default');
    reset.addEventListener('click', () => save({ dir: '' }));
    box.append(h('label', { class: 'field' }, h('span', null, 'Screenshots folder'), h('div', { class: 'row' }, dir, reset)),
      h('p', { class: 'muted' }, `Default: ${r.defaultDir}`));
    const hk = r.hotkeys || {};
    const keys = hk.keys || {};
    const active = hk.active || [];
    const toggle = (id, on, label, names) => {
      const box2 = h('input', { type: 'checkbox', id, checked: on });
      box2.addEventListener('change', () => save({ [id === 'capture-focus-key' ? 'focusKey' : 'captureKey']: box2.checked }));
      const state = names.map((n) => `${keys[n]}: ${active.includes(keys[n]) ? 'active' : 'off'}`).join(' · ');
      return h('div', null, h('label', { class: 'check' }, box2, h('span', null, label)), h('p', { class: 'muted hk-state' }, state));
    };
    box.append(toggle('capture-focus-key', r.focusKey, 'Shortcut anywhere brings Brindlex forward', ['focus']),
      toggle('capture-shot-key', r.captureKey, 'Shortcuts anywhere take screenshots (with Shift: an area)', ['capture', 'area']));
    if (hk.error) box.append(h('p', { class: 'error hk-error' }, hk.needs === 'restart' ? `${hk.error} (restart Brindlex)` : hk.error));
  }
  api('/api/capture').then(draw, () => {});
  return section;
}

// ---- Sessions ----------------------------------------------------------------

function sessionsPart() {
  const list = h('div', { class: 'sessions' });
  api('/api/sessions').then((r) => {
    const rows = (r && r.sessions) || [];
    if (!rows.length) {
      list.append(h('p', { class: 'muted' }, 'No session yet: open folders to start one.'));
      return;
    }
    for (const s of rows) {
      const o = s.opts || {};
      const names = (o.inputs || []).map(baseName).join(', ') || (o.event ? baseName(o.event) : '—');
      const tags = [s.id === session() || s.current ? 'this tab' : '', s.default ? 'default' : '', `${s.tabs} tab${s.tabs === 1 ? '' : 's'}`,
        s.shared ? `shares its photos with ${s.shared} more` : ''].filter(Boolean).join(' · ');
      const use = h('button', { type: 'button', class: 'small', disabled: s.current }, s.current ? 'In use' : 'Use here');
      use.addEventListener('click', async () => {
        setSession(s.id);
        closeSettings();
        await hooks.switched();
        notify(`This tab now shows ${names}.`);
      });
      list.append(h('div', { class: 'session-row' }, h('span', { class: 'sname' }, names), h('span', { class: 'muted' }, ' ' + tags), h('span', { class: 'grow' }), use));
    }
  }, (err) => list.append(h('p', { class: 'error' }, err.message)));
  return h('section', { class: 'set-sessions' }, h('h3', null, 'Sessions'),
    h('p', { class: 'muted' }, 'Each session shows its own folders; tabs of one session see the same photos.'), list);
}

export function openSettings({ setup = false } = {}) {
  if (layer) {
    if (setup) layer.querySelector('.lead')?.removeAttribute('hidden');
    return;
  }
  const close = h('button', { class: 'close', title: 'Close (Esc)', 'aria-label': 'Close' }, '×');
  close.addEventListener('click', closeSettings);
  const card = h('div', { class: 'sheet settings' },
    h('header', null, h('h2', null, 'Settings'), store.profile ? h('span', { class: 'muted' }, `profile ${store.profile}`) : null, close),
    foldersPart(setup), ...appPart(), choicesPart(), resourcesPart(), transferPart(), creditsPart(), toolsPart(), capturePart(), clocksPart(), geoOnlyPart(), placesPart(), sessionsPart());
  layer = h('div', { class: 'modal', id: 'settings' }, card);
  layer.addEventListener('click', (e) => {
    if (e.target === layer) closeSettings();
  });
  document.body.append(layer);
}
