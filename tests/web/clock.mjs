// Camera clocks in headless Chromium against the real program: "Same moment"
// on a camera photo and a phone photo shows the program's message, places
// the camera photo (marked in the grid, in a second tab without a reload,
// and in the loupe), and the settings list the correction; "Set by hand" and
// "Clear" change the list.
//
//   node tests/web/clock.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core or exiftool.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, requireExiftool, demoWithFacts } from './lib.mjs';

const { binary, outDir } = scriptArgs('clock.mjs');
requireExiftool();
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

// Demo pictures with the facts of one outing written over their own.
const home = tempDir('brindlex-web-clock-');
const lib = path.join(home, 'Pictures', 'Outing');
const canon = ['-EXIF:Make=Canon', '-EXIF:Model=Canon EOS R5'];
const photos = [
  ['IMG_1', [...canon, '-EXIF:DateTimeOriginal=2024:05:06 10:00:00']],
  ['IMG_2', [...canon, '-EXIF:DateTimeOriginal=2024:05:06 10:05:00']],
  ['IMG_3', [...canon, '-EXIF:DateTimeOriginal=2024:05:06 10:20:00']],
  ['PXL_1', ['-EXIF:Make=Apple', '-EXIF:Model=iPhone 13', '-EXIF:DateTimeOriginal=2024:05:06 11:30:00',
    '-EXIF:GPSLatitude=48.8584', '-EXIF:GPSLatitudeRef=N', '-EXIF:GPSLongitude=2.2945', '-EXIF:GPSLongitudeRef=E']],
  ['DSC_1', ['-EXIF:Make=NIKON CORPORATION', '-EXIF:Model=NIKON Z 6', '-EXIF:DateTimeOriginal=2024:05:06 12:00:00']],
];
demoWithFacts(lib, photos);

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
  const openTab = () => openApp(context, prog, pageErrors, { ready: '#grid .tile[data-stem="PXL_1"]' });
  a = await openTab();
  const b = await openTab();
  const tile = (stem) => `#grid .tile[data-stem="${stem}"]`;

  await step('two photos selected offer Same moment, which shows the message', async () => {
    assert.equal(await a.isVisible('#same-moment'), false, 'no action with nothing selected');
    await a.click(tile('PXL_1'), { modifiers: ['Control'] });
    assert.equal(await a.isVisible('#same-moment'), false, 'no action with one photo selected');
    await a.click(tile('IMG_1'), { modifiers: ['Control'] });
    await a.waitForSelector('#same-moment', { state: 'visible' });
    await a.click('#same-moment');
    const note = await a.waitForSelector('#notices .note:has-text("clock +1h30m0s")');
    const text = await note.textContent();
    assert.match(text, /R5 clock \+1h30m0s from 6 May 2024 10:00 on; IMG_1 placed\. Infer locations \(Map\) to place the other 2 R5 photos/);
  });

  await step('the camera photo is marked as placed, in a second tab too without a reload', async () => {
    for (const p of [a, b]) {
      await p.waitForSelector(`${tile('IMG_1')}.placed .geo-inferred`);
      if (p === a) await a.screenshot({ path: path.join(outDir, 'web-clock-grid.png') });
      assert.equal(await p.$(`${tile('PXL_1')}.placed`), null, 'the phone photo keeps its own GPS');
      assert.equal(await p.$(`${tile('IMG_2')}.placed`), null);
    }
    await b.dblclick(tile('IMG_1'));
    await b.waitForSelector('#loupe:not([hidden]) .lp-top .geo-inferred');
    await b.screenshot({ path: path.join(outDir, 'web-clock-loupe.png') });
  });

  await step('the settings list the camera with its correction', async () => {
    await a.click('#settings-btn');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="r5"] .clock-offset');
    assert.equal(await a.textContent('.set-clocks .clock-cam[data-cam="r5"] .clock-offset'), '+1h30m0s');
    await a.$eval('.set-clocks', (el) => el.scrollIntoView());
    await a.screenshot({ path: path.join(outDir, 'web-clock-settings.png') });
  });

  await step('set by hand (the camera as the photos name it) and clear change the list', async () => {
    await a.fill('#clock-cam', 'Nikon Z6');
    await a.fill('#clock-offset', '-45s');
    await a.click('#clock-set');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="z6"] .clock-offset');
    assert.equal(await a.textContent('.set-clocks .clock-cam[data-cam="z6"] .clock-offset'), '-45s');
    await a.fill('#clock-cam', 'Nikon Z6');
    await a.fill('#clock-offset', '2m');
    await a.fill('#clock-from', '2024-05-07 09:00');
    await a.click('#clock-set');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="z6"] .clock-point[data-n="2"]');
    await a.click('.set-clocks .clock-cam[data-cam="z6"] .clock-point[data-n="1"] button');
    await a.waitForFunction(() => document.querySelectorAll('.set-clocks .clock-cam[data-cam="z6"] .clock-point').length === 1);
    assert.equal(await a.textContent('.set-clocks .clock-cam[data-cam="z6"] .clock-offset'), '+2m0s');
    await a.click('.set-clocks .clock-cam[data-cam="z6"] .session-row button');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="z6"]', { state: 'detached' });
    // A refused value shows the program's sentence and changes nothing.
    await a.fill('#clock-cam', 'Nikon Z6');
    await a.fill('#clock-offset', 'soon');
    await a.click('#clock-set');
    await a.waitForSelector('.set-clocks .error:has-text("clock set CAMERA")');
    assert.equal(await a.$$eval('.set-clocks .clock-cam', (els) => els.map((e) => e.dataset.cam).join(',')), 'r5');
    // So is a camera none of the photos was taken with, naming those that are there.
    await a.fill('#clock-cam', 'Fujifilm X-T4');
    await a.fill('#clock-offset', '1m');
    await a.click('#clock-set');
    await a.waitForSelector('.set-clocks .error:has-text("no photo of the open folders was taken with Fujifilm X-T4; their cameras: IOS, R5, Z6")');
    assert.equal(await a.$$eval('.set-clocks .clock-cam', (els) => els.map((e) => e.dataset.cam).join(',')), 'r5');
  });
  assert.deepEqual(pageErrors, [], 'no script errors');
} catch (err) {
  failed = true;
  await showFailure(err, { prog, page: a, shot: path.join(outDir, 'clock-failure.png'), tail: 4000 });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed`);
process.exit(failed ? 1 : 0);
