// Selection sync in the settings screen, in headless Chromium against the
// real program: two folders opened with "Keep copies in other folders in
// line" show the opening's report (the move it made), and the settings
// screen shows it again later.
//
//   node tests/web/sync.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('sync.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-sync-');
const a = path.join(home, 'Pictures', 'A');
const b = path.join(home, 'Pictures', 'B');
copyDemo(a);
copyDemo(b);
// The first photo was culled in A already: into Good, rated 3.
const first = fs.readdirSync(a).filter((f) => f.toLowerCase().endsWith('.jpg')).sort()[0];
const stem = first.replace(/\.[^.]+$/, '');
const ext = first.slice(stem.length);
fs.mkdirSync(path.join(a, 'Good'));
fs.renameSync(path.join(a, first), path.join(a, 'Good', `${stem}__3${ext}`));
const moved = `B/${first} → B/Good/${stem}__3${ext}`;

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser'], home);
const browser = await launch(parts);
let failed = false;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const p = await openApp(context, prog, pageErrors, { ready: '#settings #add-folder' });

  await step('opening two folders with the choice shows the moves of the sync', async () => {
    assert.equal(await p.isChecked('#sync-selections'), false);
    assert.equal(await p.isHidden('#sync-report'), true, 'no report before an opening');
    for (const f of [a, b]) {
      await p.fill('#add-folder', f);
      await p.press('#add-folder', 'Enter');
    }
    await p.check('#sync-selections');
    await p.click('#open-folders');
    await p.waitForSelector('#sync-report .sync-moved li');
    assert.deepEqual(await p.locator('#sync-report .sync-moved li').allTextContents(), [moved]);
    assert.equal(await p.locator('#sync-report .sync-conflicts, #sync-report .sync-skipped').count(), 0);
    assert.match(await p.textContent('#sync-report .sync-moved h5'), /Moved \(1\)/);
    await p.screenshot({ path: path.join(outDir, 'web-sync-report.png') });
    assert.ok(fs.existsSync(path.join(b, 'Good', `${stem}__3${ext}`)), 'the copy in B moved');
    assert.ok(!fs.existsSync(path.join(b, first)));
    const state = (await prog.get('/api/state')).json;
    assert.deepEqual(state.sync, { moved: [moved] });
    assert.equal(state.opts.syncSelections, true);
  });

  await step('the library opened behind the report, and the settings show it again later', async () => {
    await p.keyboard.press('Escape');
    await p.waitForSelector('#settings', { state: 'detached' });
    await p.waitForFunction(() => document.querySelectorAll('#grid .tile:not([hidden])').length > 0);
    await p.keyboard.press(',');
    await p.waitForSelector('#settings #sync-report .sync-moved li');
    assert.deepEqual(await p.locator('#sync-report .sync-moved li').allTextContents(), [moved]);
    assert.equal(await p.isChecked('#sync-selections'), true, 'the choice shows the library\'s option');
  });

  await step('an opening that syncs nothing closes the settings as before', async () => {
    await p.uncheck('#sync-selections');
    await p.click('#open-folders');
    await p.waitForSelector('#settings', { state: 'detached' });
    assert.deepEqual((await prog.get('/api/state')).json.sync, {});
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog });
} finally {
  await cleanUp(browser, prog, home);
}
if (failed) process.exit(1);
console.log(`${steps.passed} checks passed`);
