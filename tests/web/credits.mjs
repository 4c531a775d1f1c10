// Settings ▸ Credits in headless Chromium against the real program: with
// nothing saved, exports carry "Copyright" and this year; the credits are
// saved into credits.json and shown again after a reload; a failed save shows
// the program's sentence; and a run's -photographer is shown as in force,
// marked as the command line's, while the saved name stays in its field.
//
//   node tests/web/credits.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, Steps, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('credits.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-credits-');
const lib = path.join(home, 'Pictures', 'Trip');
copyDemo(lib);
const creditsFile = path.join(home, '.config', 'Brindlex', 'credits.json');
const year = String(new Date().getFullYear());

const steps = new Steps();
const { step } = steps;

const pageErrors = [];
const browser = await launch(parts);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
let prog = null;

async function run(extra = []) {
  prog = new Program(binary, ['-keep-running', '-no-browser', ...extra, lib], home);
  await prog.ready();
  return openApp(context, prog, pageErrors);
}

async function openCredits(p) {
  await p.click('#settings-btn');
  await p.waitForSelector('#settings .set-credits #credit-save:not([disabled])');
}

const text = (p, sel) => p.textContent(`#settings .set-credits ${sel}`);

async function saveAnd(p) {
  const saved = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/credits' && r.request().method() === 'POST');
  await p.click('#credit-save');
  return saved;
}

let failed = false;
try {
  await step('with nothing saved, exports carry "Copyright" and this year', async () => {
    const p = await run();
    await openCredits(p);
    assert.equal((await text(p, '.eff-copyright')).trim(), `Copyright ${year}`);
    assert.match(await text(p, ''), /\{year\} become the year/);
    assert.equal(await p.locator('#settings .set-credits .cmdline').count(), 0);
    assert.equal(await p.inputValue('#credit-copyright'), '');
    assert.equal(fs.existsSync(creditsFile), false);
    await p.close();
  });

  await step('saved credits are in credits.json and shown again after a reload', async () => {
    const p = await context.newPage();
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await p.goto(prog.url);
    await p.waitForSelector('#grid .tile:not([hidden])');
    await openCredits(p);
    await p.fill('#credit-copyright', '© $YEAR Lee Studio');
    await p.fill('#credit-photographer', '  Ann Lee  ');
    await p.fill('#credit-email', 'ann@example.com');
    await p.fill('#credit-url', 'https://ann.example');
    await p.check('#credit-nolocation');
    const res = await saveAnd(p);
    assert.equal(res.status(), 200);
    await p.waitForFunction(() => document.querySelector('#credit-photographer').value === 'Ann Lee');
    assert.deepEqual(JSON.parse(fs.readFileSync(creditsFile, 'utf8')), {
      copyright: '© $YEAR Lee Studio', photographer: 'Ann Lee', email: 'ann@example.com', url: 'https://ann.example', noLocation: true,
    });
    await p.reload();
    await p.waitForSelector('#grid .tile:not([hidden])');
    await openCredits(p);
    assert.equal(await p.inputValue('#credit-copyright'), '© $YEAR Lee Studio');
    assert.equal(await p.inputValue('#credit-photographer'), 'Ann Lee');
    assert.equal(await p.inputValue('#credit-email'), 'ann@example.com');
    assert.equal(await p.inputValue('#credit-url'), 'https://ann.example');
    assert.equal(await p.isChecked('#credit-nolocation'), true);
    assert.equal((await text(p, '.eff-copyright')).trim(), `© ${year} Lee Studio`);
    assert.equal((await text(p, '.eff-location')).trim(), 'left out');
    assert.equal(await p.locator('#settings .set-credits .cmdline').count(), 0);
    await p.locator('#settings .set-credits').screenshot({ path: path.join(outDir, 'web-credits.png') });

    // A save that can't be written shows the program's sentence.
    fs.rmSync(creditsFile);
    fs.mkdirSync(path.join(creditsFile, 'in-the-way'), { recursive: true });
    await p.fill('#credit-url', 'https://other.example');
    const bad = await saveAnd(p);
    assert.equal(bad.status(), 500);
    const sentence = (await bad.json()).error;
    assert.ok(sentence);
    await p.waitForFunction(() => document.querySelector('#settings .set-credits .error').textContent !== '');
    assert.equal(await text(p, '.error'), sentence);
    fs.rmSync(creditsFile, { recursive: true });
    const again = await saveAnd(p);
    assert.equal(again.status(), 200);
    await p.waitForFunction(() => document.querySelector('#settings .set-credits .error').textContent === '');
    await p.close();
    await prog.stop();
    prog = null;
  });

  await step('a run\'s -photographer is in force and marked, the saved name kept', async () => {
    const p = await run(['-photographer', 'Run Person', '-copyright', 'Run {year}']);
    await openCredits(p);
    assert.equal(await p.inputValue('#credit-photographer'), 'Ann Lee');
    assert.equal(await p.inputValue('#credit-url'), 'https://other.example');
    assert.match(await text(p, '.eff-photographer'), /^Run Person \(command line, this run\)$/);
    assert.match(await text(p, '.eff-copyright'), new RegExp(`^Run ${year} \\(command line, this run\\)$`));
    assert.equal(await p.locator('#settings .set-credits .eff-email .cmdline').count(), 0);
    await p.close();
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
