// "Place data" in headless Chromium against the real program, whose place
// services are stand-ins: the selected located photos need the GeoNames files
// and the region index; Download shows the progress line and the outcome,
// which the settings then show too.
//
//   node tests/web/placedata.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core or exiftool.
// Needs zip (scripts/setup installs it).
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, repo, Program, skip, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';
import { PlaceServer } from './place_server.mjs';

const { binary, outDir } = scriptArgs('placedata.mjs');
try {
  execFileSync('exiftool', ['-ver'], { stdio: 'ignore' });
} catch {
  skip('exiftool is not installed (scripts/setup installs it)');
}
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-placedata-');
const lib = path.join(home, 'Pictures');
fs.mkdirSync(lib, { recursive: true });
const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.toLowerCase().endsWith('.jpg')).sort();
const gps = (lat, lon) => [`-EXIF:GPSLatitude=${lat}`, '-EXIF:GPSLatitudeRef=N', `-EXIF:GPSLongitude=${lon}`, '-EXIF:GPSLongitudeRef=E'];
[['PXL_A', gps(48.85, 2.35)], ['PXL_B', gps(41.9, 12.5)], ['CAM_1', []]].forEach(([stem, tags], i) => {
  const to = path.join(lib, `${stem}.jpg`);
  fs.copyFileSync(path.join(repo, 'demo', demo[i]), to);
  execFileSync('exiftool', ['-q', '-n', '-overwrite_original', '-all=', '-EXIF:DateTimeOriginal=2024:05:07 10:00:00', ...tags, to]);
});
const src = path.join(home, 'src');
fs.mkdirSync(src);
// Stored, not compressed: a download of 3 MB that unpacks to one town.
fs.writeFileSync(path.join(src, 'cities500.txt'), '#'.repeat(3 << 20) + '\n' +
  '1\tParis\tParis\t\t48.8566\t2.3522\tP\tPPL\tFR\t\t11\t\t\t\t2138551\t\t35\tEurope/Paris\t2024-01-01\n');
execFileSync('zip', ['-q', '-0', 'cities500.zip', 'cities500.txt'], { cwd: src });
const certs = path.join(home, 'certs');
fs.mkdirSync(certs);
const srv = await PlaceServer.start(certs);
await srv.routes({
  'geonames /export/dump/cities500.zip': { file: path.join(src, 'cities500.zip') },
  'geonames /export/dump/admin1CodesASCII.txt': { body: 'FR.11\tIle-de-France\tIle-de-France\t3012874\n' },
  'geonames /export/dump/countryInfo.txt': { body: 'FR\tFRA\t250\tFR\tFrance\n' },
  'geofabrik /index-v1.json': { body: '{"type":"FeatureCollection","features":[]}' },
});

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, srv.env());
const browser = await launch(parts);
let failed = false;
let a = null;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  a = await openApp(context, prog, pageErrors, { ready: '#grid .tile[data-stem="PXL_B"]' });
  const tile = (stem) => `#grid .tile[data-stem="${stem}"]`;

  await step('the located photos need the GeoNames files and the region index', async () => {
    const r = await a.evaluate(() => fetch('/api/places', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ geoNames: true }) }).then((x) => x.status));
    assert.equal(r, 200);
    for (const s of ['PXL_A', 'PXL_B']) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
    await a.click('#place-btn');
    await a.waitForSelector('#place-dialog .place-offer');
    const names = await a.$$eval('#place-offers .place-offer .sname', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['GeoNames cities500.zip', 'GeoNames admin1CodesASCII.txt', 'GeoNames countryInfo.txt', "Geofabrik's list of OpenStreetMap regions"]);
    assert.equal(await a.getAttribute('#place-summary', 'data-total'), '3 MB');
    assert.match(await a.textContent('#place-summary'), /^GeoNames cities500\.zip \(3 MB\), .* — 3 MB in all$/);
    await a.screenshot({ path: path.join(outDir, 'web-placedata-plan.png') });
  });

  await step('Download shows the progress line and the outcome', async () => {
    await a.click('#place-download');
    await a.waitForSelector('#job');
    await a.waitForSelector('#job.finished', { timeout: 60000 });
    assert.equal(await a.textContent('#job .job-msg'), 'Place names downloaded');
    assert.ok(fs.existsSync(path.join(home, '.config', 'Brindlex', 'geo', 'osm', 'geofabrik-index-v1.json')));
    await a.screenshot({ path: path.join(outDir, 'web-placedata-done.png') });
  });

  await step('the plan is empty now and the settings show the outcome', async () => {
    await a.click('#place-close');
    await a.click('#place-btn');
    await a.waitForSelector('#place-none');
    await a.click('#place-close');
    await a.click('#settings-btn');
    await a.waitForSelector('#places-last-job:has-text("Last download: Place names downloaded")');
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'web-placedata-failure.png'), errors: pageErrors });
} finally {
  srv.stop();
  await cleanUp(browser, prog, home);
}
process.exit(failed ? 1 : 0);
