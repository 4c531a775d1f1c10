// The interface on a plain machine, in headless Chromium against the real
// program: a browser with only one text font (no emoji or symbol font) draws
// every icon and no empty glyph; with the map services out of reach the
// Place data dialog says so in words; a damaged picture says what is wrong
// with the file.
//
//   node tests/web/plain.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core or exiftool.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, skip } from './lib.mjs';

const { binary, outDir } = scriptArgs('plain.mjs');
try {
  execFileSync('exiftool', ['-ver'], { stdio: 'ignore' });
} catch {
  skip('exiftool is not installed (scripts/setup installs it)');
}
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
if (!fs.existsSync(FONT)) skip('DejaVu Sans is not installed (fonts-dejavu-core; scripts/setup installs it)');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-plain-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const demo = fs.readdirSync(lib).sort();
// One photo with its own GPS position, one placed from it.
execFileSync('exiftool', ['-q', '-n', '-overwrite_original', '-EXIF:GPSLatitude=48.85', '-EXIF:GPSLatitudeRef=N',
  '-EXIF:GPSLongitude=2.35', '-EXIF:GPSLongitudeRef=E', path.join(lib, demo[0])]);
// Damaged pictures: one cut short, one that never was a JPEG.
fs.writeFileSync(path.join(lib, 'ZZ_CUT.jpg'), fs.readFileSync(path.join(lib, demo[1])).subarray(0, 400));
fs.writeFileSync(path.join(lib, 'ZZ_NOISE.jpg'), Buffer.from('this is no picture at all, only words in a file\n'.repeat(4)));

// A browser that knows one font only.
const fonts = path.join(home, 'fonts');
fs.mkdirSync(fonts);
fs.copyFileSync(FONT, path.join(fonts, 'DejaVuSans.ttf'));
const fcFile = path.join(home, 'fonts.conf');
fs.writeFileSync(fcFile, `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><dir>${fonts}</dir><cachedir>${path.join(home, 'fc-cache')}</cachedir></fontconfig>\n`);

// A port nothing listens on: the map services are out of reach.
const closedPort = await new Promise((res) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => res(port));
  });
});
const away = `127.0.0.1:${closedPort}`;

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home,
  { BRINDLEX_GEONAMES_HOST: away, BRINDLEX_GEOFABRIK_HOST: away, BRINDLEX_OVERPASS_HOST: away });
const browser = await launch(parts, { env: { FONTCONFIG_FILE: fcFile } });
let failed = false;
let a;

// The characters under the roots that the page's fonts draw as the empty
// glyph: each drawn in its element's font and compared with a character no
// font has.
function emptyGlyphs(roots) {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, font) => {
    g.clearRect(0, 0, 64, 64);
    g.font = font;
    g.fillStyle = '#000';
    g.fillText(ch, 8, 40);
    return g.getImageData(0, 0, 64, 64).data.join(',');
  };
  const seen = new Map();
  const check = (ch, el) => {
    const cs = getComputedStyle(el);
    const font = `${cs.fontWeight} 24px ${cs.fontFamily}`;
    const key = `${ch}|${font}`;
    if (!seen.has(key)) seen.set(key, draw(ch, font) === draw('\u{10FFFD}', font));
    return seen.get(key);
  };
  const empty = new Set();
  for (const root of roots.flatMap((s) => [...document.querySelectorAll(s)])) {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!el || !el.getClientRects().length) continue;
      for (const ch of n.textContent) if (ch.codePointAt(0) > 0x7e && ch.trim() && check(ch, el)) empty.add(ch);
    }
  }
  // The check itself: a character this font lacks is found, one it has is not.
  const probe = document.body;
  return { empty: [...empty], lacks: check('\u2316', probe), has: check('\u00e9', probe) };
}

// Every icon under the roots: its box against the size its rule gives it.
function iconBoxes(roots) {
  return roots.flatMap((s) => [...document.querySelectorAll(`${s} svg.icon`)])
    .filter((el) => el.getClientRects().length)
    .map((el) => {
      const r = el.getBoundingClientRect();
      const cs = getComputedStyle(el);
      return { name: el.dataset.icon, w: r.width, h: r.height, cssW: parseFloat(cs.width), cssH: parseFloat(cs.height), parts: el.children.length };
    });
}

async function drawnWell(page, roots, min) {
  const glyphs = await page.evaluate(emptyGlyphs, roots);
  assert.equal(glyphs.lacks, true, 'the check finds a character the font lacks');
  assert.equal(glyphs.has, false, 'the check passes a character the font has');
  assert.deepEqual(glyphs.empty, [], `no empty glyphs under ${roots}`);
  const icons = await page.evaluate(iconBoxes, roots);
  assert.ok(icons.length >= min, `${icons.length} icons under ${roots}`);
  for (const i of icons) {
    assert.ok(i.parts > 0, `${i.name} has a drawing`);
    assert.ok(i.w >= 10 && i.h >= 10, `${i.name} is ${i.w}×${i.h}`);
    assert.ok(Math.abs(i.w - i.cssW) < 0.5 && Math.abs(i.h - i.cssH) < 0.5, `${i.name} is drawn at its size`);
  }
  return icons;
}

try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The place services' refusals reach the console as failed requests: expected here.
  a = await openApp(context, prog, pageErrors);
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  const located = demo[0].replace(/\.jpg$/, '');

  await step('with one plain font the bar and the tiles draw their icons and no empty glyph', async () => {
    await a.waitForSelector(`${tile(located)} .geo-gps`);
    await a.click(`${tile(demo[2].replace(/\.jpg$/, ''))} .pic`);
    await a.keyboard.press('4');
    await a.waitForSelector('#grid .tile .stars svg');
    const icons = await drawnWell(a, ['#bar', '#grid .tile'], 5);
    const names = new Set(icons.map((i) => i.name));
    for (const n of ['camera', 'sync', 'gear', 'gps', 'star']) assert.ok(names.has(n), `${n} is drawn`);
    for (const id of ['#shot-btn', '#settings-btn', '#help-btn']) {
      assert.ok(await a.getAttribute(id, 'aria-label'), `${id} keeps its label`);
      assert.ok(await a.getAttribute(id, 'title'), `${id} keeps its title`);
    }
    await a.screenshot({ path: path.join(outDir, 'web-plain-grid.png') });
  });

  await step('the loupe draws its icons and no empty glyph', async () => {
    await a.dblclick(`${tile(located)} .pic`);
    await a.waitForSelector('#loupe:not([hidden]) .lp-top .geo-gps');
    await drawnWell(a, ['#loupe'], 4);
    await a.screenshot({ path: path.join(outDir, 'web-plain-loupe.png') });
  });

  await step('a damaged picture says what is wrong with the file', async () => {
    for (const [stem, why] of [['ZZ_CUT', /ZZ_CUT\.jpg is cut short: its picture stops before its end/], ['ZZ_NOISE', /ZZ_NOISE\.jpg is damaged: it does not begin as a JPEG file does/]]) {
      await a.keyboard.press('Escape');
      await a.waitForSelector('#grid:not([hidden])');
      await a.dblclick(`${tile(stem)} .pic`);
      await a.waitForFunction((re) => new RegExp(re).test(document.querySelector('#loupe .lp-why')?.textContent || ''), why.source);
    }
    assert.doesNotMatch(await a.textContent('#loupe .lp-why'), /The browser cannot draw this picture/);
    await a.screenshot({ path: path.join(outDir, 'web-plain-damaged.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#grid:not([hidden])');
  });

  await step('the settings draw no empty glyph', async () => {
    await a.keyboard.press(',');
    await a.waitForSelector('#settings #sw-cloud');
    await a.waitForSelector('#settings .tool-row');
    const glyphs = await a.evaluate(emptyGlyphs, ['#settings']);
    assert.deepEqual(glyphs.empty, []);
    await a.screenshot({ path: path.join(outDir, 'web-plain-settings.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#settings', { state: 'detached' });
  });

  await step('offline, the Place data dialog says so in words and keeps long addresses inside it', async () => {
    const on = await a.evaluate(() => fetch('/api/places', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ geoNames: true }) }).then((x) => x.status));
    assert.equal(on, 200);
    await a.keyboard.press('Escape');
    await a.click(`${tile(located)} .pic`);
    await a.click('#place-btn');
    await a.waitForSelector('#place-dialog .place-offer');
    const summary = await a.textContent('#place-summary');
    assert.equal(summary, 'no connection to the map services; your own place files are used');
    assert.doesNotMatch(summary, /0 KB|size unknown/);
    await a.click('#place-download');
    await a.waitForSelector('#job.finished');
    await a.waitForSelector('#place-error details');
    // Said once in the dialog, and once in the progress panel, with what was tried folded away.
    const said = await a.evaluate(() => document.querySelector('#place-dialog').textContent.split('no connection to the map services').length - 1);
    assert.equal(said, 1);
    assert.equal(await a.textContent('#job .job-msg'), 'no connection to the map services; your own place files are used');
    assert.equal(await a.getAttribute('#job', 'class'), 'job finished partial');
    await a.click('#place-error summary');
    await a.click('#job .job-details summary');
    const fits = await a.evaluate(() => [...document.querySelectorAll('#place-dialog .sheet, #place-dialog .sheet *, #job, #job *')]
      .filter((e) => e.getClientRects().length && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === 'visible')
      .map((e) => e.className || e.tagName));
    assert.deepEqual(fits, [], 'nothing runs out of the dialog or the panel');
    const sheet = await (await a.$('#place-dialog .sheet')).boundingBox();
    const details = await (await a.$('#place-error details')).boundingBox();
    assert.ok(details.x + details.width <= sheet.x + sheet.width + 1, 'the addresses stay inside the dialog');
    await a.screenshot({ path: path.join(outDir, 'web-plain-placedata-offline.png') });
  });

  await step('offers of unknown size stay out of the total', async () => {
    const cases = [
      [[{ name: 'A', bytes: 3 << 20, size: '3 MB' }, { name: 'B', bytes: -1, size: 'size unknown' }], 'A (3 MB) — 3 MB in all (and 1 of unknown size)'],
      [[{ name: 'A', bytes: 2048, size: '2 KB' }, { name: 'B', bytes: 1024, size: '1 KB' }], 'A (2 KB), B (1 KB) — 3 KB in all'],
      [[{ name: 'A', bytes: -1, size: 'size unknown' }], 'no connection to the map services; your own place files are used'],
    ];
    for (const [downloads, want] of cases) {
      const got = await a.evaluate(async (d) => (await import('/js/placedata.js')).planSummary(d).text, downloads);
      assert.equal(got, want);
    }
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'web-plain-failure.png'), errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
process.exit(failed ? 1 : 0);
