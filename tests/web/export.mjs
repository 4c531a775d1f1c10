// Exporting in headless Chromium against the real program: the Export dialog
// sends three selected photos with a gallery into a folder, the progress panel
// shows the job's progress and report and lists the photo that failed; opened
// with copy it writes the zip archive chosen in it; the command bar's copy
// does the same with its options.
//
//   node tests/web/export.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp, sleep } from './lib.mjs';

const { binary, outDir } = scriptArgs('export.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-export-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const stems = fs.readdirSync(lib).filter((f) => f.endsWith('.jpg')).sort().slice(0, 3).map((f) => f.replace(/\.jpg$/, ''));
const hooks = process.env.BRINDLEX_HOOKS_BUILD === '1';
// In a test-hooks build the third photo's worker fails.
const failing = stems[2];

const below = (folder) => fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }).filter((f) => fs.statSync(path.join(folder, f)).isFile()).sort() : [];

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, { BRINDLEX_TEST_EXPORT_THROW: failing });
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  a = await openApp(context, prog, pageErrors);
  // The tab's notice stream opens again once it knows its session; a job's
  // notices sent in between would not reach it.
  const tabLines = () => prog.log.match(/Browser tab (connected|disconnected)/g) || [];
  for (let i = 0; i < 60 && !(tabLines().length >= 3 && tabLines().at(-1).endsWith(' connected')); i++) await sleep(50);
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  const select = async (list) => {
    // Escape clears the selection once nothing else is open.
    await a.keyboard.press('Escape');
    await a.keyboard.press('Escape');
    for (const s of list) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
  };
  // Every text the progress panel shows, in order.
  const watchJob = () => a.evaluate(() => {
    window.jobTexts = [];
    const seen = () => {
      const m = document.querySelector('#job .job-msg');
      if (m && m.textContent !== window.jobTexts.at(-1)) window.jobTexts.push(m.textContent);
    };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const finished = async () => {
    await a.waitForSelector('#job.finished', { timeout: 60000 });
    return a.evaluate(() => ({
      texts: window.jobTexts,
      cls: document.querySelector('#job').className,
      msg: document.querySelector('#job .job-msg').textContent,
      errors: [...document.querySelectorAll('#job .job-errors li')].map((l) => l.textContent),
    }));
  };

  await step('help on the command bar lists copy and zip', async () => {
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'help');
    await a.press('#cmd-input', 'Enter');
    const text = await a.textContent('#cmd-out');
    for (const w of ['copy FOLDER', 'zip FILE', '--resizecrop WxH', '--sync', '--gallery', '--maxw N']) assert.ok(text.includes(w), text);
    await a.keyboard.press('Escape');
  });

  await step('the Export dialog exports three photos with a gallery; the failing one is listed', async () => {
    const dest = path.join(home, 'Out', 'Dialog');
    await select(stems);
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'copy');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#export-dialog');
    assert.equal(await a.textContent('#export-dialog h2'), 'Export 3 photo(s)');
    await a.waitForSelector('#export-verify:not([disabled])');
    await a.fill('#export-dest', dest);
    await a.check('#export-gallery');
    await watchJob();
    await a.click('#export-go');
    await a.waitForSelector('#export-out .export-message');
    assert.equal(await a.textContent('#export-out .export-message'), `Exporting 3 photo(s) to ${dest}`);
    const job = await finished();
    assert.ok(job.texts.some((t) => /^copy \d\/3\u2026$/.test(t)), job.texts.join(' | '));
    assert.match(job.msg, new RegExp(`Saved 3 photo\\(s\\) to ${dest.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} in .* \\(open index\\.html to view\\)$`));
    const files = below(dest);
    assert.ok(files.includes('index.html'), files.join(' '));
    for (const s of stems.slice(0, 2)) assert.ok(files.includes(`${s}.jpg`), files.join(' '));
    if (hooks) {
      assert.ok(job.cls.includes('partial'), job.cls);
      assert.match(job.msg, /^Finished with 1 problem\(s\): /);
      assert.deepEqual(job.errors, [`${failing}: test: worker failed`]);
      assert.ok(!files.includes(`${failing}.jpg`), files.join(' '));
    } else {
      assert.ok(job.cls.includes('ok'), job.cls);
    }
    await a.screenshot({ path: path.join(outDir, 'export-dialog.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#export-dialog', { state: 'detached' });
  });

  await step('the Export dialog opened with copy writes the zip archive chosen in it, at its largest width', async () => {
    const dest = path.join(home, 'Out', 'Switched');
    const two = stems.slice(0, 2);
    await select(two);
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'copy');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#export-dialog');
    await a.waitForSelector('#export-verify:not([disabled])');
    assert.ok(await a.isChecked('#export-op-copy'));
    await a.check('#export-op-zip');
    await a.fill('#export-dest', dest);
    await a.fill('#export-maxw', '120');
    await watchJob();
    await a.evaluate(() => { const j = document.querySelector('#job'); if (j) j.classList.remove('finished'); });
    await a.click('#export-go');
    const job = await finished();
    assert.ok(job.cls.includes('ok'), JSON.stringify(job));
    assert.ok(job.msg.startsWith(`Saved 2 photo(s) to ${dest}.zip in `), job.msg);
    assert.ok(!fs.existsSync(dest), 'a folder was written instead of the archive');
    const zip = `${dest}.zip`;
    execFileSync('unzip', ['-tqq', zip]);
    const names = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(names, two.map((s) => `${s}_resized.jpg`).sort());
    for (const n of names) {
      const [w] = execFileSync('sh', ['-c', 'unzip -p "$1" "$2" | identify -format "%w %h" -', 'sh', zip, n], { encoding: 'utf8' }).split(' ').map(Number);
      assert.equal(w, 120, n);
    }
    await a.keyboard.press('Escape');
    await a.waitForSelector('#export-dialog', { state: 'detached' });
  });

  await step('the copy command exports with its options', async () => {
    const dest = path.join(home, 'Out', 'Command');
    await select(stems.slice(0, 2));
    await a.keyboard.press(':');
    await watchJob();
    await a.fill('#cmd-input', `copy "${dest}" --jpeg --maxw 200 --gallery --byyear`);
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#cmd-out .export-message');
    assert.equal(await a.textContent('#cmd-out .export-message'), `Exporting 2 photo(s) to ${dest}`);
    const job = await finished();
    assert.ok(job.cls.includes('ok'), JSON.stringify(job));
    assert.deepEqual(job.errors, []);
    const files = below(dest);
    for (const s of stems.slice(0, 2)) assert.ok(files.some((f) => /^\d{4}\//.test(f) && f.endsWith(`${s}_resized.jpg`)), files.join(' '));
    assert.ok(files.includes('index.html'), files.join(' '));
    // A refused option is the command's failure, shown as one.
    await a.fill('#cmd-input', `copy "${dest}" --maxw wide`);
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#cmd-out .export-message.exif-error');
    await a.keyboard.press('Escape');
  });
  await step('the zip command makes an archive and its report shows the counts of each save', async () => {
    const dest = path.join(home, 'Out', 'Packed');
    await select(stems.slice(0, 2));
    await a.keyboard.press(':');
    for (const want of [': 2 added', ': 2 already there']) {
      await watchJob();
      await a.evaluate(() => { const j = document.querySelector('#job'); if (j) j.classList.remove('finished'); });
      await a.fill('#cmd-input', `zip "${dest}"`);
      await a.press('#cmd-input', 'Enter');
      const job = await finished();
      assert.ok(job.cls.includes('ok'), JSON.stringify(job));
      assert.ok(job.msg.startsWith(`Saved 2 photo(s) to ${dest}.zip in `) && job.msg.includes(want), job.msg);
    }
    execFileSync('unzip', ['-tqq', `${dest}.zip`]);
    const names = execFileSync('zipinfo', ['-1', `${dest}.zip`], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(names, stems.slice(0, 2).map((s) => `${s}.jpg`).sort());
    await a.keyboard.press('Escape');
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'export-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
