// The Export dialog's several-outputs mode in headless Chromium against the
// real program: the preset editor saves a new preset (and shows the
// program's refusal of a clashing name), one run makes a zip, an A4 PDF,
// that preset's pictures and a built-in video of three selected photos, the
// progress panel moves through the run and ends with the outputs, the dialog
// shows the run going on and, reopened afterwards, the last run (a partial
// failure listing each problem). The files are checked with unzip, qpdf,
// pdfinfo, identify and ffprobe.
//
//   node tests/web/export_multi.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, sleep } from './lib.mjs';

const { binary, outDir } = scriptArgs('export_multi.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-export-multi-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const stems = fs.readdirSync(lib).filter((f) => f.endsWith('.jpg')).sort().slice(0, 3).map((f) => f.replace(/\.jpg$/, ''));
const hooks = process.env.BRINDLEX_HOOKS_BUILD === '1';
// In a test-hooks build the per-photo loop waits while this file exists.
const hold = path.join(home, 'hold');
const defaultDest = path.join(home, 'Pictures', 'Brindlex Exports');
const run = path.join(defaultDest, 'Trip');
const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const tool = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, { BRINDLEX_TEST_MULTI_HOLD: hold });
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  a = await openApp(context, prog, pageErrors);
  // The tab's notice stream opens again once it knows its session; a job's
  // notices sent in between would not reach it.
  const tabLines = () => prog.log.match(/Browser tab (connected|disconnected)/g) || [];
  for (let i = 0; i < 60 && !(tabLines().length >= 3 && tabLines().at(-1).endsWith(' connected')); i++) await sleep(50);
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  await a.keyboard.press('Escape');
  await a.keyboard.press('Escape');
  for (const s of stems) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });

  const openMulti = async () => {
    // The command bar stays open under the dialog.
    if (!(await a.$('#cmd-input'))) await a.keyboard.press(':');
    await a.fill('#cmd-input', 'copy');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#export-dialog');
    await a.check('#export-mode-multi');
    await a.waitForSelector('#export-multi-form[data-ready]:not([hidden])');
  };
  const closeDialog = async () => {
    await a.keyboard.press('Escape');
    await a.waitForSelector('#export-dialog', { state: 'detached' });
  };
  const jobMsg = () => a.evaluate(() => (document.querySelector('#job .job-msg') || {}).textContent || '');

  await step('the several-outputs mode shows the program\'s options', async () => {
    await openMulti();
    assert.equal(await a.textContent('#export-dialog h2'), 'Export 3 photo(s)');
    assert.equal(await a.inputValue('#export-multi-dest'), defaultDest);
    assert.ok(await a.isHidden('#export-dest'));
    const res = await a.$$eval('#export-multi-video-res option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.ok(res.some(([v, t]) => v === '1920x1080' && t.includes('Full HD') && t.includes('YouTube')), JSON.stringify(res));
    assert.equal(await a.inputValue('#export-multi-video-res'), '1920x1080');
    const native = await a.$eval('#export-multi-video-encoder option[value="native"]', (o) => [o.disabled, o.textContent]);
    assert.deepEqual(native, [true, 'System encoder: not available']);
    const pages = await a.$$eval('#export-multi-pdf-page option', (os) => os.map((o) => o.value));
    assert.ok(pages.includes('a4') && pages.includes('image'), pages.join(' '));
    const fills = await a.$$eval('#export-multi-video-fill option', (os) => os.map((o) => o.value));
    assert.ok(fills.includes('blur') && fills.includes('color'), fills.join(' '));
    assert.ok((await a.$$('#export-multi-presets input[type="checkbox"]')).length > 0);
    // Nothing has run yet.
    assert.equal(await a.textContent('#export-multi-status'), '');
  });

  await step('the preset editor saves the whole list and shows what the program refuses', async () => {
    await a.click('#export-multi-edit-presets');
    await a.waitForSelector('#export-presets-editor:not([hidden]) tr.preset-row');
    const before = (await a.$$('#export-presets-editor tr.preset-row')).length;
    const first = await a.inputValue('#export-presets-editor tr.preset-row [data-k="name"]');
    await a.click('#export-presets-add');
    const row = '#export-presets-editor tr.preset-row:last-child';
    // A name equal to another but for case is refused with the program's sentence.
    await a.fill(`${row} [data-k="name"]`, first.toUpperCase());
    await a.click('#export-presets-save');
    await a.waitForSelector('#export-presets-msg .exif-error');
    const refusal = await a.textContent('#export-presets-msg .exif-error');
    assert.ok(refusal.length > 0 && refusal !== 'Failed to fetch', refusal);
    assert.equal((await a.$$('#export-presets-editor tr.preset-row')).length, before + 1);
    await a.fill(`${row} [data-k="name"]`, 'Web 300');
    await a.fill(`${row} [data-k="w"]`, '300');
    await a.fill(`${row} [data-k="h"]`, '300');
    await a.selectOption(`${row} [data-k="mode"]`, 'fit');
    await a.screenshot({ path: path.join(outDir, 'export-multi-presets.png') });
    // Enter in the editor saves; it starts no run.
    await a.press(`${row} [data-k="h"]`, 'Enter');
    await a.waitForSelector('#export-presets-msg .export-message:not(.exif-error)');
    assert.equal(await a.textContent('#export-presets-msg'), `Saved ${before + 1} preset(s).`);
    const names = await a.$$eval('#export-multi-presets input', (is) => is.map((i) => i.value));
    assert.equal(names.length, before + 1);
    assert.ok(names.includes('Web 300'), names.join(' | '));
    const saved = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Brindlex', 'export-presets.json'), 'utf8'));
    assert.ok(saved.some((p) => p.name === 'Web 300' && p.w === 300 && p.h === 300), JSON.stringify(saved));
    assert.equal(await a.textContent('#export-out'), '');
    assert.ok(!fs.existsSync(defaultDest));
  });

  await step('one run makes a zip, the preset\'s pictures and a built-in video; the progress panel follows it', async () => {
    if (hooks) fs.writeFileSync(hold, '');
    await a.fill('#export-multi-title', 'Trip');
    await a.check('#export-multi-zip');
    await a.check('#export-multi-pdf');
    await a.selectOption('#export-multi-pdf-page', 'a4');
    await a.selectOption('#export-multi-pdf-orient', 'portrait');
    await a.check('#export-multi-pdf-captions');
    await a.check('#export-multi-presets input[value="Web 300"]');
    await a.check('#export-multi-video');
    await a.selectOption('#export-multi-video-res', '1280x720');
    await a.fill('#export-multi-video-dwell', '1000');
    await a.selectOption('#export-multi-video-encoder', 'builtin');
    await a.evaluate(() => {
      window.jobTexts = [];
      const seen = () => {
        const m = document.querySelector('#job .job-msg');
        if (m && m.textContent !== window.jobTexts.at(-1)) window.jobTexts.push(m.textContent);
      };
      new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await a.click('#export-go');
    await a.waitForSelector('#export-out .export-message');
    assert.equal(await a.textContent('#export-out .export-message'), `Exporting 3 photo(s) to ${run}`);
    if (hooks) {
      // Held in the first photo: the panel shows the zip done and the photo going.
      await a.waitForFunction(() => /^export 1\/3: .*\u2026$/.test((document.querySelector('#job .job-msg') || {}).textContent || ''), null, { timeout: 30000 });
      assert.equal(await jobMsg(), `export 1/3: ${stems[0]}\u2026`);
      assert.ok(await a.$eval('#job', (j) => j.className.includes('running')));
      // The dialog opened again while the run goes says so.
      await closeDialog();
      await openMulti();
      await a.waitForFunction(() => document.querySelector('#export-multi-status').textContent.includes('running'));
      assert.equal(await a.textContent('#export-multi-status'), 'An export is running; its progress shows below.');
      await a.screenshot({ path: path.join(outDir, 'export-multi-running.png') });
      fs.rmSync(hold);
    }
    await a.waitForSelector('#job.finished', { timeout: 120000 });
    const job = await a.evaluate(() => ({
      texts: window.jobTexts,
      cls: document.querySelector('#job').className,
      msg: document.querySelector('#job .job-msg').textContent,
      errors: [...document.querySelectorAll('#job .job-errors li')].map((l) => l.textContent),
    }));
    assert.ok(job.cls.includes('ok'), JSON.stringify(job));
    assert.deepEqual(job.errors, []);
    assert.match(job.msg, new RegExp(`^Exported 3 photo\\(s\\) to ${esc(run)} in \\d+\\.\\d s: Trip\\.zip, Trip\\.pdf, Trip\\.mp4 \\(built-in .+\\), Web 300/$`));
    const moved = job.texts.filter((t) => /^(zip \d\/3|export \d\/3: .*|encoding the video)\u2026$/.test(t));
    if (hooks) {
      assert.ok(moved.some((t) => t.startsWith('zip ')), job.texts.join(' | '));
      for (const [i, s] of stems.entries()) assert.ok(moved.includes(`export ${i + 1}/3: ${s}\u2026`), job.texts.join(' | '));
      assert.ok(moved.includes('encoding the video\u2026'), job.texts.join(' | '));
    } else {
      assert.ok(moved.length > 0 || job.texts.length > 1, job.texts.join(' | '));
    }
    await a.screenshot({ path: path.join(outDir, 'export-multi-finished.png') });
  });

  await step('the run\'s folder holds every output', async () => {
    assert.deepEqual(fs.readdirSync(run).sort(), ['Trip.mp4', 'Trip.pdf', 'Trip.zip', 'Web 300']);
    // The dialog's PDF options reached the program: three A4 portrait pages.
    execFileSync('qpdf', ['--check', path.join(run, 'Trip.pdf')]);
    const info = tool('pdfinfo', [path.join(run, 'Trip.pdf')]);
    assert.match(info, /^Pages:\s+3$/m);
    assert.match(info, /^Page size:\s+595 x 842 pts \(A4\)$/m);
    execFileSync('unzip', ['-tqq', path.join(run, 'Trip.zip')]);
    const names = tool('zipinfo', ['-1', path.join(run, 'Trip.zip')]).split('\n').sort();
    assert.deepEqual(names, stems.map((s) => `${s}.jpg`).sort());
    const pics = fs.readdirSync(path.join(run, 'Web 300')).sort();
    assert.deepEqual(pics, stems.map((s) => `${s}.jpg`).sort());
    for (const p of pics) {
      const [w, h] = tool('identify', ['-format', '%w %h', path.join(run, 'Web 300', p)]).split(' ').map(Number);
      assert.ok(Math.max(w, h) === 300 && Math.min(w, h) > 0, `${p}: ${w}×${h}`);
    }
    const probe = tool('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
      'stream=codec_name,width,height,nb_read_frames', '-of', 'csv=p=0', path.join(run, 'Trip.mp4')]);
    assert.equal(probe, 'hevc,1280,720,3');
  });

  await step('the dialog opened again shows the last run', async () => {
    const msg = await jobMsg();
    await closeDialog();
    await openMulti();
    await a.waitForSelector('#export-multi-status .export-last');
    assert.equal(await a.textContent('#export-multi-status .export-last'), `Last run: ${msg}`);
    assert.equal(await a.$$eval('#export-multi-status li', (l) => l.length), 0);
    await closeDialog();
  });

  await step('a refused start is shown in the dialog and starts nothing', async () => {
    await openMulti();
    for (const [set, want] of [
      [async () => {}, 'choose at least one output'],
      [async () => { await a.check('#export-multi-zip'); await a.fill('#export-multi-dest', 'Exports'); }, 'the export folder needs a full path'],
    ]) {
      await set();
      await a.click('#export-go');
      await a.waitForSelector('#export-out .export-message');
      assert.equal(await a.textContent('#export-out .export-message.exif-error'), want);
    }
    assert.deepEqual(fs.readdirSync(defaultDest), ['Trip']);
    await closeDialog();
  });

  await step('a run with problems reads as a partial failure listing each, and so does the last run', async () => {
    await openMulti();
    await a.fill('#export-multi-title', 'Trip');
    await a.check('#export-multi-pdf');
    // Margins wider than the page leave no room for any picture.
    await a.fill('#export-multi-pdf-margin', '5');
    await a.evaluate(() => { const j = document.querySelector('#job'); if (j) j.classList.remove('finished'); });
    await a.click('#export-go');
    await a.waitForSelector('#export-out .export-message');
    assert.equal(await a.textContent('#export-out .export-message'), `Exporting 3 photo(s) to ${run} (2)`);
    await a.waitForSelector('#job.finished', { timeout: 60000 });
    const cls = await a.$eval('#job', (j) => j.className);
    const msg = await jobMsg();
    const errors = await a.$$eval('#job .job-errors li', (l) => l.map((x) => x.textContent));
    assert.ok(cls.includes('partial'), cls);
    for (const s of stems) assert.ok(errors.includes(`${s} (PDF): the margins leave no room on a letter page`), errors.join(' | '));
    assert.match(msg, new RegExp(`^Finished with ${errors.length} problem\\(s\\): Exported 3 photo\\(s\\) to ${esc(run)} \\(2\\) in `));
    await closeDialog();
    await openMulti();
    await a.waitForSelector('#export-multi-status .export-last.partial');
    assert.equal(await a.textContent('#export-multi-status .export-last'), `Last run: ${msg}`);
    assert.deepEqual(await a.$$eval('#export-multi-status li', (l) => l.map((x) => x.textContent)), errors);
    await a.screenshot({ path: path.join(outDir, 'export-multi-last.png') });
    await closeDialog();
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'export-multi-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  if (fs.existsSync(hold)) fs.rmSync(hold);
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
