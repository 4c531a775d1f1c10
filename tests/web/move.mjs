// Moving photos in headless Chromium against the real program: the command
// bar's move with --bydate sends the selection into date folders next to
// the library and the grid reloads; the Move dialog takes its destination
// from the folder browser.
//
//   node tests/web/move.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('move.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-move-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const stems = fs.readdirSync(lib).filter((f) => f.endsWith('.jpg')).sort().slice(0, 3).map((f) => f.replace(/\.jpg$/, ''));
const sorted = path.join(home, 'Pictures', 'sorted');
const picked = path.join(home, 'picked');
fs.mkdirSync(picked);

// Every file below folder, relative, sorted.
const below = (folder) => fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }).filter((f) => fs.statSync(path.join(folder, f)).isFile()).sort() : [];

const steps = new Steps();
const { step } = steps;
const pageErrors = [];
const prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
const browser = await launch(parts);
let failed = false;
let a;
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The refused organise option's 400 is the one expected console error.
  a = await openApp(context, prog, pageErrors, { consoleError: (t) => !/status of 400/.test(t) });
  const tile = (stem) => `#grid .tile:not([hidden])[data-stem="${stem}"]`;
  const select = async (list) => {
    await a.keyboard.press('Escape');
    for (const s of list) await a.click(`${tile(s)} .pic`, { modifiers: ['Control'] });
  };

  await step('help on the command bar lists move, mv and rename', async () => {
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'help');
    await a.press('#cmd-input', 'Enter');
    const text = await a.textContent('#cmd-out');
    for (const w of ['move FOLDER', 'mv FOLDER', 'rename FOLDER', '--bydate N']) assert.ok(text.includes(w), text);
    await a.keyboard.press('Escape');
  });

  await step('move sorted --bydate 300 moves two photos into a date folder; the grid reloads', async () => {
    await select(stems.slice(0, 2));
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'move sorted --bydate 300');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#cmd-out .move-message');
    const msg = await a.textContent('#cmd-out .move-message');
    assert.equal(msg, `Moved 2 photo(s) to ${sorted}`);
    assert.equal(await a.$('#cmd-out .move-message.exif-error'), null);
    for (const s of stems.slice(0, 2)) await a.waitForSelector(tile(s), { state: 'detached' });
    const files = below(sorted);
    for (const s of stems.slice(0, 2)) {
      const f = files.find((x) => path.basename(x) === `${s}.jpg`);
      assert.ok(f && path.dirname(f) !== '.', files.join(' '));
      assert.ok(!fs.existsSync(path.join(lib, `${s}.jpg`)), s);
    }
    await a.keyboard.press('Escape');
  });

  await step('a failing move shows its message as a failure', async () => {
    await select([stems[2]]);
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'mv sorted --bydate nope');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#cmd-out .move-message.exif-error');
    assert.ok(fs.existsSync(path.join(lib, `${stems[2]}.jpg`)));
    await a.keyboard.press('Escape');
  });

  await step('the Move dialog takes its folder from the folder browser', async () => {
    await select([stems[2]]);
    await a.keyboard.press(':');
    await a.fill('#cmd-input', 'move');
    await a.press('#cmd-input', 'Enter');
    await a.waitForSelector('#move-dialog');
    await a.click('#move-browse');
    await a.waitForSelector('#browser');
    await a.fill('#browser input.path', picked);
    await a.press('#browser input.path', 'Enter');
    await a.waitForFunction((p) => document.querySelector('#browser input.path').value === p, picked);
    await a.click('#browser .choose');
    await a.waitForSelector('#browser', { state: 'detached' });
    assert.equal(await a.inputValue('#move-dest'), picked);
    await a.click('#move-go');
    await a.waitForSelector('#move-out .move-message');
    assert.equal(await a.textContent('#move-out .move-message'), `Moved 1 photo(s) to ${picked}`);
    await a.waitForSelector(tile(stems[2]), { state: 'detached' });
    assert.ok(below(picked).includes(`${stems[2]}.jpg`), below(picked).join(' '));
    await a.keyboard.press('Escape');
    await a.waitForSelector('#move-dialog', { state: 'detached' });
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  failed = true;
  await showFailure(e, { prog, page: a, shot: path.join(outDir, 'move-failed.png'), tail: 3000, errors: pageErrors });
} finally {
  await cleanUp(browser, prog, home);
}
console.log(`${steps.passed} steps passed`);
process.exit(failed ? 1 : 0);
