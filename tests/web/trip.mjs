// The Trip screen in headless Chromium against the real program, whose place
// services are stand-ins: the region list is offered and downloaded, the tree
// opens, two regions are priced, a town is found, the area around it is
// priced and downloaded, and it is then listed and marks the town.
//
//   node tests/web/trip.mjs BINARY [OUTDIR]
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, sleep } from './lib.mjs';
import { PlaceServer } from './place_server.mjs';

const { binary, outDir } = scriptArgs('trip.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-trip-');
const lib = path.join(home, 'Pictures');
copyDemo(lib);
const conf = path.join(home, '.config', 'Brindlex');
const geoNames = path.join(conf, 'geo', 'geonames');
const osm = path.join(conf, 'geo', 'osm');
fs.mkdirSync(geoNames, { recursive: true });
fs.writeFileSync(path.join(conf, 'places.json'), JSON.stringify({ geoNames: true }));
const town = (id, name, lat, lon, cc, a1, pop) => `${id}\t${name}\t${name}\t\t${lat}\t${lon}\tP\tPPL\t${cc}\t\t${a1}\t\t\t\t${pop}\t\t35\tUTC\t2024-01-01\n`;
fs.writeFileSync(path.join(geoNames, 'cities500.txt'),
  town(1, 'Paris', 48.8566, 2.3522, 'FR', '11', 2138551) +
  town(2, 'Paris', 33.6609, -95.5555, 'US', 'TX', 24171) +
  town(3, 'Parisot', 44.2667, 1.85, 'FR', '76', 500));
fs.writeFileSync(path.join(geoNames, 'admin1CodesASCII.txt'), 'FR.11\tÎle-de-France\tIle-de-France\t3012874\nUS.TX\tTexas\tTexas\t4736286\n');
fs.writeFileSync(path.join(geoNames, 'countryInfo.txt'), 'FR\tFRA\t250\tFR\tFrance\nUS\tUSA\t840\tUS\tUnited States\n');

const certs = path.join(home, 'certs');
fs.mkdirSync(certs);
const srv = await PlaceServer.start(certs);
const gf = srv.host('geofabrik');
const square = (w, s, e, n) => ({ type: 'Polygon', coordinates: [[[w, s], [e, s], [e, n], [w, n], [w, s]]] });
const region = (id, parent, name, box) => ({
  type: 'Feature',
  properties: { id, ...(parent ? { parent } : {}), name, urls: { pbf: `https://${gf}/${id}-latest.osm.pbf` } },
  geometry: square(...box),
});
const index = {
  type: 'FeatureCollection',
  features: [
    region('europe', '', 'Europe', [-25, 34, 45, 72]),
    region('europe/france', 'europe', 'France', [-5, 42, 8, 51]),
    region('europe/germany', 'europe', 'Germany', [5, 47, 15, 55]),
    region('europe/france/ile-de-france', 'europe/france', 'Île-de-France', [1.4, 48.1, 3.6, 49.3]),
    region('north-america', '', 'North America', [-170, 10, -50, 80]),
  ],
};
// A count of the named objects, then the area itself with its ways' points inline.
const count = '<?xml version="1.0" encoding="UTF-8"?>\n<osm version="0.6" generator="Overpass API">\n' +
  '<count id="0"><tag k="nodes" v="1000"/><tag k="ways" v="100"/><tag k="relations" v="10"/><tag k="total" v="1110"/></count>\n</osm>\n';
const geometry = '<?xml version="1.0" encoding="UTF-8"?>\n<osm version="0.6" generator="Overpass API">\n' +
  ' <node id="1" lat="48.8606" lon="2.3376"><tag k="name" v="Musée du Louvre"/><tag k="tourism" v="museum"/></node>\n' +
  ' <way id="2"><nd ref="3" lat="48.85" lon="2.34"/><nd ref="4" lat="48.86" lon="2.34"/><nd ref="5" lat="48.86" lon="2.35"/>' +
  '<nd ref="3" lat="48.85" lon="2.34"/><tag k="name" v="Jardin"/><tag k="leisure" v="park"/></way>\n</osm>\n';
const routes = {
  'geofabrik /index-v1.json': { body: JSON.stringify(index) },
  'geofabrik /europe/france-latest.osm.pbf': { bytes: 5 * 1048576 },
  'geofabrik /europe/germany-latest.osm.pbf': { bytes: 2684354560 },
};
await srv.routes({ ...routes, 'overpass count': { body: count }, 'overpass geom': { body: geometry } });

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, srv.env());
const browser = await launch(parts);
let failed = false;
let a = null;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  a = await openApp(context, prog, pageErrors);
  const finished = async (msg) => {
    await a.waitForSelector('#job.finished', { timeout: 60000 });
    assert.equal(await a.textContent('#job .job-msg'), msg);
    await a.click('#job .dismiss');
  };

  await step('the Place names settings open the Trip screen, which offers the region list', async () => {
    await a.click('#settings-btn');
    await a.click('#places-trip');
    await a.waitForSelector('#trip-dialog #trip-index .place-offer');
    assert.equal(await a.textContent('#trip-index .place-offer .sname'), "Geofabrik's list of OpenStreetMap regions");
    assert.match(await a.textContent('#trip-index .place-offer'), /\d+ KB/);
    assert.equal(await a.$$eval('#trip-tree .trip-region', (els) => els.length), 0);
    assert.match(await a.textContent('#trip-areas'), /No trip areas/);
  });

  await step('Download fetches the region list, and the tree shows the top regions', async () => {
    await a.click('#trip-index-download');
    await finished('Place names downloaded');
    assert.ok(fs.existsSync(path.join(osm, 'geofabrik-index-v1.json')));
    await a.waitForSelector('#trip-tree .trip-region');
    assert.equal(await a.isHidden('#trip-index'), true);
    const tops = await a.$$eval('#trip-tree > li > .trip-region', (els) => els.map((e) => [e.dataset.id, e.dataset.kids]));
    assert.deepEqual(tops, [['europe', '2'], ['north-america', '0']]);
  });

  const row = (id) => `#trip-tree .trip-region[data-id="${id}"]`;
  await step('a region opens to its kids, each with its full name', async () => {
    assert.equal(await a.isVisible(row('europe/france')), false);
    await a.click(`${row('europe')} .trip-open`);
    await a.click(`${row('europe/france')} .trip-open`);
    await a.waitForSelector(row('europe/france/ile-de-france'));
    assert.equal(await a.getAttribute(`${row('europe/france/ile-de-france')} label`, 'title'), 'Europe › France › Île-de-France');
    const kids = await a.$$eval(`#trip-tree li[data-id="europe"] > .trip-kids > li > .trip-region .sname`, (els) => els.map((e) => e.textContent));
    assert.deepEqual(kids, ['France', 'Germany']);
  });

  await step('choosing two regions prices them and offers their download', async () => {
    await srv.control('POST', '/reset');
    await a.check(`${row('europe/france')} .trip-choose`);
    await a.check(`${row('europe/germany')} .trip-choose`);
    await a.waitForSelector(`${row('europe/germany')} .trip-size:has-text("2.5 GB")`);
    assert.equal((await a.textContent(`${row('europe/france')} .trip-size`)).trim(), '5 MB');
    const chosen = await a.$$eval('#trip-chosen .place-offer', (els) => els.map((e) => e.textContent));
    assert.deepEqual(chosen, ['OpenStreetMap: France 5 MB', 'OpenStreetMap: Germany 2.5 GB']);
    assert.equal(await a.isEnabled('#trip-download-chosen'), true);
    const heads = (await srv.log()).filter((r) => r.method === 'HEAD').map((r) => r.path).sort();
    assert.deepEqual(heads, ['/europe/france-latest.osm.pbf', '/europe/germany-latest.osm.pbf']);
    await a.uncheck(`${row('europe/germany')} .trip-choose`);
    assert.deepEqual(await a.$$eval('#trip-chosen .place-offer .sname', (els) => els.map((e) => e.textContent)), ['OpenStreetMap: France']);
    await a.screenshot({ path: path.join(outDir, 'web-trip-regions.png') });
  });

  const paris = '.trip-result[data-q="paris"] .trip-town[data-name="Paris"]';
  await step('a search shows the regions and towns of each term', async () => {
    await a.fill('#trip-q', 'paris, ile');
    await a.press('#trip-q', 'Enter');
    await a.waitForSelector('.trip-result[data-q="ile"]');
    assert.deepEqual(await a.$$eval('.trip-result', (els) => els.map((e) => e.dataset.q)), ['paris', 'ile']);
    const towns = await a.$$eval('.trip-result[data-q="paris"] .trip-town', (els) => els.map((e) => e.querySelector('.trip-where').textContent.trim()));
    assert.deepEqual(towns, ['Île-de-France, France', 'Texas, United States', 'France']);
    assert.match(await a.textContent(paris), /2,138,551 people · about 32 km around/);
    assert.equal(await a.getAttribute(paris, 'data-have'), 'false');
    assert.equal(await a.textContent('.trip-result[data-q="ile"] .trip-found-region .sname'), 'Europe › France › Île-de-France');
    // The found region is the tree's region: choosing it here checks it there.
    await a.check('.trip-result[data-q="ile"] .trip-found-region .trip-choose');
    assert.equal(await a.isChecked(`${row('europe/france/ile-de-france')} .trip-choose`), true);
    await a.uncheck('.trip-result[data-q="ile"] .trip-found-region .trip-choose');
  });

  await step('the area around a town is priced with its radius', async () => {
    await srv.control('POST', '/reset');
    await a.click(`${paris} .trip-area-open`);
    assert.equal(await a.inputValue(`${paris} .trip-km`), '32');
    await a.fill(`${paris} .trip-km`, '150');
    await a.click(`${paris} .trip-area-price`);
    await a.waitForSelector(`${paris} .error:has-text("1 to 100 km")`);
    await a.fill(`${paris} .trip-km`, '10');
    await a.click(`${paris} .trip-area-price`);
    await a.waitForSelector(`${paris} .trip-area-offer .place-offer`);
    assert.equal(await a.textContent(`${paris} .trip-area-offer .sname`), 'OpenStreetMap: Paris, 10 km around');
    assert.match(await a.textContent(`${paris} .trip-area-offer`), /about 479 KB · 1,110 named places/);
    const asked = (await srv.log()).filter((r) => r.service === 'overpass');
    assert.equal(asked.length, 1);
    assert.match(asked[0].data, /^\[out:xml\]\[timeout:300\]\[maxsize:536870912\]\[bbox:48\.7665,2\.2153,48\.9467,2\.4891\];\(.*\);out count;$/);
    await a.screenshot({ path: path.join(outDir, 'web-trip-area.png') });
  });

  await step('downloading the area lists it and marks the town', async () => {
    await a.click(`${paris} .trip-area-download`);
    await finished('Place names downloaded');
    await a.waitForSelector('#trip-areas .trip-area[data-file="area-paris-10km.osm"]');
    assert.match(await a.textContent('#trip-areas .trip-area'), /^Paris, 10 km around/);
    assert.equal(fs.readFileSync(path.join(osm, 'area-paris-10km.osm'), 'utf8'), geometry);
    const geoms = (await srv.log()).filter((r) => r.service === 'overpass' && r.data.endsWith('out geom qt;'));
    assert.equal(geoms.length, 1);
    await a.waitForSelector(`${paris}[data-have="true"]`);
    assert.match(await a.textContent(paris), /in a downloaded area/);
    await a.screenshot({ path: path.join(outDir, 'web-trip-done.png') });
  });

  await step('Escape closes the Trip screen and leaves the settings', async () => {
    await a.press('#trip-q', 'Escape');
    await a.waitForSelector('#trip-dialog', { state: 'detached' });
    assert.equal(await a.isVisible('#settings'), true);
  });
  await step('closing the screen while an area is priced drops the request', async () => {
    await srv.routes({ 'overpass count': { stall: 0, body: count } });
    await srv.control('POST', '/reset');
    await a.click('#places-trip');
    await a.fill('#trip-q', 'paris');
    await a.press('#trip-q', 'Enter');
    await a.click(`${paris} .trip-area-open`);
    await a.click(`${paris} .trip-area-price`);
    await a.waitForSelector(`${paris} .trip-area-offer:has-text("Asking the query service")`);
    const asked = async () => (await srv.log()).filter((r) => r.service === 'overpass');
    for (let i = 0; i < 100 && !(await asked()).length; i++) await sleep(50);
    assert.equal((await asked()).length, 1);
    await a.click('#trip-close');
    for (let i = 0; i < 100 && !(await asked())[0].closed; i++) await sleep(50);
    assert.equal((await asked())[0].closed, true);
    // The dropped request leaves the program answering, and no error on the page.
    assert.equal((await prog.get('/api/places/regions')).status, 200);
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'web-trip-failure.png'), errors: pageErrors });
} finally {
  srv.stop();
  await cleanUp(browser, prog, home);
}
process.exit(failed ? 1 : 0);
