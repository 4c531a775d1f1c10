// Settings ▸ Transfers in headless Chromium against the real program: the
// "compare in full" checkbox says what it costs, is stored in transfer.json
// when ticked, and shows ticked again after a reload and after a restart;
// unticked, the file holds {}.
//
//   node tests/web/transfer.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('transfer.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-transfer-');
const lib = path.join(home, 'Pictures', 'Trip');
copyDemo(lib);
const settingsFile = path.join(home, '.config', 'Brindlex', 'transfer.json');

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const badResponses = [];
const browser = await launch(parts);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
let prog = null;

async function run() {
  prog = new Program(binary, ['-keep-running', '-no-browser', lib], home);
  await prog.ready();
  return openApp(context, prog, pageErrors, {
    watch: (p) => p.on('response', (r) => { if (r.status() >= 400) badResponses.push(`${r.status()} ${r.url()}`); }),
  });
}

// Settings open with the checkbox drawn from the program's answer.
async function boxState(p) {
  await p.click('#settings-btn');
  await p.waitForSelector('#settings .set-transfer #verify-all:not([disabled])');
  return p.isChecked('#verify-all');
}

async function toggle(p, want) {
  const saved = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/transfer' && r.request().method() === 'POST');
  await p.click('#verify-all');
  const res = await saved;
  assert.equal(res.status(), 200);
  assert.deepEqual(await res.json(), want ? { verifyAll: true } : {});
  await p.waitForSelector('#settings .set-transfer #verify-all:not([disabled])');
  assert.equal(await p.isChecked('#verify-all'), want);
}

let failed = false;
try {
  await step('the checkbox starts off and says what it costs', async () => {
    const p = await run();
    assert.equal(await boxState(p), false);
    const text = await p.textContent('#settings .set-transfer');
    assert.match(text, /read back whole/);
    assert.match(text, /cloud volumes only get the sampled check/);
    assert.equal(fs.existsSync(settingsFile), false);
    await p.close();
  });

  await step('ticked, it is written and survives a reload', async () => {
    let p = await context.newPage();
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await p.goto(prog.url);
    await p.waitForSelector('#grid .tile:not([hidden])');
    assert.equal(await boxState(p), false);
    await toggle(p, true);
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), '{\n "verifyAll": true\n}');
    await p.locator('#settings .set-transfer').screenshot({ path: path.join(outDir, 'web-transfer.png') });
    await p.reload();
    await p.waitForSelector('#grid .tile:not([hidden])');
    assert.equal(await boxState(p), true);
    await p.close();
    await prog.stop();
    prog = null;
  });

  await step('it is still ticked after a restart; unticked, the file holds {}', async () => {
    const p = await run();
    assert.equal(await boxState(p), true);
    await toggle(p, false);
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), '{}');
    await p.reload();
    await p.waitForSelector('#grid .tile:not([hidden])');
    assert.equal(await boxState(p), false);
    await p.close();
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
