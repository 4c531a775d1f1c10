// The order by capture time in headless Chromium against the real program:
// two cameras whose raw times interleave, a +2m30s correction of one set by
// hand with the model name its files carry, and the grid of this tab and of
// a second one (which reorders without reloading) on the corrected clock;
// the loupe shows the corrected time, and clearing the correction restores
// the camera's order.
//
//   node tests/web/clock_order.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core or exiftool.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, requireExiftool, demoWithFacts } from './lib.mjs';

const { binary, outDir } = scriptArgs('clock_order.mjs');
requireExiftool();
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-clock-order-');
const lib = path.join(home, 'Pictures', 'Two cameras');
const sony = ['-EXIF:Make=SONY', '-EXIF:Model=ILCE-7M4'];
const canon = ['-EXIF:Make=Canon', '-EXIF:Model=Canon EOS R5'];
// Raw times S1 C1 S2 C2, a minute apart; the names sort the other way.
const photos = [
  ['S1', [...sony, '-EXIF:DateTimeOriginal=2024:05:06 10:00:00']],
  ['C1', [...canon, '-EXIF:DateTimeOriginal=2024:05:06 10:01:00']],
  ['S2', [...sony, '-EXIF:DateTimeOriginal=2024:05:06 10:02:00']],
  ['C2', [...canon, '-EXIF:DateTimeOriginal=2024:05:06 10:03:00']],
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
  const openTab = () => openApp(context, prog, pageErrors, { ready: '#grid .tile[data-stem="C2"]' });
  a = await openTab();
  const b = await openTab();
  const order = (p) => p.$$eval('#grid .tile', (els) => els.map((e) => e.dataset.stem).join(' '));
  const waitOrder = (p, want) => p.waitForFunction(
    (w) => [...document.querySelectorAll('#grid .tile')].map((e) => e.dataset.stem).join(' ') === w, want);
  // A mark that a reload would wipe: the second tab must reorder in place.
  await b.evaluate(() => { window.stayedOpen = true; });

  await step('the grid starts in the cameras\u2019 own order', async () => {
    for (const p of [a, b]) assert.equal(await order(p), 'S1 C1 S2 C2');
  });

  await step('a correction of the Sony set by its model name reorders both tabs', async () => {
    await a.click('#settings-btn');
    await a.fill('#clock-cam', 'ILCE-7M4');
    await a.fill('#clock-offset', '+2m30s');
    await a.click('#clock-set');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="ilce7m4"] .clock-offset');
    assert.equal(await a.textContent('.set-clocks .clock-cam[data-cam="ilce7m4"] .clock-offset'), '+2m30s');
    await a.keyboard.press('Escape');
    for (const p of [a, b]) await waitOrder(p, 'C1 S1 C2 S2');
    assert.equal(await b.evaluate(() => window.stayedOpen), true, 'the second tab was not reloaded');
    await b.screenshot({ path: path.join(outDir, 'web-clock-order-grid.png') });
  });

  await step('the loupe steps in that order and shows the corrected time', async () => {
    await b.dblclick('#grid .tile[data-stem="C1"]');
    await b.waitForSelector('#loupe:not([hidden]) .lp-top .lp-name:has-text("C1")');
    await b.keyboard.press('ArrowRight');
    await b.waitForSelector('#loupe:not([hidden]) .lp-top .lp-name:has-text("S1")');
    assert.equal(await b.textContent('#loupe .lp-top .lp-when'), '2024-05-06 10:02:30');
    await b.keyboard.press('Escape');
  });

  await step('clearing the correction gives back the cameras\u2019 order', async () => {
    await a.click('#settings-btn');
    await a.click('.set-clocks .clock-cam[data-cam="ilce7m4"] .session-row button');
    await a.waitForSelector('.set-clocks .clock-cam[data-cam="ilce7m4"]', { state: 'detached' });
    await a.keyboard.press('Escape');
    for (const p of [a, b]) await waitOrder(p, 'S1 C1 S2 C2');
    assert.equal(await b.evaluate(() => window.stayedOpen), true, 'the second tab was not reloaded');
  });
  assert.deepEqual(pageErrors, [], 'no script errors');
} catch (err) {
  failed = true;
  await showFailure(err, { prog, page: a, shot: path.join(outDir, 'clock-order-failure.png'), tail: 4000 });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed`);
process.exit(failed ? 1 : 0);
