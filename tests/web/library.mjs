// The library as a photographer with two cameras sees it, in headless
// Chromium against the real program: two folders whose shots interleave by
// capture time, a RAW+JPEG pair, a burst with a long name, a 1200x800 picture
// for the zoom, files changed on disk behind the program's back, the choices
// kept in step with another device, and a selection larger than one action.
//
//   node tests/web/library.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, repo, Program, scriptArgs, Steps, openApp } from './lib.mjs';

const { binary, outDir } = scriptArgs('library.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

// ---- The photos ------------------------------------------------------------------

const home = tempDir('brindlex-web-lib-');
const anna = path.join(home, 'Pictures', 'Anna'); // a Canon
const ben = path.join(home, 'Pictures', 'Ben'); // a phone
fs.mkdirSync(anna, { recursive: true });
fs.mkdirSync(ben, { recursive: true });
const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.endsWith('.jpg')).sort();
const BURST = 'Wedding_ceremony_second_shooter_burst_0042';

// name → [folder, capture time or null]; the camera of the folder is written too.
const shots = {
  DSC_0101: [anna, '2026:06:14 10:00:00'],
  IMG_2041: [ben, '2026:06:14 10:01:00'],
  DSC_0102: [anna, '2026:06:14 10:02:00'],
  IMG_2042: [ben, '2026:06:14 10:03:00'],
  [BURST]: [anna, '2026:06:14 10:03:00'],
  DSC_0103: [anna, '2026:06:14 10:04:00'],
  IMG_2043: [ben, '2026:06:14 10:05:00'],
  DSC_0104: [anna, '2026:06:14 10:06:00'],
  PANO_1200: [anna, '2026:06:14 10:08:00'],
  IMG_10: [ben, null],
  AAA_scan: [ben, null],
  IMG_7: [ben, null],
};
const camera = (dir) => (dir === anna ? ['Canon', 'Canon EOS R5'] : ['Apple', 'iPhone 15']);
const args = [];
Object.entries(shots).forEach(([name, [dir, when]], i) => {
  const file = path.join(dir, `${name}.jpg`);
  if (name === 'PANO_1200') execFileSync('convert', [path.join(repo, 'demo', demo[i % demo.length]), '-resize', '1200x800!', '-quality', '85', file]);
  else fs.copyFileSync(path.join(repo, 'demo', demo[i % demo.length]), file);
  const [make, model] = camera(dir);
  args.push('-overwrite_original', `-Make=${make}`, `-Model=${model}`, `-DateTimeOriginal=${when || ''}`, '-SubSecTimeOriginal=', file, '-execute');
});
const argFile = path.join(home, 'exiftool.args');
fs.writeFileSync(argFile, args.join('\n') + '\n');
execFileSync('exiftool', ['-q', '-q', '-@', argFile]);
// The pair: the camera's RAW file and its sidecar beside the JPEG. The RAW
// row reads nothing from the file, so a stand-in is enough.
fs.writeFileSync(path.join(anna, 'DSC_0103.CR2'), 'II*\0 a stand-in for a RAW file');
fs.writeFileSync(path.join(anna, 'DSC_0103.xmp'),
  '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' +
  '<rdf:Description rdf:about=""/></rdf:RDF></x:xmpmeta>\n');

const BY_TIME = ['DSC_0101', 'IMG_2041', 'DSC_0102', 'IMG_2042', BURST, 'DSC_0103', 'IMG_2043', 'DSC_0104', 'PANO_1200', 'AAA_scan', 'IMG_7', 'IMG_10'];
const NEWEST = ['PANO_1200', 'DSC_0104', 'IMG_2043', 'DSC_0103', 'IMG_2042', BURST, 'DSC_0102', 'IMG_2041', 'DSC_0101', 'AAA_scan', 'IMG_7', 'IMG_10'];
const BY_NAME = ['AAA_scan', 'DSC_0101', 'DSC_0102', 'DSC_0103', 'DSC_0104', 'IMG_7', 'IMG_10', 'IMG_2041', 'IMG_2042', 'IMG_2043', 'PANO_1200', BURST];

// ---- Helpers ----------------------------------------------------------------------

const steps = new Steps();
const { step } = steps;

const gridOrder = (p) => p.evaluate(() => [...document.querySelectorAll('#grid .tile:not([hidden])')]
  .sort((x, y) => Number(x.dataset.i) - Number(y.dataset.i)).map((t) => t.dataset.stem));

// waitOrder waits for the grid to show these photos in this order, and shows
// the difference when it does not.
async function waitOrder(p, want) {
  try {
    await p.waitForFunction((w) => JSON.stringify([...document.querySelectorAll('#grid .tile:not([hidden])')]
      .sort((x, y) => Number(x.dataset.i) - Number(y.dataset.i)).map((t) => t.dataset.stem)) === JSON.stringify(w), want, { timeout: 8000 });
  } catch {
    assert.deepEqual(await gridOrder(p), want);
  }
}

// bounded turns a wait that never ends into a failure that says what it waited for.
// The bound only catches a hang: under a sanitizer on a loaded machine the
// program's saves alone can take many seconds.
function bounded(p, what, ms = 60000) {
  let t;
  return Promise.race([p, new Promise((_, no) => { t = setTimeout(() => no(new Error(`waited in vain for ${what}`)), ms); })])
    .finally(() => clearTimeout(t));
}

const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
const picBox = (p) => p.evaluate(() => { const r = document.querySelector('.lp-pic').getBoundingClientRect(); return { w: r.width, h: r.height, x: r.left, y: r.top }; });
const syncedOf = (dir) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, '.config', 'Brindlex', 'synced.json'), 'utf8'));
  } catch {
    return {};
  }
};

const openTab = (context, prog) => openApp(context, prog, pageErrors);

// ---- The run ----------------------------------------------------------------------

const pageErrors = [];
const progs = [];
const homes = new Set();
const start = (argv, dir) => {
  const p = new Program(binary, ['-keep-running', '-no-browser', ...argv], dir);
  progs.push(p);
  homes.add(dir);
  return p.ready();
};
const browser = await launch(parts);
let failed = false;
let a = null;
try {
  const prog = await start([anna, ben], home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });

  await step('two cameras\' folders open as one library, their shots interleaved by capture time, untimed ones after by name', async () => {
    a = await openTab(context, prog);
    await waitOrder(a, BY_TIME);
    // The program lists by name; the order is the interface's own.
    const st = await prog.get('/api/state');
    assert.equal(st.json.items.length, 12);
    assert.notDeepEqual(st.json.items.map((it) => it.stem), BY_TIME);
  });

  await step('stepping through the loupe follows the same order', async () => {
    await a.click(`${tile('DSC_0101')}`);
    await a.keyboard.press('Enter');
    await a.waitForSelector('#loupe:not([hidden])');
    const seen = [];
    for (let i = 0; i < BY_TIME.length; i++) {
      await a.waitForFunction((n) => document.querySelector('.lp-count')?.textContent.startsWith(`${n} of `), i + 1);
      seen.push(await a.textContent('.lp-name'));
      await a.keyboard.press('ArrowRight');
    }
    assert.deepEqual(seen, BY_TIME);
    await a.keyboard.press('Escape');
  });

  let b;
  await step('the order survives a reload and is the same in a second tab', async () => {
    await a.reload();
    await waitOrder(a, BY_TIME);
    b = await openTab(context, prog);
    await waitOrder(b, BY_TIME);
  });

  await step('bd.sort switches to name, newest first and back from the bar and the keyboard, and is told to the program', async () => {
    await a.bringToFront();
    await a.selectOption('#sort', 'name');
    await waitOrder(a, BY_NAME);
    assert.equal(await a.evaluate(() => localStorage.getItem('bd.sort')), 'name');
    const sortPosted = (v) => a.waitForResponse((r) => new URL(r.url()).pathname === '/api/sync' && r.request().method() === 'POST'
      && JSON.parse(r.request().postData()).key === 'bd.sort' && JSON.parse(r.request().postData()).value === v);
    const newestTold = sortPosted('newest');
    await a.selectOption('#sort', 'newest');
    await waitOrder(a, NEWEST);
    await a.click(tile('DSC_0104'));
    // Two quick changes reach the program in the order they were made, even
    // when the first one's post is slow: it is held until the second change
    // has been made and anything the page sent meanwhile has come by. (The
    // choices before are told first, so that nothing of theirs is on the way.)
    await newestTold;
    const isSync = (u) => u.pathname === '/api/sync';
    let release;
    const held = new Promise((r) => { release = r; });
    let passedBy;
    const barrier = new Promise((r) => { passedBy = r; });
    const answered = new Set();
    let bothAnswered;
    const told = new Promise((r) => { bothAnswered = r; });
    await a.route(isSync, async (route) => {
      const req = route.request();
      if (req.method() === 'GET' && new URL(req.url()).searchParams.has('barrier')) {
        passedBy();
        return route.fulfill({ json: {} });
      }
      const body = req.method() === 'POST' ? JSON.parse(req.postData()) : {};
      if (body.key !== 'bd.sort') return route.continue();
      if (body.value === 'name') await held;
      const res = await route.fetch();
      answered.add(body.value);
      if (answered.has('name') && answered.has('time')) bothAnswered();
      return route.fulfill({ response: res });
    });
    await a.keyboard.press('s'); // newest → name
    await waitOrder(a, BY_NAME);
    await a.keyboard.press('s'); // name → oldest first
    await waitOrder(a, BY_TIME);
    await a.evaluate(() => { fetch('/api/sync?since=0&barrier=1'); });
    await bounded(barrier, 'the page\'s requests to come by');
    release();
    await bounded(told, 'the program to answer both posts of bd.sort');
    await a.unroute(isSync);
    assert.equal(await a.evaluate(() => localStorage.getItem('bd.sort')), 'time');
    assert.equal(await a.inputValue('#sort'), 'time');
    // The photo in view stayed through every change of order.
    assert.equal(await a.getAttribute('#grid .tile.cursor', 'data-stem'), 'DSC_0104');
    const entry = syncedOf(home)['page/bd.sort'];
    assert.ok(entry, 'the choice reached the program');
    assert.equal(entry.v, 'time');
  });

  await step('tiles name every kind of file of a photo, and a burst keeps its frame number', async () => {
    assert.equal(await a.textContent(`${tile('DSC_0103')} .badge`), 'JPG · CR2 · XMP');
    assert.equal(await a.textContent(`${tile('DSC_0101')} .badge`), 'JPG');
    const shown = await a.textContent(`${tile(BURST)} .name`);
    assert.match(shown, /…/, 'a long name is shortened');
    assert.match(shown, /_0042$/, 'keeping its end');
    assert.ok(shown.startsWith('Wedding'), 'and its start');
    const fitsIn = await a.evaluate((s) => { const n = document.querySelector(s); return n.scrollWidth <= n.clientWidth; }, `${tile(BURST)} .name`);
    assert.ok(fitsIn, 'the shortened name fits its tile');
    assert.equal((await a.getAttribute(tile(BURST), 'title')).split('\n')[0], BURST, 'the whole name on hover');
    assert.equal(await a.textContent(`${tile('DSC_0101')} .name`), 'DSC_0101');
    await a.screenshot({ path: path.join(outDir, 'web-library-grid.png') });
    // N hides the names; the settings give lower-case extensions.
    await a.keyboard.press('n');
    await a.waitForSelector(`${tile('DSC_0101')} .name[hidden]`, { state: 'attached' });
    await a.keyboard.press('n');
    await a.waitForSelector(`${tile('DSC_0101')} .name:not([hidden])`);
    await a.keyboard.press(',');
    await a.check('#settings input[data-choice="bd.lowerExt"]');
    await a.keyboard.press('Escape');
    await a.waitForFunction((s) => document.querySelector(s)?.textContent === 'jpg · cr2 · xmp', `${tile('DSC_0103')} .badge`);
    await a.keyboard.press(',');
    await a.uncheck('#settings input[data-choice="bd.lowerExt"]');
    // The Public pile can leave the bar and come back.
    await a.uncheck('#settings input[data-choice="bd.showPublic"]');
    await a.waitForSelector('.pile[data-pile="Public"]', { state: 'detached' });
    await a.check('#settings input[data-choice="bd.showPublic"]');
    await a.waitForSelector('.pile[data-pile="Public"]');
    await a.keyboard.press('Escape');
  });

  await step('the loupe\'s choices: the original file, the capture facts and the notes panel', async () => {
    await a.click(tile('DSC_0102'));
    await a.keyboard.press('Enter');
    await a.waitForFunction(() => /s=preview/.test(document.querySelector('.lp-img').src));
    await a.keyboard.press('o');
    await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return /s=full/.test(i.src) && i.complete && i.naturalWidth > 0; });
    await a.keyboard.press('i');
    await a.waitForSelector('.exif:not([hidden])');
    await a.keyboard.press('m');
    await a.waitForSelector('.lp-notes:not([hidden])');
    assert.deepEqual(await a.evaluate(() => ['bd.orig', 'bd.info', 'bd.notes'].map((k) => localStorage.getItem(k))), ['1', '1', '1']);
    await a.reload();
    await a.waitForSelector('#grid .tile:not([hidden])');
    await a.click(tile('DSC_0102'));
    await a.keyboard.press('Enter');
    await a.waitForSelector('.exif:not([hidden])');
    await a.waitForSelector('.lp-notes:not([hidden])');
    await a.waitForFunction(() => /s=full/.test(document.querySelector('.lp-img').src));
    for (const k of ['o', 'i', 'm']) await a.keyboard.press(k);
    await a.waitForSelector('.lp-notes', { state: 'hidden' });
    await a.waitForSelector('.exif', { state: 'hidden' });
    await a.waitForFunction(() => /s=preview/.test(document.querySelector('.lp-img').src));
    await a.keyboard.press('Escape');
  });

  await step('1:1 draws a 1200x800 picture at 1200x800 screen pixels, then 2:1 and 4:1, the wheel keeping the point under the cursor', async () => {
    await a.click(tile('PANO_1200'));
    await a.keyboard.press('Enter');
    await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return i.complete && i.naturalWidth > 0 && /s=preview/.test(i.src); });
    const fitted = await picBox(a);
    assert.ok(fitted.w < 1200 && fitted.h < 800, `fitted into the window (${fitted.w}x${fitted.h})`);
    await a.keyboard.press('z');
    await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return /s=full/.test(i.src) && i.complete && i.naturalWidth === 1200; });
    assert.deepEqual(await picBox(a).then(({ w, h }) => ({ w, h })), { w: 1200, h: 800 });
    await a.screenshot({ path: path.join(outDir, 'web-library-1to1.png') });
    // The wheel at a point off the centre: the same picture point stays under it.
    const stage = await a.evaluate(() => { const r = document.querySelector('.lp-stage').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    const at = { x: stage.x + stage.w * 0.4, y: stage.y + stage.h * 0.45 };
    const before = await picBox(a);
    const fx = (at.x - before.x) / before.w;
    const fy = (at.y - before.y) / before.h;
    await a.mouse.move(at.x, at.y);
    await a.mouse.wheel(0, -100);
    await a.waitForFunction(() => document.querySelector('[data-tool="zoom"]').textContent === '2:1');
    const after = await picBox(a);
    assert.deepEqual({ w: after.w, h: after.h }, { w: 2400, h: 1600 });
    assert.ok(Math.abs((at.x - after.x) / after.w - fx) < 0.002 && Math.abs((at.y - after.y) / after.h - fy) < 0.002,
      `the point under the cursor moved: ${fx},${fy} → ${(at.x - after.x) / after.w},${(at.y - after.y) / after.h}`);
    await a.keyboard.press('+');
    assert.equal((await picBox(a)).w, 4800);
    await a.keyboard.press('+');
    assert.equal((await picBox(a)).w, 4800, '4:1 is the last step');
    await a.keyboard.press('-');
    await a.keyboard.press('-');
    assert.equal((await picBox(a)).w, 1200);
    await a.keyboard.press('z');
    assert.deepEqual(await picBox(a).then(({ w, h }) => ({ w, h })), { w: fitted.w, h: fitted.h });
    await a.keyboard.press('Escape');
  });

  await step('on a screen of two device pixels per CSS pixel, 1:1 is 600x400 CSS pixels', async () => {
    const sharp = await browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 2 });
    const p = await openTab(sharp, prog);
    await p.click(tile('PANO_1200'));
    await p.keyboard.press('Enter');
    await p.waitForSelector('#loupe:not([hidden])');
    await p.keyboard.press('z');
    // Without the size in the state the drawing learns it from the picture
    // once it has come, so this waits for it.
    try {
      await p.waitForFunction(() => { const r = document.querySelector('.lp-pic').getBoundingClientRect(); return r.width === 600 && r.height === 400; }, null, { timeout: 8000 });
    } catch {
      assert.deepEqual(await picBox(p).then(({ w, h }) => ({ w, h })), { w: 600, h: 400 });
    }
    await sharp.close();
  });

  await step('a tab that regains focus shows files removed and added on disk, keeping the photo in view and the selection', async () => {
    await a.bringToFront();
    // Escape clears what earlier steps chose: a photo clicked before would be the first of the selection.
    await a.keyboard.press('Escape');
    await a.click(tile('DSC_0101'), { modifiers: ['Control'] });
    await a.click(tile('DSC_0102'), { modifiers: ['Control'] });
    assert.equal(await a.locator('#grid .tile.selected:not([hidden])').count(), 2);
    // Headless Chromium tells every page it has the focus; for this step the
    // two tabs take turns in front as in a real window.
    const real = [];
    for (const p of [a, b]) {
      const cdp = await context.newCDPSession(p);
      await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
      real.push(cdp);
    }
    await b.bringToFront();
    await a.waitForFunction(() => !document.hasFocus());
    fs.rmSync(path.join(ben, 'IMG_2043.jpg'));
    fs.copyFileSync(path.join(ben, 'IMG_2042.jpg'), path.join(ben, 'IMG_2044.jpg'));
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2026:06:14 10:07:00', path.join(ben, 'IMG_2044.jpg')]);
    // Nothing tells a tab of changes made outside the program: it stays as it was...
    assert.equal(await a.locator(tile('IMG_2043')).count(), 1);
    // ...until it comes back to the front.
    await a.bringToFront();
    await waitOrder(a, BY_TIME.filter((s) => s !== 'IMG_2043').toSpliced(7, 0, 'IMG_2044'));
    assert.equal(await a.getAttribute('#grid .tile.cursor', 'data-stem'), 'DSC_0102');
    assert.deepEqual(await a.evaluate(() => [...document.querySelectorAll('#grid .tile.selected:not([hidden])')].map((t) => t.dataset.stem).sort()), ['DSC_0101', 'DSC_0102']);
    for (const cdp of real) await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  });

  await step('an error note stays until an action succeeds; confirmations fade, the undo\'s too; another folder clears the notes', async () => {
    // This tab's clock is the test's: hours pass in an instant.
    const n = await context.newPage();
    n.on('pageerror', (e) => pageErrors.push(`${e.message}`));
    await n.clock.install();
    await n.goto(`${prog.url}?code=${prog.code}`);
    await n.waitForSelector(tile('IMG_2044'));
    const notes = (kind) => n.locator(`#notices .note.${kind}`).count();
    await n.click(tile('IMG_2044'));
    fs.rmSync(path.join(ben, 'IMG_2044.jpg'));
    await n.keyboard.press('g');
    await n.waitForSelector('#notices .note.error');
    await n.clock.runFor(10 * 60 * 1000);
    assert.equal(await notes('error'), 1, 'the error note is still there ten minutes later');
    await n.click(tile('IMG_7'));
    await n.keyboard.press('3');
    await n.waitForSelector('#notices .note.info');
    assert.equal(await notes('error'), 0, 'a successful action lifts the error note');
    await n.clock.runFor(5000);
    assert.equal(await notes('info'), 0, 'the confirmation faded');
    await n.keyboard.press('Control+z');
    await n.waitForFunction(() => /^Undone/.test(document.querySelector('#notices .note.info')?.textContent || ''));
    await n.clock.runFor(5000);
    assert.equal(await notes('info'), 0, 'the undo confirmation faded');
    // The × dismisses an error note.
    fs.rmSync(path.join(ben, 'IMG_10.jpg'));
    await n.click(tile('IMG_10'));
    await n.keyboard.press('d');
    await n.waitForSelector('#notices .note.error');
    await n.click('#notices .note.error .dismiss');
    assert.equal(await notes('error'), 0);
    // Another error, then another folder (in a session of its own, so the
    // other tabs keep theirs).
    fs.rmSync(path.join(ben, 'AAA_scan.jpg'));
    await n.click(tile('AAA_scan'));
    await n.keyboard.press('d');
    await n.waitForSelector('#notices .note.error');
    await n.keyboard.press(',');
    await n.evaluate(() => document.querySelectorAll('.folder-list li button').forEach((x) => x.click()));
    await n.fill('#add-folder', anna);
    await n.check('#new-session');
    await n.click('#open-folders');
    await n.waitForSelector('#settings', { state: 'detached' });
    await n.waitForFunction(() => !document.querySelector('#notices .note.error'));
    await n.close();
    await a.bringToFront();
  });

  await step('a choice changed on one device reaches the other at its next fetch, with the notice', async () => {
    // The other device: a program of its own on its own settings folder, and
    // a browser of its own that fetches every 200 ms.
    const home2 = tempDir('brindlex-web-lib2-');
    const prog2 = await start([anna], home2);
    const other = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await other.addInitScript(() => localStorage.setItem('bd.syncEvery', '200'));
    // The device exchange that carries the first program's store to the
    // second (a later part of the program) is stood in for here: the second
    // program's own reply, with the first one's entries newer than the mark
    // merged in and the devices' switch on.
    const asked = [];
    let hold = null; // while set, the other device's fetches wait
    await other.route('**/api/sync?*', async (route) => {
      const since = Number(new URL(route.request().url()).searchParams.get('since'));
      asked.push(since);
      try {
        if (hold) await hold;
        const theirs = syncedOf(home); // read before anything else may run
        const res = await route.fetch();
        const body = await res.json();
        for (const [k, e] of Object.entries(theirs)) {
          if (k.startsWith('page/') && e.t > since) body.entries[k.slice(5)] = e;
          body.latest = Math.max(body.latest, e.t);
        }
        body.on = true;
        await route.fulfill({ response: res, json: body });
      } catch {
        // the page reloaded or closed while it asked
      }
    });
    const c = await openTab(other, prog2);
    // Everything the first device chose so far arrives at the start.
    await c.waitForSelector('#notices .note.info');
    assert.match(await c.textContent('#notices .note.info'), /^\d+ settings? came from your other devices; they take effect when the page reloads\.$/);
    await c.waitForFunction(() => Number(localStorage.getItem('bd.syncT')) > 0);
    const mark = Number(await c.evaluate(() => localStorage.getItem('bd.syncT')));
    // The first device changes two choices; the other gets both with its
    // next fetch (held until both reached the first program).
    let release;
    hold = new Promise((r) => { release = r; });
    await a.bringToFront();
    const postedBy = (key) => a.waitForResponse((r) => new URL(r.url()).pathname === '/api/sync' && r.request().method() === 'POST'
      && JSON.parse(r.request().postData()).key === key);
    const sorted = postedBy('bd.sort');
    await a.selectOption('#sort', 'newest');
    await sorted;
    const named = postedBy('bd.names');
    await a.keyboard.press('n');
    await named;
    hold = null;
    release();
    await c.bringToFront();
    await c.waitForFunction(() => localStorage.getItem('bd.sort') === 'newest' && localStorage.getItem('bd.names') === '0', null, { timeout: 10000 });
    await c.waitForFunction(() => document.querySelector('#notices .note.info')?.textContent === '2 settings came from your other devices; they take effect when the page reloads.');
    assert.ok(asked.includes(mark), 'the next fetch asks from the mark on');
    assert.ok(Number(await c.evaluate(() => localStorage.getItem('bd.syncT'))) > mark, 'and moves the mark on');
    // They take effect when the page reloads.
    await c.reload();
    await waitOrder(c, NEWEST.filter((s) => fs.existsSync(path.join(anna, `${s}.jpg`))));
    await c.waitForSelector(`${tile('DSC_0101')} .name[hidden]`, { state: 'attached' });
    // A change here goes to this device's program, and is not undone by the
    // older one of the other device in the fetches that follow.
    const posted = c.waitForResponse((r) => new URL(r.url()).pathname === '/api/sync' && r.request().method() === 'POST');
    await c.keyboard.press('n');
    assert.equal((await posted).status(), 200);
    assert.equal(await c.evaluate(() => localStorage.getItem('bd.names')), '1');
    assert.equal(syncedOf(home2)['page/bd.names']?.v, '1');
    await c.waitForRequest(/\/api\/sync\?since=/);
    await c.waitForRequest(/\/api\/sync\?since=/);
    assert.equal(await c.evaluate(() => localStorage.getItem('bd.names')), '1');
    await other.unrouteAll({ behavior: 'ignoreErrors' });
    await other.close();
    await a.bringToFront();
    await a.keyboard.press('n');
    await a.selectOption('#sort', 'time');
  });

  await step('the ? overlay lists every synchronised choice with its value', async () => {
    await a.keyboard.press('?');
    await a.waitForSelector('#help .help-choices');
    const keys = await a.evaluate(() => [...document.querySelectorAll('#help .help-choices [data-key]')].map((x) => x.dataset.key).sort());
    assert.deepEqual(keys, ['bd.export', 'bd.fbEmail', 'bd.fbName', 'bd.info', 'bd.lowerExt', 'bd.names', 'bd.notes', 'bd.orig', 'bd.showPublic', 'bd.sort', 'bd.user']);
    assert.match(await a.textContent('#help [data-key="bd.sort"]'), /Oldest first/);
    await a.screenshot({ path: path.join(outDir, 'web-library-help.png'), fullPage: true });
    await a.keyboard.press('Escape');
  });

  await step('capabilities that are not built yet say so beside their switch, and only they', async () => {
    await a.keyboard.press(',');
    await a.waitForSelector('#sw-cloud');
    for (const id of ['cloud', 'mounts', 'faces', 'ocr', 'ai', 'private', 'updates']) {
      assert.match(await a.textContent(`.switch[data-id=${id}]`), /not built yet/, id);
    }
    for (const id of ['location', 'system', 'publishing', 'immutable', 'background']) {
      assert.doesNotMatch(await a.textContent(`.switch[data-id=${id}]`), /not built yet/, id);
      assert.equal(await a.isDisabled(`#sw-${id}`), false, id);
    }
    // The Location switch says what it holds back here: the Map view's inference and its route.
    const location = await a.textContent('.switch[data-id=location] .sw-here');
    assert.match(location, /Map view/);
    assert.match(location, /\/api\/geo/);
    await a.screenshot({ path: path.join(outDir, 'web-library-settings.png'), fullPage: true });
    await a.keyboard.press('Escape');
  });

  await step('a selection of more than 10,000 photos goes in actions of at most 10,000 each', async () => {
    const many = path.join(home, 'Pictures', 'Many');
    fs.mkdirSync(many, { recursive: true });
    const small = path.join(home, 'small.jpg');
    execFileSync('convert', [path.join(repo, 'demo', demo[0]), '-resize', '16x12', '-quality', '70', small]);
    const N = 10005;
    for (let i = 0; i < N; i++) fs.copyFileSync(small, path.join(many, `M_${String(i).padStart(5, '0')}.jpg`));
    const big = await start([many], tempDir('brindlex-web-lib3-'));
    const own = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // The program acts on photo after photo, each looking at the whole folder
    // again: 10,000 photos of a folder of 10,000 take minutes. The actions are
    // answered here as the program answers them; the listing is the program's.
    const sizes = [];
    const counts = { original: N, good: 0, bad: 0, delete: 0, public: 0 };
    await own.route('**/api/action', async (route) => {
      const body = JSON.parse(route.request().postData());
      sizes.push(body.items.length);
      counts.original -= body.items.length;
      counts.good += body.items.length;
      const items = body.items.map((r) => ({ folder: 'Good', stem: r.stem, root: 0, file: `${r.stem}.jpg`, files: [`${r.stem}.jpg`], rating: 0, v: 1 }));
      await route.fulfill({ json: { items, counts: { ...counts }, errors: [] } });
    });
    const d = await openTab(own, big);
    await d.waitForFunction((n) => document.querySelector('.pile[data-pile=""]')?.dataset.count === String(n), N, { timeout: 60000 });
    await d.click('#grid .tile:not([hidden])[data-i="0"]');
    await d.keyboard.press('Control+a');
    await d.waitForFunction((n) => document.querySelector('#status .sel')?.textContent === `${n.toLocaleString()} selected`, N);
    await d.keyboard.press('g');
    await d.waitForFunction((n) => document.querySelector('.pile[data-pile="Good"]')?.dataset.count === String(n), N);
    assert.deepEqual(sizes, [10000, 5]);
    await d.waitForFunction(() => document.querySelector('#notices .note.info')?.textContent === '10,005 photos → Good');
    assert.equal(await d.locator('#grid .tile:not([hidden])').count(), 0, 'every photo left the pile');
    await own.close();
  });

  assert.deepEqual(pageErrors, [], 'no script errors in the pages');
} catch (err) {
  failed = true;
  console.error(`FAIL ${err.stack || err}`);
  if (a) await a.screenshot({ path: path.join(outDir, 'web-library-failure.png') }).catch(() => {});
  for (const p of progs) console.error(`--- program log ---\n${p.log}`);
} finally {
  await browser.close().catch(() => {});
  for (const p of progs) await p.stop();
  for (const d of [home, ...homes]) fs.rmSync(d, { recursive: true, force: true });
}
for (const p of progs) {
  if (/ERROR: (Address|Leak)Sanitizer|runtime error:/.test(p.log)) {
    failed = true;
    console.error(`FAIL the program reported a sanitizer error:\n${p.log}`);
  }
}
console.log(`screenshots in ${outDir}`);
console.log(`${steps.passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
