// A folder whose rules file asks for immutable mode, in headless Chromium
// against the real program: the warning shows when the folder is opened and
// culling copies, leaving the folder as it was.
//
//   node tests/web/rules.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, scriptArgs, openApp, showFailure, cleanUp } from './lib.mjs';

const { binary, outDir } = scriptArgs('rules.mjs');
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-rules-');
const trip = path.join(home, 'Pictures', 'Trip');
const lib = path.join(trip, 'Day 1');
const out = path.join(home, 'Culled');
copyDemo(lib);
const rules = path.join(trip, '.immutable');
fs.writeFileSync(rules, '#! brindlex: immutable-mode\n');
const listing = () => fs.readdirSync(lib).sort().map((f) => [f, fs.statSync(path.join(lib, f)).mtimeMs]);
const before = JSON.stringify(listing());

let failed = false;
const browser = await launch(parts);
const prog = new Program(binary, ['-keep-running', '-no-browser', '-output', out, lib], home);
try {
  await prog.ready();
  const pageErrors = [];
  const p = await openApp(await browser.newContext({ viewport: { width: 1280, height: 900 } }), prog, pageErrors);
  const note = p.locator('.note.warn .msg', { hasText: 'asks for Immutable mode' });
  await note.waitFor();
  assert.equal(await note.textContent(), `${rules} asks for Immutable mode: photos are copied, never moved`);
  await p.screenshot({ path: path.join(outDir, 'web-rules.png') });
  const first = await p.evaluate(() => document.querySelector('#grid .tile:not([hidden])')?.dataset?.stem || '');
  const st = await prog.get('api/state');
  assert.equal(st.json.opts.immutable, true);
  const stem = first || st.json.items[0].stem;
  const r = await prog.get('api/action', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ folder: '', stem, root: 0, action: 'good' }),
  });
  assert.equal(r.status, 200, r.text);
  assert.ok(fs.readdirSync(path.join(out, 'Good')).length > 0);
  assert.equal(JSON.stringify(listing()), before);
  assert.deepEqual(pageErrors, []);
  console.log('ok   the directive warns and the folder stays as it was');
} catch (e) {
  failed = true;
  await showFailure(e, { prog });
} finally {
  await cleanUp(browser, prog, home);
}
if (failed) process.exit(1);
