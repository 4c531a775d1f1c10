// Prefetch lists and the cache they fill, the quality check and saved filters in headless Chromium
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

// A camera's JPEG: an MPF index after the application segments and a larger
// preview behind the picture. Its loupe preview is a rendition the program
// keeps, where a plain JPEG is served as it is.
function withPreview(main, preview) {
  let at = 2;
  while (at + 4 <= main.length && main[at] === 0xff && main[at + 1] >= 0xe0 && main[at + 1] <= 0xef) at += 2 + main.readUInt16BE(at + 2);
  const seg = Buffer.alloc(4 + 4 + 8 + 2 + 3 * 12 + 4 + 2 * 16);
  let o = 0;
  const u16 = (v) => { seg.writeUInt16BE(v, o); o += 2; };
  const u32 = (v) => { seg.writeUInt32BE(v >>> 0, o); o += 4; };
  u16(0xffe2); u16(seg.length - 2);
  seg.write('MPF\0', o, 'latin1'); o += 4;
  seg.write('MM', o, 'latin1'); o += 2; u16(42); u32(8);
  u16(3);
  u16(0xb000); u16(7); u32(4); seg.write('0100', o, 'latin1'); o += 4;
  u16(0xb001); u16(4); u32(1); u32(2);
  u16(0xb002); u16(7); u32(32); u32(8 + 2 + 36 + 4);
  u32(0);
  const primary = main.length + seg.length, base = at + 8;
  u32(0x20030000); u32(primary); u32(0); u32(0);
  u32(0x00010001); u32(preview.length); u32(primary - base); u32(0);
  return Buffer.concat([main.subarray(0, at), seg, main.subarray(at), preview]);
}
for (const f of fs.readdirSync(lib)) {
  const p = path.join(lib, f), big = path.join(home, 'preview.jpg');
  execFileSync('convert', [p, '-resize', '1620x1080', '-quality', '85', big]);
  const t = fs.statSync(p);
  fs.writeFileSync(p, withPreview(fs.readFileSync(p), fs.readFileSync(big)));
  fs.utimesSync(p, t.atime, t.mtime);
  fs.rmSync(big);
}
// A photo the check must flag: black but for a thin strip.
execFileSync('convert', ['-size', '600x400', 'xc:black', '-fill', 'white', '-draw', 'rectangle 0,0 5,399', path.join(lib, 'AAA_black.jpg')]);

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
// Every picture reply says whether the render cache already held it.
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, { BRINDLEX_TEST_RENDER_STATS: '1' });
const hooksBuild = process.env.BRINDLEX_HOOKS_BUILD === '1';
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const lists = [];
  let answered = 0;  // prefetch lists the program has answered
  const previews = [];  // the loupe's preview replies: file name and cache outcome
  a = await openApp(context, prog, pageErrors, {
    watch: (p) => {
      p.on('request', (r) => {
        if (r.url().includes('/api/prefetch') && r.method() === 'POST') lists.push(JSON.parse(r.postData() || '{}'));
      });
      p.on('response', (r) => {
        const u = new URL(r.url());
        if (u.pathname === '/api/prefetch') answered++;
        if (!u.pathname.startsWith('/img/') || u.searchParams.get('s') !== 'preview') return;
        const f = u.pathname.slice(5).split('/').map(decodeURIComponent).join('/');
        previews.push({ f, status: r.status(), cache: r.headers()['x-brindlex-test-cache'] });
      });
    },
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
  });

  await step('the next previews in the loupe come from the render cache', async () => {
    if (!hooksBuild) return;  // the cache outcome is told by a test build only
    for (let i = 0; i < 3; i++) {
      // Once the list is in and the workers are idle, the neighbours' previews are kept.
      for (let j = 0; j < 200 && answered < lists.length; j++) await a.waitForTimeout(25);
      assert.equal(answered, lists.length, 'every prefetch list answered');
      const idle = await prog.get('/api/prefetch', {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Brindlex-Test-Prefetch-Wait': '1' }, body: '{}',
      });
      assert.equal(idle.status, 200, idle.text);
      const sent = lists.length, seen = previews.length;
      await a.keyboard.press('ArrowRight');
      for (let j = 0; j < 200 && lists.length === sent; j++) await a.waitForTimeout(25);
      const now = lists[lists.length - 1].items.find((q) => q.now);
      assert.ok(now, 'a list with the photo on screen');
      let got;
      for (let j = 0; j < 200 && !(got = previews.slice(seen).find((p) => p.f === now.f)); j++) await a.waitForTimeout(25);
      assert.ok(got, `the loupe asked for the preview of ${now.f}`);
      assert.equal(got.status, 200);
      assert.equal(got.cache, 'hit', `${now.f}: ${JSON.stringify(previews)} ${JSON.stringify(lists.slice(-1))}`);
    }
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

  await step('a saved filter whose photos lie in several piles selects every one of them', async () => {
    const first = (await state()).find((it) => !it.folder);
    const moved = await prog.get('/api/action', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ folder: '', stem: first.stem, root: 0, action: 'good' }),
    });
    assert.equal(moved.status, 200, moved.text);
    // The tab hears of the change and counts the photo in Good.
    await a.waitForFunction(() => Number(document.querySelector('#piles .pile-good')?.dataset.count) >= 1);
    const listed = (await state()).filter((it) => ['', 'Good', 'Public'].includes(it.folder || ''));
    assert.ok(listed.some((it) => it.folder === 'Good') && listed.some((it) => !it.folder));
    await a.keyboard.press('l');
    await a.waitForSelector('#filters .filter-expr');
    await a.fill('#filters .filter-expr', 'rating>=0');
    await a.fill('#filters .filter-name', 'every');
    await a.click('#filters .filter-save');
    await a.waitForSelector('#filters .filter-row[data-name="every"]');
    assert.match(await a.textContent('#filters .filter-row[data-name="every"] .filter-count'), new RegExp(`^${listed.length} photos$`));
    await a.click('#filters .filter-row[data-name="every"] .filter-open');
    await a.waitForSelector('#filters', { state: 'detached' });
    await a.waitForSelector('#piles .pile-filter.on');
    assert.equal(await a.textContent('#status .sel'), `${listed.length} selected`);
    assert.equal(await a.textContent('#status .count'), `${listed.length} photos here`);
    assert.equal(await a.locator('#piles .pile.on').count(), 1);
    // A pile tab leaves the filter's list.
    await a.click('#piles .pile-original');
    await a.waitForFunction(() => !document.querySelector('#piles .pile-filter'));
    assert.equal(await a.textContent('#status .count'), `${listed.filter((it) => !it.folder).length} photos here`);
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
