// Renaming by capture date in headless Chromium against the real program:
// R renames the selected photos to date names and back (the first photo's
// name chooses the direction), undo takes a request back, and a second tab
// follows without a reload.
//
//   node tests/web/rename.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('rename.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-rename-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const originals = fs.readdirSync(lib).filter((f) => f.endsWith('.jpg')).sort().slice(0, 3).map((f) => f.replace(/\.jpg$/, ''));
const DATED = /^\d{8}T\d{6}\.\d{3}_/;

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);
let failed = false;
let a, b;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const openTab = () => openApp(context, prog, pageErrors, { consoleError: () => true });
  a = await openTab();
  b = await openTab();
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  const select = async (stems) => {
    await a.keyboard.press('Escape');
    for (const s of stems) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
  };
  const dated = () => fs.readdirSync(lib).filter((f) => DATED.test(f)).sort();
  let names = [];

  await step('R renames three selected photos by capture date; the other tab follows', async () => {
    await select(originals);
    await a.keyboard.press('r');
    await a.waitForFunction((re) => [...document.querySelectorAll('#grid .tile:not([hidden])')].filter((t) => new RegExp(re).test(t.dataset.stem)).length === 3, DATED.source);
    names = dated().filter((f) => f.endsWith('.jpg')).map((f) => f.replace(/\.jpg$/, ''));
    assert.equal(names.length, 3, fs.readdirSync(lib).join(' '));
    for (const o of originals) assert.ok(!fs.existsSync(path.join(lib, `${o}.jpg`)), o);
    for (const n of names) await b.waitForSelector(tile(n));
  });

  await step('R on the date names brings the camera names back', async () => {
    await select(names);
    await a.keyboard.press('r');
    for (const o of originals) await a.waitForSelector(tile(o));
    for (const o of originals) assert.ok(fs.existsSync(path.join(lib, `${o}.jpg`)), o);
    assert.deepEqual(dated().filter((f) => f.endsWith('.jpg')), []);
    for (const o of originals) await b.waitForSelector(tile(o));
  });

  await step('undo takes the last request back', async () => {
    await a.keyboard.press('Control+z');
    for (const n of names) await a.waitForSelector(tile(n));
    assert.equal(dated().filter((f) => f.endsWith('.jpg')).length, 3);
    for (const n of names) await b.waitForSelector(tile(n));
  });

  await step('the help lists R', async () => {
    await a.keyboard.press('?');
    await a.waitForFunction(() => /rename by capture date/.test(document.body.textContent));
    await a.keyboard.press('Escape');
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'rename-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} steps passed`);
process.exit(failed ? 1 : 0);
