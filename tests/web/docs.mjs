// The document view in headless Chromium against the real program: a folder
// holding our own two-page document and one of ghostscript's shows them as
// page-shaped tiles with their page counts, and the loupe draws our pages
// with the embedded PDF viewer, the pictures' colours where the layout puts
// them, with no failed request and no console error.
//
//   node tests/web/docs.mjs BINARY OUTDIR PDF_FIXTURE
//
// Exits 77 (skipped) without Chromium, playwright-core or ghostscript.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, Program, skip } from './lib.mjs';

const [binary, out, fixture] = process.argv.slice(2);
if (!binary || !fixture) {
  console.error('usage: node docs.mjs BINARY OUTDIR PDF_FIXTURE');
  process.exit(2);
}
const outDir = path.resolve(out || '.');
const parts = await browserParts();
try {
  execFileSync('gs', ['--version'], { stdio: 'ignore' });
} catch {
  skip('ghostscript is not installed (scripts/setup installs it)');
}
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-docs-');
const folder = path.join(home, 'Documents');
fs.mkdirSync(folder, { recursive: true });
execFileSync(fixture, [path.join(folder, 'ours.pdf')]);
fs.writeFileSync(path.join(home, 'three.ps'),
  '%!PS\n<< /PageSize [612 792] >> setpagedevice\n' +
  '1 1 3 { 0.2 0.4 0.8 setrgbcolor 72 72 468 648 rectfill showpage } for\n');
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite',
  `-sOutputFile=${path.join(folder, 'theirs.pdf')}`, path.join(home, 'three.ps')]);

let passed = 0;
async function step(name, fn) {
  const t = Date.now();
  await fn();
  passed++;
  console.log(`ok   ${name} (${Date.now() - t} ms)`);
}

const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
const prog = new Program(binary, ['-keep-running', '-no-browser', folder], home);
const browser = await launch(parts);
let failed = false;
let a = null;
const problems = [];
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  a = await context.newPage();
  a.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  a.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  // The event stream is cut when the page signs in and reloads; that is no failure.
  a.on('requestfailed', (r) => {
    if (new URL(r.url()).pathname === '/api/events' && r.failure()?.errorText === 'net::ERR_ABORTED') return;
    problems.push(`failed request: ${r.url()} ${r.failure()?.errorText}`);
  });
  a.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} for ${r.url()}`); });
  await a.goto(`${prog.url}?code=${prog.code}`);
  await a.waitForSelector(tile('ours'));
  await a.waitForSelector(tile('theirs'));

  await step('documents show as tiles of their page shape with their page counts', async () => {
    const st = await prog.get('/api/state');
    const items = Object.fromEntries(st.json.items.map((it) => [it.stem, it]));
    assert.equal(items.ours.pages, 2);
    assert.equal(items.theirs.pages, 3);
    for (const [stem, pages] of [['ours', 2], ['theirs', 3]]) {
      const it = items[stem];
      assert.equal(it.doc, true);
      const box = await a.evaluate((sel) => {
        const ph = document.querySelector(`${sel} .ph.page`);
        if (!ph) return null;
        const r = ph.getBoundingClientRect();
        return { w: r.width, h: r.height, badge: document.querySelector(`${sel} .badge`).textContent };
      }, tile(stem));
      assert.ok(box, `${stem} has a page-shaped tile`);
      assert.ok(Math.abs(box.w / box.h - it.w / it.h) < 0.03, `${stem}: tile ${box.w}x${box.h} for a page of ${it.w}x${it.h}`);
      assert.ok(box.badge.includes(`${pages} p.`), `${stem} badge "${box.badge}"`);
    }
    // Ours lies landscape (its first page), ghostscript's upright.
    assert.ok(items.ours.w > items.ours.h && items.theirs.h > items.theirs.w);
    await a.screenshot({ path: path.join(outDir, 'web-docs-grid.png') });
  });

  const viewer = (await fetch(new URL('/vendor/pdfjs/build/pdf.min.mjs', prog.url))).status === 200;
  if (!viewer) {
    // A build without the package: the loupe says so, and nothing else breaks.
    if (process.env.BRINDLEX_HOOKS_BUILD === '1') throw new Error('pdfjs-dist is not in this test-hooks build (scripts/setup fetches it)');
    await step('without the PDF viewer the loupe says that the document view is missing', async () => {
      await a.click(tile('ours'));
      await a.keyboard.press('Enter');
      await a.waitForFunction(() => document.querySelector('.lp-doc .doc-note')?.textContent === 'The document view is missing from this build.');
    });
    const missing = (p) => p.includes('/vendor/pdfjs/');
    for (let i = problems.length - 1; i >= 0; i--) if (missing(problems[i]) || problems[i].includes('404')) problems.splice(i, 1);
    assert.deepEqual(problems, [], 'no failed request and no console error');
    console.log('not checked: the drawn pages (pdfjs-dist is not in this build)');
  }
  if (viewer) await step('the loupe draws both pages of our document, the pictures where the layout puts them', async () => {
    await a.click(tile('ours'));
    await a.keyboard.press('Enter');
    await a.waitForSelector('#loupe:not([hidden])');
    await a.waitForFunction(() => document.querySelectorAll('.lp-doc canvas[data-drawn="1"]').length === 2, null, { timeout: 20000 });
    // Points on each page (PDF coordinates, origin bottom left) and the colour wanted there.
    const probes = [
      { page: 1, size: [842, 595], at: [42.25 + 757.5 * 0.25, 54 + 505 * 0.5], want: [220, 30, 30] },
      { page: 1, size: [842, 595], at: [42.25 + 757.5 * 0.75, 54 + 505 * 0.5], want: [30, 60, 220] },
      { page: 1, size: [842, 595], at: [10, 300], want: [255, 255, 255] },
      { page: 2, size: [595, 842], at: [297.5, 54 + 752 * 0.75], want: [30, 200, 60] },
      { page: 2, size: [595, 842], at: [297.5, 54 + 752 * 0.25], want: [240, 220, 40] },
    ];
    const got = await a.evaluate((ps) => ps.map((p) => {
      const c = document.querySelector(`.lp-doc canvas[data-page="${p.page}"]`);
      const k = c.width / p.size[0];
      const x = Math.round(p.at[0] * k);
      const y = Math.round((p.size[1] - p.at[1]) * k);
      const d = c.getContext('2d').getImageData(x, y, 1, 1).data;
      return { ratio: c.width / c.height, rgb: [d[0], d[1], d[2]] };
    }), probes);
    probes.forEach((p, i) => {
      assert.ok(Math.abs(got[i].ratio - p.size[0] / p.size[1]) < 0.01, `page ${p.page} shape ${got[i].ratio}`);
      const off = Math.max(...p.want.map((v, j) => Math.abs(v - got[i].rgb[j])));
      assert.ok(off <= 24, `page ${p.page} at ${p.at}: ${got[i].rgb} for ${p.want}`);
    });
    await a.screenshot({ path: path.join(outDir, 'web-docs-loupe.png') });
  });

  if (viewer) await step('the embedded viewer\'s files carry their content types', async () => {
    for (const [file, type] of [['build/pdf.min.mjs', 'text/javascript'], ['wasm/openjpeg.wasm', 'application/wasm'],
      ['standard_fonts/FoxitFixed.pfb', 'application/octet-stream']]) {
      const r = await fetch(new URL(`/vendor/pdfjs/${file}`, prog.url));
      assert.equal(r.status, 200, file);
      assert.equal(r.headers.get('content-type'), type, file);
    }
  });

  assert.deepEqual(problems, [], 'no failed request and no console error');
} catch (err) {
  failed = true;
  console.error(`FAIL ${err.stack || err}`);
  if (a) await a.screenshot({ path: path.join(outDir, 'web-docs-failure.png') }).catch(() => {});
  console.error(`--- program log ---\n${prog.log}`);
} finally {
  await browser.close().catch(() => {});
  await prog.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
if (/ERROR: (Address|Leak)Sanitizer|runtime error:/.test(prog.log)) {
  failed = true;
  console.error(`FAIL the program reported a sanitizer error:\n${prog.log}`);
}
console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
