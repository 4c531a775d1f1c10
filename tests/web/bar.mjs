// The top bar, the command bar and the keys in headless Chromium against the
// real program: choosing photos by click and Ctrl+click, the Export button
// and key, Cancel of a running export, commands that open their dialogs,
// the ? overlay's list of commands, a refused tag request, and undo after a
// move.
//
//   node tests/web/bar.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('bar.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-bar-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const hold = path.join(home, 'hold-export');
const hooks = process.env.BRINDLEX_HOOKS_BUILD === '1';

// Every file below folder, relative, sorted.
const below = (folder) => (fs.existsSync(folder)
  ? fs.readdirSync(folder, { recursive: true }).filter((f) => fs.statSync(path.join(folder, f)).isFile()).sort() : []);

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
// The refusals the steps ask for (409 of an undo, 400s) are expected console errors.
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home, { BRINDLEX_TEST_EXPORT_HOLD: hold });
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  a = await openApp(context, prog, pageErrors, { consoleError: (t) => !/status of (409|400)/.test(t) });
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  const stemsOnScreen = () => a.evaluate(() => [...document.querySelectorAll('#grid .tile:not([hidden])')]
    .sort((x, y) => x.dataset.i - y.dataset.i).map((t) => t.dataset.stem));
  const selectedStems = () => a.evaluate(() => [...document.querySelectorAll('#grid .tile.selected:not([hidden])')].map((t) => t.dataset.stem).sort());
  const notes = () => a.evaluate(() => [...document.querySelectorAll('#notices .note .msg')].map((n) => n.textContent));
  const closeAll = async () => {
    for (let i = 0; i < 4 && (await a.$('.modal, #cmd-bar, #tag-bar')); i++) await a.keyboard.press('Escape');
    await a.waitForSelector('.modal, #cmd-bar, #tag-bar', { state: 'detached' });
    await a.keyboard.press('Escape');
  };
  const order = await stemsOnScreen();

  await step('thirty long tags refused for a too long name: one message, and no undo step', async () => {
    await a.click(`${tile(order[0])} .pic`);
    await a.keyboard.press('t');
    const tags = Array.from({ length: 30 }, (_, i) => `a rather long tag ${i + 1}`).join(', ');
    await a.fill('#tag-input', tags);
    await a.press('#tag-input', 'Enter');
    await a.waitForSelector('#tag-error:not(:empty)');
    assert.match(await a.textContent('#tag-error'), /too long/i);
    assert.deepEqual(await notes(), [], 'the refusal is the one thing said');
    assert.deepEqual(fs.readdirSync(lib).filter((f) => f.includes('rather')), []);
    await a.keyboard.press('Escape');
    await a.waitForSelector('#tag-bar', { state: 'detached' });
    await a.keyboard.press('Control+z');
    await a.waitForFunction(() => [...document.querySelectorAll('#notices .note')].some((n) => n.textContent.includes('Nothing to undo')));
    assert.ok(!(await notes()).some((n) => n.includes('rather long')), 'nothing was said to be added');
  });

  await step('a click and three Ctrl+clicks choose four photos, the clicked one first', async () => {
    await closeAll();
    await a.click(`${tile(order[1])} .pic`);
    for (const s of order.slice(2, 5)) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
    assert.deepEqual(await selectedStems(), order.slice(1, 5).sort());
    assert.equal(await a.textContent('#status .sel'), '4 selected');
    // A Ctrl+click on a chosen photo takes it out again.
    await a.click(`${tile(order[4])} .pic`, { modifiers: ['Control'] });
    assert.deepEqual(await selectedStems(), order.slice(1, 4).sort());
    // A plain click starts over from that photo.
    await a.click(`${tile(order[6])} .pic`);
    assert.deepEqual(await selectedStems(), []);
    await a.click(`${tile(order[7])} .pic`, { modifiers: ['Control'] });
    assert.deepEqual(await selectedStems(), order.slice(6, 8).sort());
    // Once Escape has cleared the choice, a Ctrl+click chooses that photo alone.
    await a.keyboard.press('Escape');
    await a.click(`${tile(order[8])} .pic`, { modifiers: ['Control'] });
    assert.deepEqual(await selectedStems(), [order[8]]);
  });

  await step('the ? overlay lists every command of the bar and the Export key', async () => {
    await closeAll();
    await a.keyboard.press('?');
    await a.waitForSelector('#help');
    const rows = await a.$$eval('#help .help-row', (els) => els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]));
    const colon = rows.find(([k]) => k === ':');
    for (const c of ['history', 'move', 'mv', 'rename', 'copy', 'zip', 'help']) assert.match(colon[1], new RegExp(`\\b${c}\\b`), c);
    assert.ok(rows.some(([k, d]) => k === 'Ctrl Shift E' && /export/i.test(d)), 'the Export key is listed');
    await a.screenshot({ path: path.join(outDir, 'web-bar-help.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#help', { state: 'detached' });
  });

  // Each command opens its dialog clean: the Enter that ran it submits nothing.
  for (const [cmd, dialog, out] of [['copy', '#export-dialog', '#export-out'], ['zip', '#export-dialog', '#export-out'], ['move', '#move-dialog', '#move-out']]) {
    await step(`:${cmd} and Enter open the dialog, which waits without an error`, async () => {
      await closeAll();
      await a.click(`${tile(order[2])} .pic`);
      await a.keyboard.press(':');
      await a.fill('#cmd-input', cmd);
      await a.press('#cmd-input', 'Enter');
      await a.waitForSelector(dialog);
      await a.waitForSelector('#cmd-bar', { state: 'detached' });
      // The export dialog's first answer (the transfer setting) has come: anything said by then is in.
      if (dialog === '#export-dialog') await a.waitForSelector('#export-verify:not([disabled])');
      assert.equal((await a.textContent(out)).trim(), '', `${out} stays empty`);
      if (cmd === 'zip') assert.equal(await a.isChecked('#export-op-zip'), true);
    });
  }

  await step('the Export button and Ctrl+Shift+E open the Export dialog for the selection', async () => {
    await closeAll();
    await a.click(`${tile(order[0])} .pic`);
    for (const s of order.slice(1, 3)) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
    await a.click('#export-btn');
    await a.waitForSelector('#export-dialog');
    assert.equal(await a.textContent('#export-dialog h2'), 'Export 3 photo(s)');
    assert.match(await a.textContent('#export-as-note'), /RAW file and its sidecar.*camera\u2019s JPEG/);
    await a.keyboard.press('Escape');
    await a.waitForSelector('#export-dialog', { state: 'detached' });
    await a.keyboard.press('Control+Shift+E');
    await a.waitForSelector('#export-dialog');
    assert.equal(await a.textContent('#export-dialog h2'), 'Export 3 photo(s)');
    await a.screenshot({ path: path.join(outDir, 'web-bar-export.png') });
  });

  if (hooks) {
    await step('Cancel in the progress panel stops a running export: the finished photo stays whole, nothing partial is left', async () => {
      const dest = path.join(home, 'out');
      const earlier = path.join(dest, 'earlier.txt');
      fs.mkdirSync(dest, { recursive: true });
      fs.writeFileSync(earlier, 'was here before\n');
      // Every photo after the first waits while the file is there.
      fs.writeFileSync(hold, '');
      await a.fill('#export-dest', dest);
      await a.click('#export-go');
      await a.waitForSelector('#job.running #job-cancel:not([hidden])');
      await a.waitForFunction(() => /^copy 1\/3/.test(document.querySelector('#job .job-msg').textContent));
      await a.click('#job-cancel');
      await a.waitForSelector('#job-cancel:has-text("Cancelling")');
      fs.rmSync(hold);
      await a.waitForSelector('#job.finished');
      const msg = await a.textContent('#job .job-msg');
      assert.match(msg, /^Cancelled after 1 of 3 photo\(s\): saved 1 photo\(s\) to /);
      assert.equal(await a.isHidden('#job-cancel'), true);
      const files = below(dest);
      assert.deepEqual(files.filter((f) => f.includes('.brindlex-part-')), [], 'no temporaries');
      assert.deepEqual(files.filter((f) => f.endsWith('.jpg')), [`${order[0]}.jpg`], 'the finished photo only');
      assert.deepEqual(fs.readFileSync(path.join(dest, `${order[0]}.jpg`)), fs.readFileSync(path.join(lib, `${order[0]}.jpg`)));
      assert.ok(fs.existsSync(earlier), 'what was there before stays');
      const manifest = JSON.parse(fs.readFileSync(path.join(dest, '.brindlex', 'export.json'), 'utf8'));
      assert.ok(manifest.files[`${order[0]}.jpg`], 'the manifest knows the finished photo');
      assert.equal(Object.keys(manifest.files).filter((f) => f.endsWith('.jpg')).length, 1);
      // Nothing runs any more: a second cancel is refused.
      const again = await a.evaluate(() => fetch('/api/exports', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"cmd":"cancel"}' }).then((r) => r.status));
      assert.equal(again, 409);
      await a.screenshot({ path: path.join(outDir, 'web-bar-export-cancelled.png') });
    });
  } else {
    console.log('not checked: the cancel of a running export needs a test-hooks build');
  }

  await step('Ctrl+Z after a move says where the photos are and takes nothing back; the next one undoes the rating', async () => {
    await closeAll();
    await a.click(`${tile(order[8])} .pic`);
    await a.keyboard.press('3');
    await a.waitForSelector(`#grid .tile:not([hidden])[data-stem="${order[8]}__3"]`);
    await a.click(`${tile(order[9])} .pic`);
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'move moved');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector(tile(order[9]), { state: 'detached' });
    await closeAll();
    const moved = path.join(path.dirname(lib), 'moved');
    assert.ok(fs.existsSync(path.join(moved, `${order[9]}.jpg`)));
    await a.keyboard.press('Control+z');
    await a.waitForFunction((dir) => [...document.querySelectorAll('#notices .note .msg')].some((n) => n.textContent === `a move cannot be undone: the photos are in ${dir}`), moved);
    assert.ok(fs.existsSync(path.join(moved, `${order[9]}.jpg`)), 'the move stands');
    assert.ok(fs.existsSync(path.join(lib, `${order[8]}__3.jpg`)), 'the rating before it stands');
    await a.keyboard.press('Control+z');
    await a.waitForSelector(tile(order[8]));
    assert.ok(fs.existsSync(path.join(lib, `${order[8]}.jpg`)), 'the rating is undone');
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'web-bar-failure.png'), errors: pageErrors });
} finally {
  fs.rmSync(hold, { force: true });
  await cleanUp(browser, prog, home);
}
process.exit(failed ? 1 : 0);
