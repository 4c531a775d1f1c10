// Locations in headless Chromium against the real program: a geo-only folder
// added in the settings, "Infer locations" in the Map view (counts, list,
// plot), the inferred and GPS marks in the grid of this tab and of a second
// one without a reload, and "Forget inferred locations" after its question.
//
//   node tests/web/geo.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core or exiftool.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, repo, Program, skip, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('geo.mjs');
try {
  execFileSync('exiftool', ['-ver'], { stdio: 'ignore' });
} catch {
  skip('exiftool is not installed (scripts/setup installs it)');
}
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-geo-');
const lib = path.join(home, 'Pictures', 'Trip');
const phone = path.join(home, 'Phone');
fs.mkdirSync(lib, { recursive: true });
fs.mkdirSync(phone, { recursive: true });
const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.toLowerCase().endsWith('.jpg')).sort();
const gps = (lat, lon) => [`-EXIF:GPSLatitude=${lat}`, '-EXIF:GPSLatitudeRef=N', `-EXIF:GPSLongitude=${lon}`, '-EXIF:GPSLongitudeRef=E'];
const photos = [
  [lib, 'PXL_A', ['-EXIF:DateTimeOriginal=2024:05:07 10:00:00', ...gps(40, 10)]],
  [lib, 'PXL_B', ['-EXIF:DateTimeOriginal=2024:05:07 10:10:00', ...gps(50, 20)]],
  [lib, 'CAM_1', ['-EXIF:DateTimeOriginal=2024:05:07 10:03:00']],
  [lib, 'CAM_2', ['-EXIF:DateTimeOriginal=2024:05:06 12:01:00']],
  [lib, 'CAM_3', ['-EXIF:DateTimeOriginal=2024:05:09 08:00:00']],
  [phone, 'IMG_0001', ['-EXIF:DateTimeOriginal=2024:05:06 12:00:00', ...gps(49, 3)]],
];
photos.forEach(([dir, stem, tags], i) => {
  const to = path.join(dir, `${stem}.jpg`);
  fs.copyFileSync(path.join(repo, 'demo', demo[i]), to);
  execFileSync('exiftool', ['-q', '-n', '-overwrite_original', '-all=', ...tags, to]);
});

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);
let failed = false;
let a = null;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const openTab = () => openApp(context, prog, pageErrors, { ready: '#grid .tile[data-stem="CAM_3"]' });
  a = await openTab();
  const b = await openTab();
  const tile = (stem) => `#grid .tile[data-stem="${stem}"]`;

  await step('a geo-only folder is added in the settings; a refused one shows the sentence', async () => {
    await a.click('#settings-btn');
    await a.waitForSelector('.set-geoonly .geoonly-list');
    await a.fill('#geoonly-add', path.join(home, 'nowhere'));
    await a.click('#geoonly-add-btn');
    await a.waitForSelector(`#geoonly-error:has-text("not a folder: ${path.join(home, 'nowhere')}")`);
    await a.fill('#geoonly-add', phone);
    await a.click('#geoonly-add-btn');
    const row = `.geoonly-row[data-dir="${phone}"][data-photos="1"][data-located="1"]`;
    await a.waitForSelector(row);
    assert.match(await a.textContent(row), /saved · 1 photo · 1 located · 2024-05-06 12:00 – 2024-05-06 12:00/);
    assert.equal(await a.textContent('#geoonly-error'), '');
    await a.$eval('.set-geoonly', (el) => el.scrollIntoView());
    await a.screenshot({ path: path.join(outDir, 'web-geo-settings.png') });
    await a.click('#settings .close');
  });

  await step('the Map view infers locations and shows counts, list and plot', async () => {
    await a.click('#map-btn');
    await a.waitForSelector('#geo-counts[data-gps="2"][data-inferred="0"][data-inferable="2"]');
    assert.equal(await a.inputValue('#geo-minutes'), '15');
    await a.click('#geo-infer');
    await a.waitForSelector('#geo-counts[data-gps="2"][data-inferred="2"][data-inferable="0"]');
    assert.deepEqual(await a.$$eval('#geo-list .geo-row', (els) => els.map((e) => e.dataset.stem + (e.classList.contains('inferred') ? '*' : ''))),
      ['CAM_2*', 'PXL_A', 'CAM_1*', 'PXL_B'], 'in time order, the inferred ones marked');
    assert.equal(await a.$$eval('#map svg circle.pt.inferred', (els) => els.length), 2);
    assert.equal(await a.$$eval('#map svg circle.pt.gps', (els) => els.length), 2);
    assert.match(await a.textContent('#geo-list .geo-row[data-stem="CAM_1"]'), /2024-05-07 10:03.*43\.00000, 13\.00000.*inferred/);
    await a.screenshot({ path: path.join(outDir, 'web-geo-map.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#map', { state: 'detached' });
  });

  await step('the marks show in this tab and in the other without a reload', async () => {
    for (const p of [a, b]) {
      await p.waitForSelector(`${tile('CAM_1')}.placed .geo-inferred`);
      await p.waitForSelector(`${tile('CAM_2')}.placed .geo-inferred`);
      await p.waitForSelector(`${tile('PXL_A')} .geo-gps`);
      assert.equal(await p.$(`${tile('CAM_3')}.placed`), null);
    }
    await b.screenshot({ path: path.join(outDir, 'web-geo-grid.png') });
    await b.dblclick(tile('PXL_A'));
    await b.waitForSelector('#loupe:not([hidden]) .lp-top .geo-gps');
    await b.keyboard.press('Escape');
  });

  await step('"Forget inferred locations" asks first, then clears them everywhere', async () => {
    await a.click('#map-btn');
    await a.waitForSelector('#geo-counts[data-inferred="2"]');
    a.once('dialog', (d) => d.dismiss());
    await a.click('#geo-forget');
    await a.waitForTimeout(300);
    assert.equal(await a.getAttribute('#geo-counts', 'data-inferred'), '2', 'a dismissed question changes nothing');
    a.once('dialog', (d) => d.accept());
    await a.click('#geo-forget');
    await a.waitForSelector('#geo-counts[data-inferred="0"][data-inferable="2"]');
    for (const p of [a, b]) await p.waitForSelector(`${tile('CAM_1')}:not(.placed)`);
    assert.equal(fs.existsSync(path.join(lib, '.brindlex', 'geo.json')), false);
  });
  await step('with the location switch off the Map view shows the program\'s sentence', async () => {
    await a.keyboard.press('Escape');
    await a.waitForSelector('#map', { state: 'detached' });
    await a.click('#settings-btn');
    await a.uncheck('#sw-location');
    await a.waitForSelector('#sw-location:not(:checked)');
    await a.click('#settings .close');
    const want = await a.evaluate(async () => (await (await fetch('/api/geo')).json()).error);
    assert.ok(want, 'the program names why');
    await a.click('#map-btn');
    await a.waitForSelector('#geo-error:not(:empty)');
    assert.equal(await a.textContent('#geo-error'), want);
    await a.keyboard.press('Escape');
    await a.click('#settings-btn');
    await a.check('#sw-location');
    await a.waitForSelector('#sw-location:checked');
  });
  assert.deepEqual(pageErrors, [], 'no script errors');
} catch (err) {
  failed = true;
  await showFailure(err, { prog, page: a, shot: path.join(outDir, 'geo-failure.png'), tail: 4000 });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed`);
process.exit(failed ? 1 : 0);
