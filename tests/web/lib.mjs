// Shared by the browser tests and the browser benchmark: the real program on
// a settings folder of its own, and headless Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const SKIP = 77;
export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');

export function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(SKIP);
}

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const n of names) {
      const p = path.join(dir, n);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        // not here
      }
    }
  }
  return '';
}

// browserParts finds Chromium (BRINDLEX_CHROMIUM, else on PATH) and
// playwright-core, or skips the run when either is missing.
export async function browserParts() {
  const exe = process.env.BRINDLEX_CHROMIUM || onPath(['chromium', 'chromium-browser', 'google-chrome', 'chrome']);
  if (!exe) skip('no Chromium on PATH (Debian package chromium; scripts/setup installs it)');
  let pw;
  try {
    pw = await import(pathToFileURL(path.join(here, 'node_modules/playwright-core/index.mjs')).href);
  } catch {
    skip('playwright-core is not installed in tests/web/node_modules (scripts/setup installs it)');
  }
  return { exe, chromium: pw.chromium };
}

// Screenshots are records for a reader, not checks: a loaded machine can make
// Chromium refuse one, which must not fail the test that asked for it.
let shotsKept = false;
async function keepShots(browser) {
  if (shotsKept) return;
  const ctx = await browser.newContext();
  const proto = Object.getPrototypeOf(await ctx.newPage());
  await ctx.close();
  const take = proto.screenshot;
  proto.screenshot = async function (opts) {
    for (let i = 0; ; i++) {
      try {
        return await take.call(this, opts);
      } catch (e) {
        if (!/Unable to capture screenshot/.test(String(e && e.message))) throw e;
        if (i >= 2) {
          console.log(`screenshot not taken: ${e.message.split('\n')[0]}`);
          return null;
        }
        await sleep(300);
      }
    }
  };
  shotsKept = true;
}

// `env` adds to Chromium's environment (a font set of its own, for one).
export async function launch({ exe, chromium }, { env = null } = {}) {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: exe,
    ...(env ? { env: { ...process.env, ...env } } : {}),
    headless: true,
    // Chromium's sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  await keepShots(browser);
  return browser;
}

// scriptArgs reads a browser test's BINARY [OUTDIR], or stops with its usage.
export function scriptArgs(script) {
  const binary = process.argv[2];
  const outDir = path.resolve(process.argv[3] || '.');
  if (!binary) {
    console.error(`usage: node ${script} BINARY [OUTDIR]`);
    process.exit(2);
  }
  return { binary, outDir };
}

// Steps runs a test's named steps in turn and counts those that pass.
export class Steps {
  passed = 0;

  step = async (name, fn) => {
    const t = Date.now();
    await fn();
    this.passed++;
    console.log(`ok   ${name} (${Date.now() - t} ms)`);
  };
}

// openApp opens a tab signed in with prog's code and waits for `ready`. Script
// errors go to `errors`; console errors too where `consoleError` keeps them.
// `watch` sees the page before it loads, to listen to its traffic.
export async function openApp(context, prog, errors, { ready = '#grid .tile:not([hidden])', consoleError = null, watch = null } = {}) {
  const p = await context.newPage();
  p.on('pageerror', (e) => errors.push(e.message));
  if (consoleError) p.on('console', (m) => { if (m.type() === 'error' && consoleError(m.text())) errors.push(m.text()); });
  if (watch) watch(p);
  await p.goto(`${prog.url}?code=${prog.code}`);
  await p.waitForSelector(ready);
  return p;
}

// showFailure prints what a failed run leaves to look at: the error, a picture
// of the page where there is one, the program's log (its last `tail`
// characters where given) and the page's script errors.
export async function showFailure(e, { prog = null, page = null, shot = '', tail = 0, errors = null } = {}) {
  console.error(e);
  if (page && shot) await page.screenshot({ path: shot }).catch(() => {});
  if (prog) console.error(tail ? prog.log.slice(-tail) : prog.log);
  if (errors) console.error(errors);
}

// cleanUp closes the browser, stops the program and removes the test's home.
export async function cleanUp(browser, prog, home) {
  await browser.close();
  if (prog) await prog.stop();
  fs.rmSync(home, { recursive: true, force: true });
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function copyDemo(to) {
  fs.mkdirSync(to, { recursive: true });
  for (const f of fs.readdirSync(path.join(repo, 'demo'))) {
    if (f.toLowerCase().endsWith('.jpg')) fs.copyFileSync(path.join(repo, 'demo', f), path.join(to, f));
  }
}

// requireExiftool skips the run when exiftool, which writes the fixtures' facts, is missing.
export function requireExiftool() {
  try {
    execFileSync('exiftool', ['-ver'], { stdio: 'ignore' });
  } catch {
    skip('exiftool is not installed (scripts/setup installs it)');
  }
}

// demoWithFacts copies one demo picture for each [stem, exiftool arguments]
// into folder as stem.jpg, with only the facts those arguments write.
export function demoWithFacts(folder, photos) {
  fs.mkdirSync(folder, { recursive: true });
  const demo = fs.readdirSync(path.join(repo, 'demo')).filter((f) => f.toLowerCase().endsWith('.jpg')).sort();
  photos.forEach(([stem, tags], i) => {
    const to = path.join(folder, `${stem}.jpg`);
    fs.copyFileSync(path.join(repo, 'demo', demo[i]), to);
    execFileSync('exiftool', ['-q', '-n', '-overwrite_original', '-all=', ...tags, to]);
  });
}

// Program runs the binary on its own settings folder and home and learns
// its address and code from what it logs.
export class Program {
  constructor(binary, args, home, env = {}) {
    this.home = home;
    this.log = '';
    this.proc = spawn(binary, args, {
      // Any free port, so that test programs can run side by side.
      env: { ...process.env, BRINDLEX_TEST_ANY_PORT: '1', HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const take = (d) => { this.log += d.toString(); };
    this.proc.stdout.on('data', take);
    this.proc.stderr.on('data', take);
    this.exited = new Promise((res) => this.proc.on('exit', (code, sig) => res(code ?? 128)));
  }

  async ready(limit = 20000) {
    const end = Date.now() + limit;
    while (Date.now() < end) {
      const url = /Open (http:\/\/localhost:\d+\/)/.exec(this.log);
      const code = /Security code: (\d{5})/.exec(this.log);
      if (url && code) {
        this.url = url[1];
        this.code = code[1];
        return this;
      }
      if (this.proc.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`the program did not start:\n${this.log}`);
  }

  // get asks the program directly, with the code in the query (the real client
  // path for a tab that is signed in by cookie).
  async get(p, init = {}) {
    const u = new URL(p, this.url);
    u.searchParams.set('code', this.code);
    const res = await fetch(u, { ...init, headers: { 'X-BD-Client': 'test', ...(init.headers || {}) } });
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* plain text */ }
    return { status: res.status, text, json };
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.proc.kill('SIGTERM');
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(t);
    }
  }
}

// A private X server on a display it picks itself; null without Xvfb.
export async function startXvfb() {
  if (!onPath(['Xvfb'])) return null;
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((res) => {
    let got = '';
    proc.stdio[3].on('data', (d) => {
      got += d.toString();
      if (got.includes('\n')) res(`:${got.trim()}`);
    });
    proc.on('exit', () => res(null));
  });
  return display && { display, stop: () => proc.kill('SIGTERM') };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function hasTool(name) {
  try {
    execFileSync(name, ['-version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
