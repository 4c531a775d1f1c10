// Notes in the loupe, in headless Chromium against the real program: a note
// with a rectangle drawn with the mouse shows in a second tab without a
// reload, and its author edits and deletes it there too.
//
//   node tests/web/notes.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('notes.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-notes-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);
let failed = false;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const openTab = async () => {
    const p = await openApp(context, prog, pageErrors);
    await p.keyboard.press('Enter');
    await p.waitForSelector('#loupe:not([hidden]) .lp-img');
    return p;
  };
  const a = await openTab();
  const b = await openTab();
  // The M key shows the panel (a choice both tabs share).
  await a.keyboard.press('m');
  await a.waitForSelector('.lp-notes:not([hidden]) .nt-form');
  await b.reload();
  await b.waitForSelector('#grid .tile:not([hidden])');
  await b.keyboard.press('Enter');
  await b.waitForSelector('.lp-notes:not([hidden]) .nt-form');
  const fileOf = (p) => p.evaluate(() => document.querySelector('.lp-name')?.title.split('\n')[0] || '');
  assert.equal(await fileOf(a), await fileOf(b), 'both tabs show the same photo');

  await step('a note with a rectangle drawn in the loupe shows in the other tab without a reload', async () => {
    await a.fill('.nt-input', 'Dust spot here');
    await a.selectOption('.nt-kind-choice', 'rect');
    const r = await a.evaluate(() => { const x = document.querySelector('.lp-pic').getBoundingClientRect(); return { x: x.left, y: x.top, w: x.width, h: x.height }; });
    await a.mouse.move(r.x + r.w * 0.2, r.y + r.h * 0.3);
    await a.mouse.down();
    await a.mouse.move(r.x + r.w * 0.4, r.y + r.h * 0.5, { steps: 5 });
    await a.mouse.up();
    await a.waitForSelector('.nt-layer .nt-shape.draft.nt-rect');
    // Drawing did not zoom the loupe.
    assert.equal(await a.evaluate(() => document.querySelector('#loupe').classList.contains('zoomed')), false);
    await a.click('.nt-save');
    await a.waitForSelector('.nt-note .nt-text');
    assert.equal(await a.textContent('.nt-note .nt-text'), 'Dust spot here');
    await a.waitForSelector('.nt-layer .nt-shape.nt-rect.mine');
    await b.waitForSelector('.nt-note .nt-text');
    assert.equal(await b.textContent('.nt-note .nt-text'), 'Dust spot here');
    await b.waitForSelector('.nt-layer .nt-shape.nt-rect');
    const box = await b.evaluate(() => { const s = document.querySelector('.nt-layer .nt-shape').style; return [s.left, s.top, s.width, s.height].map(parseFloat); });
    for (const [got, want] of box.map((v, i) => [v, [20, 30, 20, 20][i]])) assert.ok(Math.abs(got - want) < 2, `shape ${box} is not about 20,30,20,20`);
    const meta = await b.textContent('.nt-note .nt-meta');
    assert.match(meta, /added/);
    await a.screenshot({ path: path.join(outDir, 'web-notes.png') });
  });

  await step('its author edits it and the other tab follows', async () => {
    await a.click('.nt-note .nt-edit');
    await a.fill('.nt-input', 'Dust spot, cleaned');
    await a.click('.nt-save');
    await a.waitForFunction(() => document.querySelector('.nt-note .nt-text')?.textContent === 'Dust spot, cleaned');
    await b.waitForFunction(() => document.querySelector('.nt-note .nt-text')?.textContent === 'Dust spot, cleaned');
    assert.match(await b.textContent('.nt-note .nt-meta'), /edited/);
    // The shape was kept.
    await b.waitForSelector('.nt-layer .nt-shape.nt-rect');
  });

  await step('its author deletes it and it goes from both tabs', async () => {
    await a.click('.nt-note .nt-delete');
    await a.waitForSelector('.nt-none');
    await b.waitForSelector('.nt-none');
    assert.equal(await b.locator('.nt-layer .nt-shape').count(), 0);
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog });
} finally {
  await cleanUp(browser, prog, home);
}
if (failed) process.exit(1);
console.log(`${steps.passed} checks passed`);
