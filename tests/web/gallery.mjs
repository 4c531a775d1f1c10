// The exported gallery page in headless Chromium, opened from file:// with no
// server: a real export of photos (one turned, one cropped), a clip and a PDF,
// and pages on crafted entries whose texts must stay text.
//
//   node tests/web/gallery.mjs BINARY [OUTDIR] PDF_FIXTURE GALLERY_FIXTURE
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, showFailure, cleanUp, sleep } from './lib.mjs';

const { binary, outDir } = scriptArgs('gallery.mjs');
const pdfFixture = process.argv[4];
const galleryFixture = process.argv[5];
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-gallery-');
const lib = path.join(home, 'Pictures', 'Trip');
copyDemo(lib);
for (const f of fs.readdirSync(lib)) if (!['DSC_0101.jpg', 'DSC_0102.jpg', 'DSC_0103.jpg'].includes(f)) fs.rmSync(path.join(lib, f));
execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10', '-t', '3', '-pix_fmt', 'yuv420p', path.join(lib, 'clip.mp4')]);
execFileSync(pdfFixture, [path.join(lib, 'notes.pdf')]);
const crafted = path.join(home, 'crafted');
fs.mkdirSync(crafted);
execFileSync(galleryFixture, [crafted]);

const steps = new Steps();
const { step } = steps;
const errors = [];
const browser = await launch(parts);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
let prog = null;
let page = null;

async function open(file, { consoleErrors = true } = {}) {
  const p = await context.newPage();
  p.on('pageerror', (e) => errors.push(`${path.basename(file)}: ${e.message}`));
  if (consoleErrors) p.on('console', (m) => { if (m.type() === 'error') errors.push(`${path.basename(file)}: ${m.text()}`); });
  await p.goto(pathToFileURL(file).href);
  await p.waitForSelector('#pos');
  return p;
}
const text = (p, sel) => p.$eval(sel, (e) => e.textContent);

async function post(route, body) {
  const u = new URL(route, prog.url);
  u.searchParams.set('code', prog.code);
  const res = await fetch(u, { method: 'POST', body: JSON.stringify(body), headers: { 'X-BD-Client': 'test', 'Content-Type': 'application/json' } });
  return { status: res.status, json: await res.json().catch(() => null) };
}

// Exports the library's photos with a gallery and waits for the folder's page.
async function exportAll(dest, extra = {}) {
  const state = await prog.get('/api/state');
  assert.equal(state.status, 200, state.text);
  const items = state.json.items.map((it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 }));
  let r;
  // The previous export may still be closing its folder.
  for (let i = 0; i < 100; i++) {
    r = await post('/api/export', { op: 'copy', dest, items, gallery: true, ...extra });
    if (r.status !== 409) break;
    await sleep(100);
  }
  assert.equal(r.status, 200, JSON.stringify(r.json));
  const index = path.join(r.json.dest, 'index.html');
  // The page is the export's last file.
  for (let i = 0; i < 600 && !fs.existsSync(index); i++) await sleep(100);
  await sleep(300);
  assert.ok(fs.existsSync(index), `no ${index}`);
  return { dir: r.json.dest, index, items: state.json.items };
}

let failed = false;
try {
  prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
  await prog.ready();
  const stems = ['DSC_0102', 'DSC_0103'];
  let exported;

  await step('a turned and a cropped photo, then an export of originals with a gallery', async () => {
    assert.equal((await post('/api/edit', { folder: '', stem: stems[0], root: 0, rot: 90 })).status, 200);
    assert.equal((await post('/api/edit', { folder: '', stem: stems[1], root: 0, rot: 0, crop: [0.25, 0.25, 0.5, 0.5] })).status, 200);
    exported = await exportAll(path.join(home, 'Out', 'Trip Gallery'));
    const html = fs.readFileSync(exported.index, 'utf8');
    assert.match(html, /<title>Trip Gallery<\/title>/);
  });

  await step('the page opens from file:// at 1 / N with no console error', async () => {
    page = await open(exported.index);
    await page.waitForFunction(() => document.querySelector('#pos').textContent !== '0 / 0');
    const n = await page.evaluate(() => DATA.items.length);
    assert.equal(n, 5);
    assert.equal(await text(page, '#pos'), `1 / ${n}`);
    const photo = await page.evaluate(() => DATA.items.findIndex((it) => !it.video && !it.doc));
    for (let k = 0; k < photo; k++) await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => { const i = document.querySelector('#cur img'); return i && i.complete && i.naturalWidth > 0; });
    // Every entry points at a file the export wrote.
    for (const it of await page.evaluate(() => DATA.items)) {
      for (const k of ['src', 'view', 'thumb']) if (it[k]) assert.ok(fs.existsSync(path.join(exported.dir, it[k])), `${k} ${it[k]}`);
    }
  });

  await step('the three views, names and the information panel with its EXIF rows', async () => {
    const views = [];
    for (let k = 0; k < 3; k++) {
      views.push(await page.evaluate(() => document.body.dataset.view));
      await page.keyboard.press('v');
    }
    assert.deepEqual(views, ['single', 'strip', 'grid']);
    await page.keyboard.press('v');
    await page.keyboard.press('v');
    assert.equal(await page.evaluate(() => document.body.dataset.view), 'grid');
    assert.ok(await page.$$eval('.row .tile', (t) => t.length) >= 5);
    assert.equal(await page.$eval('.tile .lbl', (e) => getComputedStyle(e).display), 'none');
    await page.keyboard.press('t');
    assert.equal(await page.$eval('.tile .lbl', (e) => getComputedStyle(e).display), 'block');
    // + and − change the rows' height by 1.2, _ resets it; it is kept.
    const rowH = () => page.evaluate(() => JSON.parse(localStorage.getItem('brindlex.gallery.rowH')));
    await page.keyboard.press('_');
    await page.keyboard.press('+');
    assert.equal(await rowH(), 240);
    for (let k = 0; k < 12; k++) await page.keyboard.press('-');
    assert.equal(await rowH(), 60);
    const h = await page.$eval('.row:last-child .tile', (e) => e.getBoundingClientRect().height);
    assert.equal(Math.round(h), 60);
    await page.keyboard.press('_');
    assert.equal(await rowH(), 200);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.body.dataset.view), 'single');
    await page.keyboard.press('x');
    assert.ok(await page.isVisible('#info'));
    const rows = await page.$$eval('#iRows tr', (t) => t.map((r) => r.textContent));
    assert.ok(rows.some((r) => r.includes('NIKON')), rows.join(' | '));
    assert.ok((await text(page, '#iPath')).length > 0);
  });

  await step('the turned photo shows turned, the cropped one clipped', async () => {
    const items = await page.evaluate(() => DATA.items);
    const turned = items.findIndex((it) => it.name === stems[0]);
    const cropped = items.findIndex((it) => it.name === stems[1]);
    assert.equal(items[turned].rot, 90);
    assert.deepEqual(items[cropped].crop, [0.25, 0.25, 0.5, 0.5]);
    await page.keyboard.press('Home');
    for (let k = 0; k < turned; k++) await page.keyboard.press('ArrowRight');
    assert.equal(await text(page, '#pos'), `${turned + 1} / ${items.length}`);
    assert.match(await page.$eval('#cur img', (e) => e.style.transform), /rotate\(90deg\)/);
    const box = await page.$eval('#cur', (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; });
    assert.ok(box[1] > box[0], `a 4:3 picture turned stands upright: ${box}`);
    await page.screenshot({ path: path.join(outDir, 'gallery-turned.png') });
    await page.keyboard.press('Home');
    for (let k = 0; k < cropped; k++) await page.keyboard.press('ArrowRight');
    const [bw, iw] = await page.$eval('#cur', (e) => [e.getBoundingClientRect().width, e.querySelector('img').getBoundingClientRect().width]);
    assert.ok(Math.abs(iw - 2 * bw) < 2, `the picture is twice the clip: ${iw} ${bw}`);
  });

  await step('the clip with poster and duration badge, the PDF tile with its page count', async () => {
    const items = await page.evaluate(() => DATA.items);
    const clip = items.findIndex((it) => it.video);
    const doc = items.findIndex((it) => it.doc);
    assert.ok(clip >= 0 && doc >= 0, JSON.stringify(items));
    await page.keyboard.press('Home');
    for (let k = 0; k < clip; k++) await page.keyboard.press('ArrowRight');
    const v = await page.$eval('#stage video', (e) => ({ controls: e.controls, loop: e.loop, poster: e.getAttribute('poster') || '' }));
    assert.ok(v.controls && v.loop && v.poster.length > 0, JSON.stringify(v));
    await page.keyboard.press('v');
    await page.keyboard.press('v');
    const badges = await page.$$eval('.tile .badge', (b) => b.map((e) => e.textContent));
    assert.ok(badges.includes('0:03'), badges.join(','));
    assert.ok(badges.some((b) => /^2 pages$/.test(b)) || (await page.$$eval('.tile.doc .pages', (p) => p.map((e) => e.textContent))).includes('2 pages'), badges.join(','));
    await page.screenshot({ path: path.join(outDir, 'gallery-grid.png') });
  });

  await step('the view is kept across a reload', async () => {
    await page.reload();
    await page.waitForSelector('#grid');
    assert.equal(await page.evaluate(() => document.body.dataset.view), 'grid');
    assert.ok(await page.evaluate(() => document.body.classList.contains('names')));
    await page.keyboard.press('v');
    await page.close();
  });

  await step('zoom centres on the focus point through the rotation', async () => {
    const p = await open(path.join(crafted, 'focus.html'), { consoleErrors: false });
    await p.evaluate(() => localStorage.clear());
    await p.reload();
    await p.waitForSelector('#cur');
    await p.keyboard.press('z');
    const [u, v] = await p.evaluate(() => {
      const s = document.querySelector('#stage').getBoundingClientRect();
      const b = document.querySelector('#cur').getBoundingClientRect();
      return [(s.left + s.width / 2 - b.left) / b.width, (s.top + s.height / 2 - b.top) / b.height];
    });
    // Focus (0.4, 0.3) of the stored picture is (0.7, 0.4) once turned clockwise.
    assert.ok(Math.abs(u - 0.7) < 0.01 && Math.abs(v - 0.4) < 0.01, `${u} ${v}`);
    const w = await p.$eval('#cur', (e) => e.getBoundingClientRect().width);
    assert.equal(Math.round(w), 3000);  // actual pixels
    await p.keyboard.press('Escape');
    assert.ok((await p.$eval('#cur', (e) => e.getBoundingClientRect().width)) < 1280);
    await p.close();
  });

  await step('crafted texts stay text and nothing runs; an empty list reads 0 / 0', async () => {
    const p = await open(path.join(crafted, 'crafted.html'), { consoleErrors: false });
    assert.equal(await p.title(), 'Tom & Jerry <script>window.ran=6</script>');
    assert.equal(await text(p, '#name'), '<img src=x onerror="window.ran=2">');
    assert.equal(await text(p, '#time'), '<b onmouseover=window.ran=3>time</b>');
    await p.keyboard.press('x');
    const rows = await p.$$eval('#iRows tr', (t) => t.map((r) => r.textContent));
    assert.deepEqual(rows, ['Model/*XR*/ /*TITLE*/ <script>window.ran=4</script>', '<i>Lens</i>&amp; raw']);
    assert.equal(await text(p, '#iPath'), 'pic</script><script>window.ran=1</script>.jpg');
    await p.keyboard.press('ArrowRight');
    await p.keyboard.press('v');
    await p.keyboard.press('v');
    await p.keyboard.press('t');
    await sleep(300);
    assert.equal(await p.evaluate(() => window.ran), undefined);
    assert.equal(await p.$$eval('body img:not(.pic)', (i) => i.length), 0);
    assert.equal(await p.$$eval('iframe[src^="javascript"]', (i) => i.length), 0);
    await p.close();
    const e = await open(path.join(crafted, 'empty.html'));
    assert.equal(await text(e, '#pos'), '0 / 0');
    for (const k of ['ArrowRight', 'v', 'v', 'End', 'z']) await e.keyboard.press(k);
    assert.equal(await text(e, '#pos'), '0 / 0');
    await e.close();
  });

  await step('entries point at the stored names when sorted by year and month and after a rename', async () => {
    const dest = path.join(home, 'Out', 'Sorted');
    fs.mkdirSync(path.join(dest, '2026', '202606'), { recursive: true });
    fs.writeFileSync(path.join(dest, '2026', '202606', 'DSC_0101.jpg'), 'someone else\'s file');
    const got = await exportAll(dest, { org: ['--byyear', '--bymonth'] });
    const html = fs.readFileSync(got.index, 'utf8');
    const data = JSON.parse(/const DATA = (.*);\n<\/script>/.exec(html)[1]);
    const first = data.items.find((it) => it.name === 'DSC_0101');
    assert.ok(first && first.src.startsWith('2026/202606/') && first.src !== '2026/202606/DSC_0101.jpg', JSON.stringify(first));
    for (const it of data.items) {
      for (const k of ['src', 'view', 'thumb']) if (it[k]) assert.ok(fs.existsSync(path.join(dest, it[k])), `${k} ${it[k]}`);
    }
    const p = await open(got.index);
    const at = data.items.indexOf(first);
    for (let k = 0; k < at; k++) await p.keyboard.press('ArrowRight');
    await p.waitForFunction(() => { const i = document.querySelector('#cur img'); return i && i.complete && i.naturalWidth > 0; });
    await p.close();
  });

  await step('a zip of three photos with a gallery unpacks into a page that shows them', async () => {
    const state = await prog.get('/api/state');
    const items = state.json.items.filter((it) => it.stem.startsWith('DSC_')).map((it) => ({ folder: it.folder || '', stem: it.stem, root: it.root || 0 }));
    assert.equal(items.length, 3);
    const dest = path.join(home, 'Out', 'Zipped');
    let r;
    for (let i = 0; i < 100; i++) {
      r = await post('/api/export', { op: 'zip', dest, items, gallery: true });
      if (r.status !== 409) break;
      await sleep(100);
    }
    assert.equal(r.status, 200, JSON.stringify(r.json));
    const zip = r.json.dest;
    assert.equal(zip, dest + '.zip');
    // The archive reads whole only once the export has closed it.
    const whole = () => { try { execFileSync('unzip', ['-tqq', zip], { stdio: 'ignore' }); return true; } catch { return false; } };
    for (let i = 0; i < 600 && !whole(); i++) await sleep(100);
    assert.ok(whole(), `${zip} never read whole`);
    const names = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' }).split('\n');
    assert.ok(names.includes('index.html'), names.join(' '));
    const unpacked = path.join(home, 'Unpacked');
    fs.mkdirSync(unpacked);
    execFileSync('unzip', ['-qq', zip, '-d', unpacked]);
    const p = await open(path.join(unpacked, 'index.html'));
    assert.equal(await text(p, '#pos'), '1 / 3');
    assert.equal(await p.title(), 'Zipped');
    for (let k = 0; k < 3; k++) {
      await p.waitForFunction(() => { const i = document.querySelector('#cur img'); return i && i.complete && i.naturalWidth > 0; });
      await p.keyboard.press('ArrowRight');
    }
    await p.close();
  });

  assert.deepEqual(errors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page, shot: path.join(outDir, 'gallery-failure.png'), tail: 3000, errors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
