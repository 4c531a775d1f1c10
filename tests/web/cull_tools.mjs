// Rotation, crop, tags and the star in headless Chromium against the real
// program: keys and buttons of the loupe and the grid, the picture drawn
// turned and cut, the program's refusal shown as it comes, undo, and a
// second tab that follows without a reload.
//
//   node tests/web/cull_tools.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('cull_tools.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-cull-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const first = fs.readdirSync(lib).filter((f) => f.endsWith('.jpg')).sort()[0].replace(/\.jpg$/, '');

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
  // The refusals the test asks for are answered 400; nothing else may fail.
  const openTab = () => openApp(context, prog, pageErrors, { consoleError: (t) => !/status of 400/.test(t) });
  a = await openTab();
  b = await openTab();
  const itemOf = async (stem) => {
    const st = await prog.get('/api/state');
    return st.json.items.find((it) => it.stem === stem && (it.folder || '') === '');
  };
  const box = (p, sel) => p.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; }, sel);
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;

  await a.keyboard.press('Enter');
  await a.waitForSelector('#loupe:not([hidden]) .lp-img');
  await a.waitForFunction(() => document.querySelector('.lp-img').naturalWidth > 0);
  const plain = await box(a, '.lp-pic');

  await step('W turns the photo a quarter right: the loupe draws it turned, the files stay', async () => {
    await a.keyboard.press('w');
    await a.waitForSelector('.lp-pic.edited[data-rot="90"]');
    assert.match(await a.evaluate(() => document.querySelector('.lp-img').style.transform), /rotate\(90deg\)/);
    const turned = await box(a, '.lp-pic');
    // Its box has the turned shape.
    assert.ok(Math.abs(turned.w / turned.h - plain.h / plain.w) < 0.03, `${JSON.stringify(turned)} against ${JSON.stringify(plain)}`);
    assert.equal((await itemOf(first)).rot, 90);
    assert.ok(fs.existsSync(path.join(lib, `${first}.jpg`)));
  });

  await step('the other tab follows without a reload', async () => {
    await b.waitForSelector(`${tile(first)} .ed.edited[data-rot="90"]`);
  });

  await step('a crop frame drawn on the picture cuts it, counted in the turned picture', async () => {
    await a.keyboard.press('c');
    await a.waitForSelector('.crop-layer:not([hidden])');
    const r = await box(a, '.crop-layer');
    await a.mouse.move(r.x + r.w * 0.25, r.y + r.h * 0.5);
    await a.mouse.down();
    await a.mouse.move(r.x + r.w * 0.75, r.y + r.h * 1.2, { steps: 6 });
    await a.mouse.up();
    await a.waitForSelector('.lp-pic.edited[data-crop^="0.25"]');
    const it = await itemOf(first);
    assert.equal(it.rot, 90);
    assert.deepEqual(it.crop.map((v) => Math.round(v * 100) / 100), [0.25, 0.5, 0.5, 0.5]);
    // Drawing did not zoom the loupe; the box has the cut shape.
    assert.equal(await a.evaluate(() => document.querySelector('#loupe').classList.contains('zoomed')), false);
    const cut = await box(a, '.lp-pic');
    assert.ok(Math.abs(cut.w / cut.h - (r.w * 0.5) / (r.h * 0.5)) < 0.03, `${JSON.stringify(cut)}`);
    await b.waitForSelector(`${tile(first)} .ed.edited[data-crop^="0.25"]`);
    await a.screenshot({ path: path.join(outDir, 'cull-tools-crop.png') });
  });

  await step('X clears the crop; Q turns back', async () => {
    await a.keyboard.press('x');
    await a.waitForSelector('.lp-pic.edited[data-rot="90"][data-crop=""]');
    await a.keyboard.press('q');
    await a.waitForFunction(() => !document.querySelector('.lp-pic').classList.contains('edited'));
    assert.equal((await itemOf(first)).rot, undefined);
    assert.equal(fs.existsSync(path.join(lib, `${first}.xmp`)), false);
  });

  await step('undo brings back the edit before', async () => {
    await a.keyboard.press('Control+z');
    await a.waitForSelector('.lp-pic.edited[data-rot="90"]');
    assert.equal((await itemOf(first)).rot, 90);
  });

  await step('the tag field shows the program\'s refusal, then tags the photo', async () => {
    await a.keyboard.press('t');
    await a.waitForSelector('#tag-input');
    await a.fill('#tag-input', 'a.b');
    await a.press('#tag-input', 'Enter');
    await a.waitForFunction(() => document.querySelector('#tag-error').textContent.length > 0);
    assert.equal(await a.textContent('#tag-error'), 'tags use letters, digits and dashes: "a.b"');
    await a.fill('#tag-input', 'red');
    await a.press('#tag-input', 'Enter');
    await a.waitForSelector('#tag-bar', { state: 'detached' });
    await a.waitForFunction(() => [...document.querySelectorAll('.lp-top .tag')].some((t) => t.textContent === 'red'));
    assert.ok(fs.existsSync(path.join(lib, `${first}_red_.jpg`)));
    await b.waitForFunction((s) => [...document.querySelectorAll(`#grid .tile[data-stem="${s}"] .tag`)].some((t) => t.textContent === 'red'), `${first}_red_`);
  });

  await step('in the grid: Q turns the selected photos, * stars them and they go to Good', async () => {
    await a.keyboard.press('Escape');
    await a.waitForSelector('#grid:not([hidden])');
    const second = await a.evaluate(() => [...document.querySelectorAll('#grid .tile:not([hidden])')].sort((x, y) => x.dataset.i - y.dataset.i)[1].dataset.stem);
    await a.click(`${tile(second)} .pic`);
    await a.keyboard.press('q');
    await a.waitForSelector(`${tile(second)} .ed.edited[data-rot="270"]`);
    await a.click(`${tile(second)} .pic`);
    await a.keyboard.press('*');
    await a.waitForSelector(`${tile(second)}`, { state: 'detached' });
    assert.ok(fs.existsSync(path.join(lib, 'Good', `${second}_best_.jpg`)));
    await a.waitForFunction(() => [...document.querySelectorAll('.note')].some((n) => /★ best → Good/.test(n.textContent)));
    await a.keyboard.press('Control+z');
    await a.waitForSelector(`${tile(second)}`);
    assert.ok(fs.existsSync(path.join(lib, `${second}.jpg`)));
    await a.waitForSelector(`${tile(second)} .ed.edited[data-rot="270"]`);
    await b.waitForSelector(`${tile(second)} .ed.edited[data-rot="270"]`);
  });

  await step('the help lists the new keys', async () => {
    await a.keyboard.press('?');
    await a.waitForFunction(() => /draw a crop frame/.test(document.body.textContent));
    await a.keyboard.press('Escape');
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'cull-tools-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} steps passed`);
process.exit(failed ? 1 : 0);
