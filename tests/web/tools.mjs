// Settings ▸ Tools in headless Chromium against the real program: the
// installed ffmpeg and heif-convert listed as found with their paths, the
// mode chosen there kept over a restart, a mode forced by the command line
// shown as such, and a HEIC photo in the grid whichever way it is decoded.
//
//   node tests/web/tools.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium, playwright-core, ffmpeg, heif-convert
// or heif-enc.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, repo, skip, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('tools.mjs');

// where finds a program the way the program itself does: the first regular,
// executable file of that name in an absolute PATH entry.
function where(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!path.isAbsolute(dir)) continue;
    const p = path.join(dir, name);
    try {
      if (!fs.statSync(p).isFile()) continue;
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {
      // not here
    }
  }
  return '';
}
const ffmpeg = where('ffmpeg');
const heifConvert = where('heif-convert');
if (!ffmpeg) skip('ffmpeg is not installed (Debian package ffmpeg)');
if (!heifConvert) skip('heif-convert is not installed (Debian package libheif-examples)');
if (!where('heif-enc')) skip('heif-enc is not installed (Debian package libheif-examples)');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

// Two JPEGs and a HEIC photo made from a third.
const home = tempDir('brindlex-web-tools-');
const lib = path.join(home, 'Pictures', 'Phone');
fs.mkdirSync(lib, { recursive: true });
const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.endsWith('.jpg')).sort();
fs.copyFileSync(path.join(repo, 'demo', demo[0]), path.join(lib, 'DSC_0001.jpg'));
fs.copyFileSync(path.join(repo, 'demo', demo[1]), path.join(lib, 'DSC_0002.jpg'));
const heicFrom = (stem, jpeg) => execFileSync('heif-enc', ['-q', '60', '-o', path.join(lib, `${stem}.heic`), path.join(repo, 'demo', jpeg)], { stdio: 'ignore' });
heicFrom('IMG_4001', demo[2]);

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const badResponses = [];
const browser = await launch(parts);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
let prog = null;

// run starts the program with these flags, opens a tab on it and shows
// Settings ▸ Tools once its list has come.
async function run(flags) {
  prog = new Program(binary, ['-keep-running', '-no-browser', ...flags, lib], home);
  await prog.ready();
  return openApp(context, prog, pageErrors, {
    watch: (p) => p.on('response', (r) => { if (r.status() >= 400) badResponses.push(`${r.status()} ${r.url()}`); }),
  });
}

async function openTools(p) {
  await p.click('#settings-btn');
  await p.waitForSelector('#settings .set-tools #tools-mode');
  await p.locator('#settings .set-tools').scrollIntoViewIfNeeded();
}

async function stopRun(p) {
  await p.close();
  await prog.stop();
  prog = null;
}

const row = (id) => `#settings .set-tools .tool-row[data-id="${id}"]`;
const modeOf = (p) => p.evaluate(() => { const s = document.querySelector('#tools-mode'); return { value: s.value, disabled: s.disabled }; });

// The HEIC tile has a decoded picture, not the tile of a failed one.
async function heicShows(p, stem) {
  const tile = `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  await p.waitForSelector(tile);
  await p.waitForFunction((sel) => {
    const t = document.querySelector(sel);
    const i = t && t.querySelector('img');
    return t && (t.classList.contains('nopic') || (i.complete && i.naturalWidth > 0 && !!i.getAttribute('src')));
  }, tile);
  assert.equal(await p.evaluate((sel) => document.querySelector(sel).classList.contains('nopic'), tile), false, 'the HEIC thumbnail failed');
  return p.evaluate((sel) => { const i = document.querySelector(`${sel} img`); return { w: i.naturalWidth, h: i.naturalHeight }; }, tile);
}

let failed = false;
try {
  await step('Settings ▸ Tools lists ffmpeg and heif-convert as found with their paths, in mode auto', async () => {
    const p = await run([]);
    await openTools(p);
    await p.waitForSelector(`${row('ffmpeg')} .found`);
    await p.waitForSelector(`${row('heif')} .found`);
    const ff = await p.textContent(`${row('ffmpeg')} .found`);
    assert.ok(ff.startsWith(`found: ${ffmpeg}`), `ffmpeg shows as "${ff}", not found at ${ffmpeg}`);
    // FFmpeg's version number follows its path.
    assert.match(ff, /\(\d[^ ()]*\)$/);
    assert.equal(await p.textContent(`${row('heif')} .found`), `found: ${heifConvert}`);
    // Found tools come first.
    const ids = await p.evaluate(() => [...document.querySelectorAll('#settings .set-tools .tool-row')].map((r) => [r.dataset.id, !!r.querySelector('.found')]));
    const firstMissing = ids.findIndex(([, found]) => !found);
    if (firstMissing >= 0) assert.ok(ids.slice(firstMissing).every(([, found]) => !found), `found tools are not first: ${JSON.stringify(ids)}`);
    assert.deepEqual(await modeOf(p), { value: 'auto', disabled: false });
    assert.equal(await p.locator('#settings .set-tools .forced').count(), 0);
    // Nothing but the rows: no stray text where a part is left out.
    assert.deepEqual(await p.evaluate(() => [...document.querySelector('#settings .set-tools .tools').childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent)), []);
    await p.screenshot({ path: path.join(outDir, 'web-tools.png') });
    await stopRun(p);
  });

  await step('a HEIC photo shows in the grid through the installed heif-convert', async () => {
    const p = await run(['-tools', 'external']);
    const size = await heicShows(p, 'IMG_4001');
    assert.ok(size.w > 0 && size.h > 0);
    await stopRun(p);
  });

  await step('with -tools external the choice shows forced and cannot be changed', async () => {
    const p = await run(['-tools', 'external']);
    await openTools(p);
    assert.deepEqual(await modeOf(p), { value: 'external', disabled: true });
    assert.equal(await p.textContent('#settings .set-tools .forced'), 'Set to external for this run by the command line or BRINDLEX_TOOLS.');
    assert.equal((await prog.get('/api/tools')).json.forced, true);
    await stopRun(p);
  });

  await step('choosing "builtin" is kept after a restart', async () => {
    let p = await run([]);
    await openTools(p);
    assert.deepEqual(await modeOf(p), { value: 'auto', disabled: false }, 'the forced run stored its mode');
    const saved = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/tools' && r.request().method() === 'POST');
    await p.selectOption('#tools-mode', 'builtin');
    const res = await saved;
    assert.equal(res.status(), 200);
    assert.equal((await res.json()).mode, 'builtin');
    // The list is drawn again from the reply.
    await p.waitForSelector(`${row('heif')} .found`);
    assert.deepEqual(await modeOf(p), { value: 'builtin', disabled: false });
    await stopRun(p);

    p = await run([]);
    await openTools(p);
    assert.deepEqual(await modeOf(p), { value: 'builtin', disabled: false });
    assert.equal(await p.locator('#settings .set-tools .forced').count(), 0);
    assert.equal((await prog.get('/api/tools')).json.mode, 'builtin');
    await stopRun(p);
  });

  await step('a HEIC photo shows in the grid through the built-in decoder', async () => {
    // A photo no earlier run has rendered, so that no stored rendition stands in.
    heicFrom('IMG_4002', demo[3]);
    const p = await run([]);
    const size = await heicShows(p, 'IMG_4002');
    assert.ok(size.w > 0 && size.h > 0);
    await stopRun(p);
  });

  assert.deepEqual(pageErrors, []);
  assert.deepEqual(badResponses, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog });
} finally {
  await cleanUp(browser, prog, home);
}
if (failed) process.exit(1);
console.log(`${steps.passed} checks passed`);
