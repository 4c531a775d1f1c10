// End to end in headless Chromium against the real program: sign in with the
// code, open the demo library from the settings screen, cull five photos by
// keyboard, undo one, act on a selection, and watch a second tab follow every
// change without reloading. Screenshots of the grid and the loupe are kept.
//
//   node tests/web/e2e.mjs BINARY [OUTDIR]
//
// Exits 77 (skipped) without Chromium or playwright-core. A section whose
// route is not built yet (501) is reported as not checked yet, except in a
// test-hooks build (BRINDLEX_HOOKS_BUILD=1, as CI's), where it fails.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserParts, launch, tempDir, copyDemo, Program, sleep, startXvfb } from './lib.mjs';

const binary = process.argv[2];
const outDir = path.resolve(process.argv[3] || '.');
if (!binary) {
  console.error('usage: node e2e.mjs BINARY [OUTDIR]');
  process.exit(2);
}
const parts = await browserParts();
fs.mkdirSync(outDir, { recursive: true });

const home = tempDir('brindlex-web-');
const lib = path.join(home, 'Pictures', 'Demo');
copyDemo(lib);
const exists = (...p) => fs.existsSync(path.join(lib, ...p));
const out = path.join(home, 'Out');

let passed = 0;
const waiting = [];
async function step(name, fn) {
  const t = Date.now();
  await fn();
  passed++;
  console.log(`ok   ${name} (${Date.now() - t} ms)`);
}
const strict = process.env.BRINDLEX_HOOKS_BUILD === '1';
function waitFor(route, what) {
  if (strict) throw new Error(`${route} answers 501 in a test-hooks build, so ${what} went unchecked`);
  waiting.push(`${what}: waits for ${route}`);
  console.log(`wait ${what}: ${route} answers 501 in this build`);
}

// -off faces forces one switch off for the run, so its row shows as such.
let prog = new Program(binary, ['-keep-running', '-no-browser', '-off', 'faces'], home);
const browser = await launch(parts);
let failed = false;
let a = null;
const logs = [];
try {
  await prog.ready();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  a = await context.newPage();
  const pageErrors = [];
  a.on('pageerror', (e) => pageErrors.push(e.message));
  // Every call the page makes itself names the tab; pictures and the stream carry the session in the query.
  const unnamed = [];
  a.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/') && !['/api/events', '/api/bye'].includes(u.pathname) && !r.headers()['x-bd-client']) unnamed.push(u.pathname);
    if ((u.pathname.startsWith('/img/') || u.pathname === '/api/events') && a.__ss && u.searchParams.get('ss') !== a.__ss) unnamed.push(`${u.pathname} without ss`);
  });

  await step('the interface asks for the code and refuses a wrong one with its own sentence', async () => {
    await a.goto(prog.url);
    await a.waitForSelector('#signin-code');
    const wrong = prog.code === '11111' ? '22222' : '11111';
    await a.fill('#signin-code', wrong);
    await a.click('#signin button[type=submit]');
    await a.waitForFunction(() => document.querySelector('.signin-error')?.textContent === 'wrong code');
    await a.fill('#signin-code', prog.code);
    await a.click('#signin button[type=submit]');
    await a.waitForSelector('#signin', { state: 'detached' });
  });

  const stateBuilt = (await prog.get('/api/state')).status !== 501;

  await step('with no folders open the settings screen (or the way to it) is shown', async () => {
    // The state reply opens the settings; without the state route the page
    // shows the program's sentence and the way to them.
    await a.waitForSelector('#settings, #nothing:not([hidden]) button');
    if (!(await a.$('#settings'))) {
      assert.match(await a.textContent('#nothing .why'), /\S/);
      await a.click('#nothing button');
    }
    await a.waitForSelector('#settings');
  });

  if (stateBuilt) {
    await step('closed, the settings stay closed when the state is read again (as after a reconnect)', async () => {
      await a.keyboard.press('Escape');
      await a.waitForSelector('#settings', { state: 'detached' });
      await a.evaluate(async () => (await import('/js/main.js')).loadState());
      assert.equal(await a.$('#settings'), null);
      await a.waitForSelector('#nothing:not([hidden]) button');
      await a.click('#nothing button');
      await a.waitForSelector('#settings');
    });
  }

  await step('the capability switches show forced-off and not-built rows as such', async () => {
    await a.waitForSelector('#sw-cloud');
    assert.equal(await a.locator('.switch').count(), 13);
    assert.equal(await a.isDisabled('#sw-faces'), true);
    assert.match(await a.textContent('.switch[data-id=faces]'), /off for this run \(--off\)/);
    assert.equal(await a.isDisabled('#sw-cloud'), false);
    assert.match(await a.textContent('.switch[data-id=cloud]'), /not built yet/);
    assert.match(await a.textContent('.switch[data-id=mounts]'), /applies when Brindlex starts/);
    await a.waitForSelector('#cpu-pct');
  });

  await step('the demo library is opened through the folder browser', async () => {
    await a.click('#browse-input');
    await a.waitForSelector('#browser .dirs li');
    // Walk from the home folder into Pictures, then Demo, as a user clicks.
    await a.click('#browser .dirs li[data-path$="/Pictures"]');
    await a.click('#browser .dirs li[data-path$="/Demo"]');
    await a.waitForFunction(() => /12 photos here/.test(document.querySelector('#browser .photos')?.textContent || ''));
    await a.screenshot({ path: path.join(outDir, 'web-browser.png') });
    await a.click('#browser .choose');
    await a.waitForSelector('#browser', { state: 'detached' });
    assert.match(await a.textContent('.folder-list'), /Demo/);
    await a.click('#open-folders');
    await a.waitForSelector('#settings', { state: 'detached' });
    const sessions = (await prog.get('/api/sessions')).json.sessions;
    assert.equal(sessions.length, 1);
    assert.deepEqual(sessions[0].opts.inputs, [lib]);
    const ss = await a.evaluate(() => sessionStorage.getItem('bd.ss'));
    assert.equal(ss, sessions[0].id, 'the tab adopts the session of the reply');
    a.__ss = ss;
    const recents = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Brindlex', 'recents.json'), 'utf8'));
    assert.deepEqual(recents[0].inputs, [lib]);
  });

  const built = {
    state: stateBuilt,
    action: (await prog.get('/api/action', { method: 'POST', body: '{}' })).status !== 501,
    undo: (await prog.get('/api/undo', { method: 'POST', body: '{}' })).status !== 501,
    img: (await prog.get('/img/DSC_0101.jpg?s=thumb')).status !== 501,
    exif: (await prog.get('/api/exif?f=DSC_0101.jpg')).status !== 501,
  };

  if (!built.state) {
    waitFor('/api/state', 'the grid, culling, undo, the second tab and the loupe');
    await a.screenshot({ path: path.join(outDir, 'web-grid.png') });
  } else {
    let b;
    await step('the grid shows the twelve photos with their pile counts', async () => {
      await a.waitForFunction(() => document.querySelectorAll('#grid .tile:not([hidden])').length === 12);
      assert.equal(await a.getAttribute('.pile[data-pile=""]', 'data-count'), '12');
      if (built.img) {
        await a.waitForFunction(() => [...document.querySelectorAll('#grid .tile:not([hidden]) img')].every((i) => i.complete && i.naturalWidth > 0));
      } else {
        waitFor('/img/', 'thumbnails');
      }
    });

    await step('a second tab of the same library shows the same photos', async () => {
      b = await context.newPage();
      b.on('pageerror', (e) => pageErrors.push(e.message));
      await b.goto(prog.url);
      await b.waitForFunction(() => document.querySelectorAll('#grid .tile:not([hidden])').length === 12);
      await b.evaluate(() => { window.__sameDocument = true; });
    });

    const counts = async (page) => page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('.pile')].map((t) => [t.dataset.pile || 'root', Number(t.dataset.count)])));
    const waitCounts = async (page, want) => {
      try {
        await page.waitForFunction((w) => Object.entries(w).every(([k, v]) =>
          Number(document.querySelector(`.pile[data-pile="${k === 'root' ? '' : k}"]`)?.dataset.count) === v), want, { timeout: 5000 });
      } catch {
        assert.deepEqual(await counts(page), { ...(await counts(page)), ...want });
      }
    };

    if (!built.action) {
      waitFor('/api/action', 'culling by keyboard and the second tab following it');
    } else {
      await step('five photos culled by keyboard land in their piles on disk', async () => {
        // The tab in front is the one the user works in (a tab behind gets no frames).
        await a.bringToFront();
        await a.click('#grid .tile:not([hidden])[data-i="0"]');
        await a.keyboard.press('g'); // DSC_0101 → Good
        await waitCounts(a, { root: 11, Good: 1 });
        await a.keyboard.press('d'); // DSC_0102 → Delete
        await waitCounts(a, { root: 10, Delete: 1 });
        await a.keyboard.press('b'); // DSC_0103 → the middle pile
        await waitCounts(a, { root: 9, Bad: 1 });
        await a.keyboard.press('3'); // DSC_0104 rated 3, stays
        await a.waitForSelector('#grid .tile:not([hidden])[data-stem="DSC_0104__3"]');
        await a.keyboard.press('ArrowRight');
        await a.keyboard.press('u'); // DSC_0105 → Public
        await waitCounts(a, { root: 8, Public: 1 });
        assert.ok(exists('Good', 'DSC_0101.jpg'));
        assert.ok(exists('Delete', 'DSC_0102.jpg'));
        assert.ok(exists('OK', 'DSC_0103.jpg'));
        assert.ok(exists('DSC_0104__3.jpg') && !exists('DSC_0104.jpg'));
        assert.ok(exists('Public', 'DSC_0105.jpg'));
        const stars = '#grid .tile:not([hidden])[data-stem="DSC_0104__3"] .stars';
        assert.equal(await a.locator(`${stars} svg[data-icon=star]`).count(), 3);
        assert.equal(await a.getAttribute(stars, 'aria-label'), '3 stars');
        assert.equal(await a.textContent('#grid .tile:not([hidden])[data-stem="DSC_0104__3"] .name'), 'DSC_0104');
      });

      await step('the second tab saw every decision without reloading', async () => {
        await waitCounts(b, { root: 8, Good: 1, Bad: 1, Delete: 1, Public: 1 });
        await b.waitForSelector('#grid .tile:not([hidden])[data-stem="DSC_0104__3"]');
        // The counts and the photos come in separate steps (a notice that
        // cannot be placed reads the state again), so the tiles are waited for.
        await b.waitForFunction(() => document.querySelectorAll('#grid .tile:not([hidden])').length === 8, null, { timeout: 8000 })
          .catch(async () => assert.equal(await b.locator('#grid .tile:not([hidden])').count(), 8));
        assert.equal(await b.evaluate(() => window.__sameDocument), true);
      });

      if (!built.undo) {
        waitFor('/api/undo', 'undo');
      } else {
        await step('undo takes back the last decision in both tabs', async () => {
          await a.keyboard.press('Control+z');
          await waitCounts(a, { root: 9, Public: 0 });
          assert.ok(exists('DSC_0105.jpg') && !exists('Public', 'DSC_0105.jpg'));
          await waitCounts(b, { root: 9, Public: 0 });
          await b.waitForSelector('#grid .tile:not([hidden])[data-stem="DSC_0105"]');
          assert.equal(await b.evaluate(() => window.__sameDocument), true);
        });
      }

      await step('two selected photos are decided at once', async () => {
        await a.click('#grid .tile:not([hidden])[data-stem="DSC_0106"]');
        await a.keyboard.press('Shift+ArrowRight');
        assert.equal(await a.locator('#grid .tile.selected:not([hidden])').count(), 2);
        const before = await counts(a);
        await a.keyboard.press('d');
        await waitCounts(a, { Delete: 3, root: before.root - 2 });
        assert.ok(exists('Delete', 'DSC_0106.jpg') && exists('Delete', 'DSC_0107.jpg'));
        await waitCounts(b, { Delete: 3 });
        assert.equal(await b.evaluate(() => window.__sameDocument), true);
      });
    }

    if (built.action) {
      await step('a tab opened with ?user= gives votes instead of ratings', async () => {
        const c = await context.newPage();
        c.on('pageerror', (e) => pageErrors.push(e.message));
        await c.goto(`${prog.url}?user=ann`);
        await c.click('#grid .tile:not([hidden])[data-stem="DSC_0104__3"]');
        await c.keyboard.press('2');
        await c.waitForSelector('#grid .tile:not([hidden])[data-stem="DSC_0104__3__ann2"] .vote');
        assert.equal(await c.textContent('#grid .tile:not([hidden])[data-stem="DSC_0104__3__ann2"] .vote'), 'ann 2');
        assert.ok(exists('DSC_0104__3__ann2.jpg'));
        await a.waitForSelector('#grid .tile:not([hidden])[data-stem="DSC_0104__3__ann2"]');
        await c.close();
        await a.bringToFront();
      });
    }

    await a.click('#grid .tile:not([hidden])[data-i="0"]');
    await a.screenshot({ path: path.join(outDir, 'web-grid.png') });

    await step('the loupe shows the photo, steps with the arrows and shows its capture facts', async () => {
      await a.keyboard.press('Enter');
      await a.waitForSelector('#loupe:not([hidden])');
      assert.match(await a.textContent('.lp-count'), /^1 of \d+$/);
      if (built.img) await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return i.complete && i.naturalWidth > 0 && /s=preview/.test(i.src); });
      await a.keyboard.press('ArrowRight');
      await a.waitForFunction(() => /^2 of /.test(document.querySelector('.lp-count').textContent));
      await a.keyboard.press('i');
      await a.waitForSelector('.exif:not([hidden])');
      if (built.exif) {
        await a.waitForFunction(() => /File/.test(document.querySelector('.exif dl')?.textContent || ''));
      } else {
        waitFor('/api/exif', 'the capture-facts rows');
        await a.waitForSelector('.exif-error');
      }
      await a.keyboard.press('f');
      assert.equal(await a.evaluate(() => localStorage.getItem('bd.af')), '0');
      await a.keyboard.press('f');
      if (built.img) await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return i.complete && i.naturalWidth > 0; });
      await a.screenshot({ path: path.join(outDir, 'web-loupe.png') });
      await a.keyboard.press('Escape');
      await a.waitForSelector('#grid:not([hidden])');
    });
  }

  if (built.state) {
    await step('with view sync on, the other tab shows the same photo', async () => {
      const b = context.pages()[1];
      await a.click('#sync-btn');
      await b.waitForSelector('#sync-btn.on');
      await a.keyboard.press('End');
      await a.keyboard.press('Enter');
      const name = await a.textContent('.lp-name');
      await b.waitForSelector('#loupe:not([hidden])');
      await b.waitForFunction((n) => document.querySelector('.lp-name')?.textContent === n, name);
      await a.keyboard.press('Escape');
      await b.waitForSelector('#grid:not([hidden])');
      await a.click('#sync-btn');
      await b.waitForSelector('#sync-btn:not(.on)');
    });
  }

  await step('? lists the keys and the formats', async () => {
    await a.keyboard.press('?');
    await a.waitForSelector('#help');
    assert.match(await a.textContent('#help .help-keys'), /Good/);
    await a.waitForSelector('#help table.formats');
    assert.match(await a.textContent('#help .help-formats'), /JPEG/);
    await a.screenshot({ path: path.join(outDir, 'web-help.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#help', { state: 'detached' });
  });

  await step('the middle pile can be renamed in the settings', async () => {
    await a.keyboard.press(',');
    await a.waitForSelector('#settings input[name=middle][value=Bad]');
    await a.check('#settings input[name=middle][value=Bad]');
    await a.waitForFunction(() => document.querySelector('.pile[data-pile="Bad"]')?.textContent.startsWith('Bad'));
    const saved = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Brindlex', 'app-settings.json'), 'utf8'));
    assert.equal(saved.middlePile, 'Bad');
    await a.screenshot({ path: path.join(outDir, 'web-settings.png') });
    await a.keyboard.press('Escape');
    await a.waitForSelector('#settings', { state: 'detached' });
  });

  await step('an immutable library with an output culls by copying, and undo takes the copy back', async () => {
    const snap = () => {
      const out = [];
      const walk = (d) => {
        for (const e of fs.readdirSync(d, { withFileTypes: true })) {
          const p = path.join(d, e.name);
          // The ordinary library of the same folder, still open in its own
          // session, keeps its file index (and so its folder) up to date.
          if (e.name === 'index.json' || e.name === '.brindlex') continue;
          const st = fs.lstatSync(p);
          out.push(`${p} ${st.mode} ${st.size} ${st.mtimeMs} ${e.isFile() ? fs.readFileSync(p).toString('base64').length : ''}`);
          if (e.isDirectory()) walk(p);
        }
      };
      walk(lib);
      return out.sort().join('\n');
    };
    const before = snap();
    await a.keyboard.press(',');
    await a.waitForSelector('#settings #output-folder');
    await a.fill('#output-folder', out);
    await a.check('#immutable');
    await a.click('#open-folders');
    await a.waitForSelector('#settings', { state: 'detached' });
    await a.waitForFunction(() => document.querySelectorAll('#grid .tile:not([hidden])').length > 0);
    a.__ss = await a.evaluate(() => sessionStorage.getItem('bd.ss'));
    const stem = await a.evaluate(async () => (await import('/js/store.js')).store.current().stem);
    const copies = () => (fs.existsSync(path.join(out, 'Good')) ? fs.readdirSync(path.join(out, 'Good')).filter((n) => n.startsWith(stem)) : []);
    await a.keyboard.press('g');
    for (let i = 0; i < 100 && copies().length === 0; i++) await sleep(50);
    assert.ok(copies().length > 0, 'the photo was copied into the output');
    await a.keyboard.press('Control+z');
    for (let i = 0; i < 100 && copies().length > 0; i++) await sleep(50);
    assert.deepEqual(copies(), [], 'undo removed the copy');
    assert.equal(snap(), before, 'the input folder never changed');
  });

  await step('the Delete pile is erased from its screen after a confirmation', async () => {
    await a.keyboard.press('d');
    const inDelete = () => (fs.existsSync(path.join(out, 'Delete')) ? fs.readdirSync(path.join(out, 'Delete')).filter((n) => !n.startsWith('.')) : []);
    for (let i = 0; i < 100 && inDelete().length === 0; i++) await sleep(50);
    const erased = inDelete();
    assert.equal(erased.length, 1);
    await a.keyboard.press('e');
    await a.waitForSelector('#erase .erase-dirs');
    assert.match(await a.textContent('#erase .erase-dirs'), /Delete/);
    await a.click('#erase-ask');
    await a.click('#erase-yes');
    await a.waitForSelector('#erase .erase-done');
    assert.deepEqual(inDelete(), [], 'the files are gone from the disk');
    assert.ok(fs.existsSync(path.join(lib, erased[0])), 'the original stays');
    await a.keyboard.press('Escape');
    await a.waitForSelector('#erase', { state: 'detached' });
  });

  await step('history ann in the command bar lists her changes oldest first', async () => {
    const items = await a.evaluate(async () => (await import('/js/store.js')).store.view.slice(0, 2).map((i) => i.stem));
    for (const [i, stem] of items.entries()) {
      await a.evaluate(async ([s, r]) => (await import('/js/api.js')).api('/api/action', { body: { folder: '', stem: s, root: 0, action: 'rate', rating: r, user: 'ann' } }), [stem, i + 2]);
    }
    await a.keyboard.press(':');
    await a.waitForSelector('#cmd-input');
    await a.fill('#cmd-input', 'history ann');
    await a.press('#cmd-input', 'Enter');
    // Her votes in the ordinary library of the same folder come first.
    await a.waitForFunction(() => document.querySelectorAll('#cmd-out .cmd-line').length >= 2);
    const lines = await a.$$eval('#cmd-out .cmd-line', (els) => els.map((e) => e.textContent));
    for (const l of lines) assert.match(l, / ann /);
    assert.match(lines.at(-2), new RegExp(`ann .*rate\\s+${items[0]}`));
    assert.match(lines.at(-1), new RegExp(`ann .*rate\\s+${items[1]}`));
    await a.keyboard.press('Escape');
    await a.waitForSelector('#cmd-bar', { state: 'detached' });
  });

  if (built.state && built.img) {
    await step('a VP9 clip plays and S keeps its frame as a photo; an HEVC clip shows its first frame and a note', async () => {
      const clips = path.join(home, 'Clips');
      fs.mkdirSync(clips, { recursive: true });
      const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=3', ...args]);
      ff('-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '300k', path.join(clips, 'vp9.mp4'));
      ff('-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', path.join(clips, 'hevc.mp4'));
      a.__ss = await a.evaluate(async (dir) => {
        const { api, setSession, session } = await import('/js/api.js');
        const reply = await api('/api/open', { body: { inputs: [dir] } });
        if (reply && reply.session) setSession(reply.session);
        await (await import('/js/main.js')).loadState();
        return session();
      }, clips);
      const open = (stem) => a.evaluate(async (s) => {
        const { store } = await import('/js/store.js');
        store.setCursor(store.view.findIndex((it) => it.stem === s));
        store.setMode('loupe');
      }, stem);
      // Polled from here: a page function that returns a promise would count as true at once.
      const until = async (what, fn, arg) => {
        for (let i = 0; i < 300; i++) {
          if (await a.evaluate(fn, arg)) return;
          await sleep(50);
        }
        throw new Error(`timed out waiting for ${what}`);
      };
      await until('the two clips', async () => (await import('/js/store.js')).store.view.length === 2);
      // The clip is turned and cut first: its frame must come out the same way.
      await a.evaluate(async () => {
        const { api } = await import('/js/api.js');
        await api('/api/edit', { body: { root: 0, folder: '', stem: 'vp9', rot: 90, crop: [0.1, 0.2, 0.5, 0.5] } });
        await (await import('/js/main.js')).loadState();
      });
      await open('vp9');
      await a.waitForSelector('video.lp-video');
      await a.evaluate(() => { const v = document.querySelector('video.lp-video'); v.muted = true; return v.play(); });
      await a.waitForFunction(() => { const v = document.querySelector('video.lp-video'); return v && v.currentTime > 0.5 && v.readyState >= 2; });
      await a.evaluate(() => document.querySelector('video.lp-video').pause());
      const t = await a.evaluate(() => document.querySelector('video.lp-video').currentTime);
      await a.keyboard.press('s');
      await until('the frame in the listing', async () => (await import('/js/store.js')).store.items.some((it) => /^vp9_00m0\ds\d{3}$/.test(it.stem)));
      await until('the frame turned and cut as its clip', async () => {
        const it = (await import('/js/store.js')).store.items.find((x) => /^vp9_/.test(x.stem));
        return it && it.rot === 90 && JSON.stringify(it.crop) === '[0.1,0.2,0.5,0.5]';
      });
      const saved = fs.readdirSync(clips).filter((n) => /^vp9_.*\.jpg$/.test(n));
      assert.equal(saved.length, 1, `one frame beside the clip: ${saved}`);
      const ms = Math.floor(1000 * t + 0.5);
      assert.equal(saved[0], `vp9_00m${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}s${String(ms % 1000).padStart(3, '0')}.jpg`);
      const facts = JSON.parse(execFileSync('exiftool', ['-j', '-n', '-ImageWidth', '-ImageHeight', '-ImageDescription', path.join(clips, saved[0])]))[0];
      assert.equal(facts.ImageWidth, 320, 'drawn at the video\'s full size');
      assert.equal(facts.ImageHeight, 240);
      assert.match(facts.ImageDescription, /^Frame at 0:0\d\.\d{3} of vp9\.mp4$/);
      await a.screenshot({ path: path.join(outDir, 'web-video.png') });

      await open('hevc');
      await a.waitForSelector('.lp-video-note');
      assert.match(await a.textContent('.lp-video-note'), /cannot play this video/);
      await a.waitForFunction(() => { const i = document.querySelector('.lp-img'); return !i.hidden && i.complete && i.naturalWidth === 320 && /hevc\.mp4\?s=preview/.test(i.src); });
      assert.equal(await a.$('video.lp-video'), null, 'no player for a clip the browser cannot decode');
      await a.screenshot({ path: path.join(outDir, 'web-video-hevc.png') });
      await a.keyboard.press('Escape');
      await a.waitForSelector('#grid:not([hidden])');
      assert.equal(await a.$('.lp-video-note'), null);
      await a.keyboard.press('?');
      await a.waitForSelector('#help');
      assert.match(await a.textContent('#help .help-keys'), /save the video frame on screen as a photo/);
      await a.keyboard.press('Escape');
      await a.waitForSelector('#help', { state: 'detached' });
    });
  }

  await step('a lost program shows a notice, and the tab picks up when it is back', async () => {
    const port = new URL(prog.url).port;
    const code = prog.code;
    a.__ss = '';
    await prog.stop();
    logs.push(prog.log);
    await a.waitForSelector('.banner.error', { timeout: 25000 });
    assert.match(await a.textContent('.banner.error'), /Lost contact with Brindlex/);
    prog = new Program(binary, ['-keep-running', '-no-browser', '-port', port, '-code', code, lib], home);
    await prog.ready();
    // A restarted program has forgotten the login: the tab asks for the code again.
    await a.waitForSelector('#signin-code', { timeout: 20000 });
    await a.fill('#signin-code', code);
    await a.click('#signin button[type=submit]');
    await a.waitForSelector('.banner.error', { state: 'detached', timeout: 10000 });
  });

  await step('under an X server the settings show the shortcuts active, pop-out reaches the app browser, and screenshots are saved from the page', async () => {
    const x = await startXvfb();
    if (!x) {
      console.log('skip the desktop step: Xvfb is not installed');
      return;
    }
    // A settings folder of its own (the main program still runs), and a
    // stand-in app browser first on its PATH that records its arguments.
    const deskHome = tempDir('brindlex-desk-');
    const bin = path.join(deskHome, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    const rec = path.join(bin, 'chromium.args');
    fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\nprintf '%s\\n' "$@" > ${rec}.tmp && mv ${rec}.tmp ${rec}\n`, { mode: 0o755 });
    const desk = new Program(binary, ['-keep-running', '-no-browser'], deskHome, { DISPLAY: x.display, PATH: `${bin}:${process.env.PATH}` });
    try {
      await desk.ready();
      const ctx = await browser.newContext({ viewport: { width: 900, height: 700 } });
      const p = await ctx.newPage();
      const errs = [];
      p.on('pageerror', (e) => errs.push(e.message));
      await p.goto(`${desk.url}?code=${desk.code}`);
      globalThis.__deskPage = p;
      // With no folders open the page opens the settings itself, once.
      await p.waitForSelector('#settings .set-capture:not([hidden]) .hk-state');
      // Start-up registers the shortcuts in the background: reopen until they show.
      for (let i = 0; i < 40 && !(await p.textContent('#settings .set-capture')).includes('Ctrl+Alt+G: active'); i++) {
        await sleep(250);
        await p.keyboard.press('Escape');
        await p.waitForSelector('#settings', { state: 'detached' });
        await p.click('#settings-btn');
        await p.waitForSelector('#settings .set-capture:not([hidden]) .hk-state');
      }
      const text = await p.textContent('#settings .set-capture');
      assert.match(text, /Ctrl\+Alt\+G: active/);
      assert.match(text, /Ctrl\+Alt\+C: active · Ctrl\+Alt\+Shift\+C: active/);
      await (await p.$('#settings .set-capture')).screenshot({ path: path.join(outDir, 'web-capture-settings.png') });
      await p.keyboard.press('Escape');
      await p.waitForSelector('#settings', { state: 'detached' });
      await p.click('#popout-btn');
      for (let i = 0; i < 200 && !fs.existsSync(rec); i++) await sleep(50);
      const args = fs.readFileSync(rec, 'utf8').trim().split('\n');
      assert.match(args[0], new RegExp(`^--app=http://localhost:${new URL(desk.url).port}/\\?code=[0-9a-f]{32}&popout=1`));
      assert.equal(args[1], '--new-window');
      assert.match(args[2] || '', /^--window-size=\d+,\d+$/);

      // The screenshot button: after its countdown one file is saved and the page names it.
      const shots = path.join(deskHome, 'Pictures', 'Screenshots');
      const listShots = () => (fs.existsSync(shots) ? fs.readdirSync(shots).sort() : []);
      const pngSize = (f) => {
        const b = fs.readFileSync(path.join(shots, f));
        return [b.readUInt32BE(16), b.readUInt32BE(20)];
      };
      await p.click('#shot-btn');
      await p.waitForSelector('#shot-countdown');
      const saved = await p.waitForSelector('#shot-saved', { timeout: 15000 });
      const first = listShots();
      assert.equal(first.length, 1, `one screenshot, not ${first}`);
      assert.ok((await saved.textContent()).includes(first[0]), 'the page names the file');
      assert.deepEqual(pngSize(first[0]), [1280, 800]);

      // The area keys: the frozen screen, and a dragged rectangle saved at its size.
      await p.keyboard.press('Control+Alt+Shift+C');
      await p.waitForSelector('#shot-area img', { timeout: 15000 });
      await p.waitForFunction(() => document.querySelector('#shot-area img').naturalWidth === 1280);
      await (await p.$('#shot-area')).screenshot({ path: path.join(outDir, 'web-capture-area.png') });
      const box = await (await p.$('#shot-area img')).boundingBox();
      await p.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
      await p.mouse.down();
      await p.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.4, { steps: 4 });
      await p.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.5, { steps: 4 });
      await p.mouse.up();
      await p.waitForSelector('#shot-area', { state: 'detached' });
      // The file is there from its first byte on: wait until it is whole (its PNG end chunk is in).
      const whole = (f) => {
        const b = fs.readFileSync(path.join(shots, f));
        return b.length >= 12 && b.subarray(b.length - 8, b.length - 4).toString('latin1') === 'IEND';
      };
      for (let i = 0; i < 400 && !listShots().some((f) => !first.includes(f) && whole(f)); i++) await sleep(50);
      const added = listShots().filter((f) => !first.includes(f));
      assert.equal(added.length, 1, `one crop, not ${added}`);
      const [w, h] = pngSize(added[0]);
      assert.ok(Math.abs(w - 640) <= 4 && Math.abs(h - 200) <= 4, `the crop is ${w}×${h}, not about 640×200`);
      assert.deepEqual(errs, [], 'no script errors in the desktop page');
      await ctx.close();
    } finally {
      await desk.stop();
      logs.push(desk.log);
      x.stop();
      fs.rmSync(deskHome, { recursive: true, force: true });
    }
  });

  assert.deepEqual(pageErrors, [], 'no script errors in the pages');
  assert.deepEqual(unnamed, [], 'requests without the tab\'s client id or session');
} catch (err) {
  failed = true;
  console.error(`FAIL ${err.stack || err}`);
  if (a) await a.screenshot({ path: path.join(outDir, 'web-failure.png') }).catch(() => {});
  if (globalThis.__deskPage) await globalThis.__deskPage.screenshot({ path: path.join(outDir, 'web-failure-desk.png') }).catch(() => {});
  console.error(`--- program log ---\n${prog.log}`);
} finally {
  await browser.close().catch(() => {});
  await prog.stop();
  logs.push(prog.log);
  fs.rmSync(home, { recursive: true, force: true });
}
// A sanitizer build reports what it found in the program's own output.
for (const log of logs) {
  if (/ERROR: (Address|Leak)Sanitizer|runtime error:/.test(log)) {
    failed = true;
    console.error(`FAIL the program reported a sanitizer error:\n${log}`);
  }
}

console.log(`screenshots in ${outDir}`);
for (const w of waiting) console.log(`not checked yet: ${w}`);
console.log(`${passed} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
