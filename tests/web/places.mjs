// The "Place names" settings in headless Chromium against the real program,
// whose GeoNames host is a stand-in service: switching GeoNames on shows the
// download size, and a relative folder shows the program's sentence.
//
//   node tests/web/places.mjs BINARY [OUTDIR]
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';
import { PlaceServer } from './place_server.mjs';

const { binary, outDir } = scriptArgs('places.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-places-');
const lib = path.join(home, 'Pictures');
copyDemo(lib);
const certs = path.join(home, 'certs');
fs.mkdirSync(certs);
const srv = await PlaceServer.start(certs);
await srv.routes({
  'geonames /export/dump/cities500.zip': { bytes: 3 * 1048576 },
  'geonames /export/dump/admin1CodesASCII.txt': { bytes: 100000 },
  'geonames /export/dump/countryInfo.txt': { bytes: 30000 },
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
  a = await openApp(context, prog, pageErrors);

  await step('switching GeoNames on shows what it would download', async () => {
    await a.click('#settings-btn');
    await a.waitForSelector('.set-places #places-geonames-state[data-have="false"]');
    await a.$eval('.set-places', (el) => el.scrollIntoView());
    assert.equal(await a.isChecked('#places-geonames'), false);
    await a.check('#places-geonames');
    await a.waitForSelector('.set-places[data-geonames="true"] #places-geonames-state[data-size="3 MB"]');
    assert.match(await a.textContent('#places-geonames-state'), /missing: a download of 3 MB/);
    assert.equal(await a.getAttribute('#places-geonames-dir', 'placeholder'), path.join(home, '.config', 'Brindlex', 'geo', 'geonames'));
    const saved = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Brindlex', 'places.json'), 'utf8'));
    assert.deepEqual(saved, { geoNames: true });
    await a.screenshot({ path: path.join(outDir, 'web-places-settings.png') });
  });

  await step('a relative folder shows the sentence and is not saved', async () => {
    await a.fill('#places-osm-dir', '  maps/osm ');
    await a.click('#places-save');
    await a.waitForSelector('#places-error:has-text("maps/osm: give the whole path")');
    const saved = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Brindlex', 'places.json'), 'utf8'));
    assert.deepEqual(saved, { geoNames: true });
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'web-places-failure.png'), errors: pageErrors });
} finally {
  srv.stop();
  await cleanUp(browser, prog, home);
}
process.exit(failed ? 1 : 0);
