// The one harness of the browser suites: Debian's chromium driven by
// playwright-core, pages served by nuvra_page_server from a real store, and
// the shell's page interface played by stand-ins.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const DOMAIN = process.env.NUVRA_TENANT_WEB_DOMAIN;

export const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};

// playwright-core as run.sh installed it.
export function chromium() {
  return createRequire(join(resolve(process.env.NUVRA_BROWSER_DEPS), 'package.json'))('playwright-core').chromium;
}

// Starts the page server on `store` ('frontend': the program's embedded
// store; 'fixture': the browser fixture store).
export async function startServer(store) {
  const child = spawn(process.env.NUVRA_PAGE_SERVER, [store], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolvePort, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`page server exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const m = /^port (\d+)$/.exec(line);
      if (m) resolvePort(Number(m[1])); else reject(new Error(`page server said: ${line}`));
    });
  });
  child.removeAllListeners('exit');
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => {
      if (child.exitCode !== null) { done(); return; }
      child.once('exit', () => done());
      child.stdin.end();
    }),
  };
}

// In every page: policy violations collected in window.__violations.
function recordViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Records every request that leaves the page server's origin (the tenant's
// web app or anywhere else) and answers it with a blank page.
async function recordVisits(context, origin) {
  const visits = [];
  await context.route((url) => url.origin !== origin, (route) => {
    visits.push(route.request().url());
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>web app</title>' });
  });
  return visits;
}

// The scripted shell of the page tests: every invoke reaches `shell.handle`
// in this process. An answer is {value} (resolves) or {error} (rejects); a
// function answer may return a promise to hold the call open.
export function makeShell() {
  return {
    calls: [],
    answers: [],
    handle(cmd, args) {
      this.calls.push({ cmd, args });
      const next = this.answers.length ? this.answers.shift() : { value: false };
      return typeof next === 'function' ? next(cmd, args) : next;
    },
    commands(name) { return this.calls.filter((c) => c.cmd === name); },
  };
}

// Installs the page interface globals (unless withShell is false) and the
// violation and visit records; returns the list of addresses visited outside
// the page server's origin.
export async function installShell(context, shell, origin, { withShell = true } = {}) {
  const visits = await recordVisits(context, origin);
  await context.exposeFunction('__nuvraTestInvoke', (cmd, args) => shell.handle(cmd, args));
  await context.addInitScript(recordViolations);
  await context.addInitScript(({ withShell, origin }) => {
    if (!withShell || location.origin !== origin) return;
    const invoke = (cmd, args) => window.__nuvraTestInvoke(cmd, args).then((a) =>
      ('error' in a ? Promise.reject(a.error) : a.value));
    window.__NUVRA_DESKTOP_IPC__ = { invoke };
    window.__NUVRA_DESKTOP__ = { core: { invoke } };
  }, { withShell, origin });
  return visits;
}

const CLOCK_START = 1_000_000;

// The keyboard tests' page: touch input, reduced motion, a fake clock, and an
// in-page shell stand-in that records every call and holds it open until the
// test settles it through window.__settle(value). shell: 'desktop' (the
// desktop shell's page interface), 'mobile' (the mobile shell's global only)
// or 'none'.
export async function openPage(browser, origin, { touch = true, shell = 'desktop', viewport, clock = true,
  ready = () => window.__keyboard !== undefined } = {}) {
  // Reduced motion: the keyboard then shows at once, so key boxes hold still.
  const context = await browser.newContext({ hasTouch: touch, viewport: viewport ?? { width: 1024, height: 700 },
    reducedMotion: 'reduce' });
  await context.addInitScript(recordViolations);
  await context.addInitScript((kind) => {
    window.__calls = [];
    const invoke = (cmd, args) => new Promise((resolve) => {
      window.__calls.push({ cmd, args });
      window.__settle = resolve;
    });
    if (kind === 'desktop') {
      window.__NUVRA_DESKTOP_IPC__ = { invoke };
      window.__NUVRA_DESKTOP__ = { core: { invoke } };
    }
    if (kind === 'mobile') window.__NUVRA_SHELL__ = { invoke };
  }, shell);
  const page = await context.newPage();
  // The fake clock runs in real time until the page is ready and then holds
  // still. The pause point lies beyond any wait the setup can take (a loaded
  // machine can spend seconds loading the page); no timers are pending before
  // the first input, so skipping ahead to it changes nothing.
  if (clock) await page.clock.install({ time: CLOCK_START });
  await page.goto(origin + '/');
  await page.waitForFunction(ready);
  if (clock) await page.clock.pauseAt(CLOCK_START + 10 * 60_000);
  const cdp = await context.newCDPSession(page);
  return { context, page, touch: touchOn(page, cdp) };
}

// Real touch input (pointer events of type "touch"). Single touches at a
// key's centre, and several fingers at once: `fingers` holds the points that
// are down, by name; a start or a move sends all of them.
function touchOn(page, cdp) {
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  const centre = async (selector) => {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`no box for ${selector}`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const key = (k) => `[data-on-screen-keyboard] [data-key="${k.replace(/["\\]/g, '\\$&')}"]`;
  const fingers = new Map();
  let nextId = 1;
  const points = () => [...fingers.values()];
  return {
    key,
    centre,
    down: async (selector) => { const p = await centre(selector); await send('touchStart', [p]); return p; },
    move: async (selector) => { const p = await centre(selector); await send('touchMove', [p]); return p; },
    up: () => send('touchEnd', []),
    async tap(selector) { await this.down(selector); await this.up(); },
    async tapKey(k) { await this.tap(key(k)); },
    async fingerDown(name, k) {
      fingers.set(name, { ...(await centre(key(k))), id: nextId++ });
      await send('touchStart', points());
    },
    async fingerMove(name, k) {
      fingers.set(name, { ...(await centre(key(k))), id: fingers.get(name).id });
      await send('touchMove', points());
    },
    // A touch end names the points that lift.
    async fingerUp(name) {
      const p = fingers.get(name);
      fingers.delete(name);
      await send('touchEnd', [p]);
    },
  };
}
