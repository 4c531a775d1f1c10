// Settings: where place names come from (GeoNames and OpenStreetMap, each
// on or off with its folder), the extracts present, and what GeoNames would
// still download.
import { api } from './api.js';
import { h, clear } from './dom.js';
import { openTrip } from './trip.js';

export function placesPart() {
  const error = h('p', { class: 'error', role: 'alert', id: 'places-error' });
  const gnOn = h('input', { type: 'checkbox', id: 'places-geonames' });
  const gnDir = h('input', { type: 'text', class: 'path', id: 'places-geonames-dir', spellcheck: 'false', 'aria-label': 'GeoNames folder' });
  const osmOn = h('input', { type: 'checkbox', id: 'places-osm' });
  const osmDir = h('input', { type: 'text', class: 'path', id: 'places-osm-dir', spellcheck: 'false', 'aria-label': 'OpenStreetMap folder' });
  const save = h('button', { type: 'button', class: 'small', id: 'places-save' }, 'Save');
  const cli = h('p', { class: 'muted', id: 'places-cli', hidden: true });
  const gnState = h('p', { class: 'muted', id: 'places-geonames-state' });
  const files = h('div', { class: 'places-files', id: 'places-files' });
  const last = h('p', { class: 'muted', id: 'places-last-job', hidden: true });
  const trip = h('button', { type: 'button', class: 'small', id: 'places-trip' }, 'Trip…');
  trip.addEventListener('click', () => openTrip());

  const section = h('section', { class: 'set-places' });
  function draw(r) {
    section.dataset.geonames = String(r.geoNames);
    const c = r.conf || {};
    gnOn.checked = !!c.geoNames;
    osmOn.checked = !c.noOSM;
    gnDir.value = c.geoNamesDir || '';
    osmDir.value = c.osmDir || '';
    // The effective folder shows through when none is saved.
    gnDir.placeholder = r.cli ? '' : r.geoNamesDir;
    osmDir.placeholder = r.cli ? '' : r.osmDir;
    cli.hidden = !r.cli;
    cli.textContent = r.cli ? `For this run the command line's -geodata folder ${r.geoNamesDir} is used for both.` : '';
    if ('geoNamesHave' in r) {
      gnState.textContent = r.geoNamesHave ? 'The GeoNames files are here.'
        : `The GeoNames files are missing: a download of ${r.geoNamesSize}.`;
      gnState.dataset.have = String(r.geoNamesHave);
      gnState.dataset.size = r.geoNamesSize;
    }
    // The last download's outcome, or its progress while it runs.
    const f = r.fetch || {};
    last.hidden = !f.msg;
    last.textContent = f.msg ? (f.running ? f.msg : `Last download: ${f.msg}`) : '';
    last.classList.toggle('error', !!f.error && !f.running);
    clear(files);
    if (!r.osmFiles) {
      files.append(h('p', { class: 'muted' }, 'No OpenStreetMap extracts in the folder.'));
    } else {
      for (const f of r.osmFiles) {
        files.append(h('div', { class: 'places-file', dataset: { name: f.name } }, h('span', { class: 'sname' }, f.name), h('span', { class: 'muted' }, ` ${f.size}`)));
      }
    }
  }
  async function send() {
    error.textContent = '';
    try {
      draw(await api('/api/places?sizes=1', {
        body: { geoNames: gnOn.checked, geoNamesDir: gnDir.value, noOSM: !osmOn.checked, osmDir: osmDir.value },
      }));
    } catch (err) {
      error.textContent = err.message;
    }
  }
  gnOn.addEventListener('change', send);
  osmOn.addEventListener('change', send);
  save.addEventListener('click', send);
  api('/api/places?sizes=1').then(draw, (err) => { error.textContent = err.message; });
  section.append(h('h3', null, 'Place names'),
    h('p', { class: 'muted' }, 'Towns and regions for folders by location come from GeoNames and OpenStreetMap files on this computer.'),
    error, cli,
    h('label', { class: 'check' }, gnOn, ' Use GeoNames'), gnDir, gnState,
    h('label', { class: 'check' }, osmOn, ' Use OpenStreetMap extracts'), osmDir, files,
    last, save,
    h('div', { class: 'row' }, h('span', { class: 'muted grow' }, 'Going somewhere? Fetch its regions or the area around a town before the photos come.'), trip));
  return section;
}
