// Prefetch lists, the quality check and saved filters in headless Chromium
// against the real program.
//
//   node tests/web/checks.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, copyDemo, Program, hasTool, skip, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('checks.mjs');
const parts = await browserParts();
if (!hasTool('convert')) skip('ImageMagick is not installed');
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-checks-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
// A photo the check must flag: black but for a thin strip.
execFileSync('convert', ['-size', '600x400', 'xc:black', '-fill', 'white', '-draw', 'rectangle 0,0 5,399', path.join(lib, 'AAA_black.jpg')]);

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const lists = [];
  a = await openApp(context, prog, pageErrors, {
    watch: (p) => p.on('request', (r) => {
      if (r.url().includes('/api/prefetch') && r.method() === 'POST') lists.push(JSON.parse(r.postData() || '{}'));
    }),
  });
  const state = async () => (await prog.get('/api/state')).json.items;

  await step('stepping through the loupe sends prefetch lists with the photo on screen', async () => {
    await a.keyboard.press('Enter');
    await a.waitForSelector('#loupe:not([hidden]) .lp-img');
    await a.keyboard.press('ArrowRight');
    for (let i = 0; i < 100 && lists.length < 2; i++) await a.waitForTimeout(50);
    assert.ok(lists.length >= 2, `lists: ${lists.length}`);
    const nowOf = (l) => l.items.filter((q) => q.now);
    const first = nowOf(lists[0]);
    const last = lists[lists.length - 1].items;
    assert.equal(first.length, 1);
    assert.equal(nowOf(lists[lists.length - 1]).length, 1);
    assert.notEqual(nowOf(lists[lists.length - 1])[0].f, first[0].f);
    // The photo left behind is now a neighbour: its thumbnail and preview are wanted.
    assert.ok(last.some((q) => q.f === first[0].f && q.s === 'thumb' && !q.now));
    assert.ok(last.some((q) => q.f === first[0].f && q.s === 'preview' && !q.now));
    assert.ok(last.some((q) => q.s === 'full' && !q.now));
    await a.keyboard.press('Escape');
  });

  await step('the quality check lists the black photo; its flagged photos go to Bad with one key', async () => {
    await a.keyboard.press('k');
    await a.waitForSelector('.quality-flag[data-key="/AAA_black"][data-flag="black"]', { timeout: 60000 });
    await a.screenshot({ path: path.join(outDir, 'checks-quality.png') });
    await a.click('#quality button:not(.close)');
    await a.keyboard.press('b');
    for (let i = 0; i < 100; i++) {
      const it = (await state()).find((x) => x.stem === 'AAA_black');
      if (it && it.folder) break;
      await a.waitForTimeout(50);
    }
    const it = (await state()).find((x) => x.stem === 'AAA_black');
    assert.equal(it.folder, 'Bad');
  });

  await step('a saved filter lists its matches and opens its photos', async () => {
    const items = (await state()).filter((it) => !it.folder);
    const target = items[1];
    await a.keyboard.press('l');
    await a.waitForSelector('#filters .filter-expr');
    await a.fill('#filters .filter-expr', `#nothing-yet`);
    await a.fill('#filters .filter-name', 'empty');
    await a.click('#filters .filter-save');
    await a.waitForSelector('#filters .filter-row[data-name="empty"]');
    assert.match(await a.textContent('#filters .filter-row[data-name="empty"]'), /0 photos/);
    await a.fill('#filters .filter-expr', 'Rating>=4');
    await a.fill('#filters .filter-name', 'bad');
    await a.click('#filters .filter-save');
    await a.waitForFunction(() => /filter word/.test(document.querySelector('#filters .filter-error').textContent));
    await a.fill('#filters .filter-expr', `folder:/ user:nobody`);
    await a.fill('#filters .filter-name', 'nobody');
    await a.click('#filters .filter-save');
    await a.waitForSelector('#filters .filter-row[data-name="nobody"]');
    // One that matches: the input folder's photos.
    await a.fill('#filters .filter-expr', 'folder:/');
    await a.fill('#filters .filter-name', 'input');
    await a.click('#filters .filter-save');
    await a.waitForSelector('#filters .filter-row[data-name="input"]');
    assert.match(await a.textContent('#filters .filter-row[data-name="input"]'), new RegExp(`${items.length} photos`));
    await a.click('#filters .filter-row[data-name="input"] .filter-open');
    await a.waitForSelector('#filters', { state: 'detached' });
    const selected = await a.evaluate(() => document.querySelectorAll('#grid .tile:not([hidden]).selected').length);
    // Tiles are drawn as they scroll into view: those on screen are all selected.
    const drawn = await a.evaluate(() => document.querySelectorAll('#grid .tile:not([hidden])').length);
    assert.ok(selected >= 1 && selected === drawn, `${selected} of ${drawn}`);
    assert.ok(target);
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'checks-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} steps passed`);
process.exit(failed ? 1 : 0);
