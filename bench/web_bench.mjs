// The grid with a generated library of 10,000 small photos, in headless
// Chromium against the real program: the time to the first screen of
// thumbnails and the frames while scrolling to the end. Beside it, in the same
// run on the same photos, the plain way: one <img loading=lazy> per photo in a
// CSS grid, the browser laying out all of them. Target: no frame over 50 ms.
//
//   node bench/web_bench.mjs BINARY [PHOTOS]    (env: WORK, SCROLL_PX)
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, Program, repo, tempDir } from '../tests/web/lib.mjs';

const binary = process.argv[2];
const photos = Number(process.argv[3] || 10000);
const flingPx = Number(process.env.FLING_PX || 900); // per frame: a brisk fling to the end
const steadyPx = Number(process.env.STEADY_PX || 120); // per frame: reading speed, every thumbnail arrives
const steadyFrames = Number(process.env.STEADY_FRAMES || 300);
if (!binary) {
  console.error('usage: node bench/web_bench.mjs BINARY [PHOTOS]');
  process.exit(2);
}
const parts = await browserParts();

// The library: 48 small scenes from the demo pictures (each in four
// variants), copied under 10,000 names; made once per size and kept in WORK.
const work = process.env.WORK || path.join(process.env.TMPDIR || '/tmp', 'brindlex-web-bench');
const lib = path.join(work, `lib-${photos}`);
const bases = path.join(work, 'bases');
if (!fs.existsSync(path.join(lib, '.complete'))) {
  fs.rmSync(lib, { recursive: true, force: true });
  fs.mkdirSync(bases, { recursive: true });
  const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.endsWith('.jpg')).sort();
  const variants = [[], ['-flop'], ['-modulate', '100,100,70'], ['-flip', '-modulate', '100,80,130']];
  const made = [];
  for (const f of demo) {
    variants.forEach((v, i) => {
      const out = path.join(bases, `${path.basename(f, '.jpg')}-${i}.jpg`);
      if (!fs.existsSync(out)) execFileSync('convert', [path.join(repo, 'demo', f), '-resize', '240x180', ...v, '-quality', '80', out]);
      made.push(out);
    });
  }
  fs.mkdirSync(lib, { recursive: true });
  for (let i = 0; i < photos; i++) {
    fs.copyFileSync(made[i % made.length], path.join(lib, `IMG_${String(i + 1).padStart(5, '0')}.jpg`));
  }
  fs.writeFileSync(path.join(lib, '.complete'), '');
}

const home = tempDir('brindlex-web-bench-');
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);

// In the page from its first moment: the time when every thumbnail on screen
// has arrived.
const firstScreen = () => {
  window.__firstScreen = new Promise((resolve) => {
  const check = () => {
    const imgs = [...document.querySelectorAll('.bench-tile img, #grid .tile:not([hidden]) img')]
      .filter((i) => { const r = i.closest('.tile, .bench-tile').getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight && r.width > 0; });
    if (imgs.length && imgs.every((i) => i.complete && i.naturalWidth > 0)) resolve({ ms: performance.now(), shown: imgs.length });
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  });
};

// In the page: scroll the grid a step per frame, to its end or for a number
// of frames, and time the frames.
const scrollBy = ([step, limit]) => new Promise((resolve) => {
  const el = document.querySelector('.grid-scroll') || document.scrollingElement;
  el.scrollTop = 0;
  const frames = [];
  let last = performance.now();
  const t0 = last;
  const tick = (now) => {
    frames.push(now - last);
    last = now;
    const end = el.scrollHeight - el.clientHeight;
    if (el.scrollTop >= end - 1 || (limit && frames.length >= limit)) {
      frames.sort((a, b) => a - b);
      const q = (p) => frames[Math.min(frames.length - 1, Math.floor(frames.length * p))];
      resolve({ frames: frames.length, ms: now - t0, max: frames[frames.length - 1], p50: q(0.5), p99: q(0.99), over50: frames.filter((f) => f > 50).length });
      return;
    }
    el.scrollTop = Math.min(end, el.scrollTop + step);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame((now) => { last = now; requestAnimationFrame(tick); });
});

// The plain page: every photo an <img loading=lazy> in a CSS grid.
const plainPage = `<!doctype html><meta charset="utf-8"><title>plain grid</title>
<style>body{margin:0;background:#0f1012}.g{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:10px;padding:14px}
.bench-tile{aspect-ratio:4/3;background:#141518;display:flex;align-items:center;justify-content:center}.bench-tile img{max-width:100%;max-height:100%}</style>
<div class="g" id="g"></div><script>
fetch('/api/state',{headers:{'X-BD-Client':'plain'}}).then(r=>r.json()).then(st=>{
  const g=document.getElementById('g');const f=document.createDocumentFragment();
  for(const it of st.items){const d=document.createElement('div');d.className='bench-tile';const i=document.createElement('img');
    i.loading='lazy';i.decoding='async';i.src='/img/'+encodeURIComponent(it.file)+'?s=thumb&v='+it.v;d.append(i);f.append(d);}
  g.append(f);});
</script>`;

async function measure(url, ready) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route('**/bench-plain.html', (r) => r.fulfill({ contentType: 'text/html', body: plainPage }));
  const page = await context.newPage();
  await page.addInitScript(firstScreen);
  // Sign in by the code once, then load the page to time without it.
  await context.request.get(`${prog.url}?code=${prog.code}`);
  await page.goto(url);
  await page.waitForSelector(ready, { timeout: 120000 });
  const first = await page.evaluate(() => window.__firstScreen);
  const count = await page.evaluate(() => document.querySelectorAll('#grid .tile:not([hidden]), .bench-tile').length);
  // The first of each mark: the first state read of the page.
  const marks = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType('mark').reverse().map((m) => [m.name, m.startTime])));
  await page.waitForTimeout(300);
  const scroll = await page.evaluate(scrollBy, [flingPx, 0]);
  await page.waitForTimeout(300);
  const steady = await page.evaluate(scrollBy, [steadyPx, steadyFrames]);
  await context.close();
  return { first, count, scroll, steady, marks };
}

let failed = false;
try {
  await prog.ready();
  const t = Date.now();
  const st = await prog.get('/api/state');
  const stateMs = Date.now() - t;
  if (st.status !== 200 || !st.json || !Array.isArray(st.json.items)) throw new Error(`state: ${st.status} ${st.text.slice(0, 200)}`);
  const ours = await measure(prog.url, '#grid .tile:not([hidden]) img');
  const plain = await measure(`${prog.url}bench-plain.html`, '.bench-tile img');
  const frames = (f) => `${f.frames} frames, longest ${f.max.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, median ${f.p50.toFixed(1)} ms, ${f.over50} over 50 ms`;
  const line = (name, r) => {
    console.log(`${name}: first screen of thumbnails ${r.first.ms.toFixed(0)} ms after navigation (${r.first.shown} thumbnails on screen, ${r.count} tile elements)`);
    if (r.marks['bd-state-came']) {
      console.log(`  state asked at ${r.marks['bd-state-asked'].toFixed(0)} ms, came at ${r.marks['bd-state-came'].toFixed(0)} ms, grid drawn at ${r.marks['bd-state-shown'].toFixed(0)} ms`);
    }
    console.log(`  fling to the end (${flingPx} px a frame): ${frames(r.scroll)}`);
    console.log(`  steady scroll (${steadyPx} px a frame, ${steadyFrames} frames): ${frames(r.steady)}`);
  };
  console.log(`library: ${st.json.items.length} photos; /api/state asked directly answered in ${stateMs} ms`);
  line('grid', ours);
  line('plain <img loading=lazy> grid', plain);
  const longest = Math.max(ours.scroll.max, ours.steady.max);
  console.log(`ratio plain/grid: first screen ${(plain.first.ms / ours.first.ms).toFixed(2)}, longest frame ${(Math.max(plain.scroll.max, plain.steady.max) / longest).toFixed(2)}`);
  console.log(longest <= 50 ? 'target met: no frame of the grid over 50 ms' : `target missed: the grid's longest frame took ${longest.toFixed(1)} ms`);
} catch (err) {
  failed = true;
  console.error(err.stack || err);
  console.error(prog.log);
} finally {
  await browser.close().catch(() => {});
  await prog.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
