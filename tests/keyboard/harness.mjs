// Browser, page server and touch input shared by the keyboard tests and the
// screenshot script.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

export const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};

const CLOCK_START = 1_000_000;

export function chromium() {
  const deps = process.env.NUVRA_KEYBOARD_DEPS ?? here;
  return createRequire(join(resolve(deps), 'package.json'))('playwright-core').chromium;
}

export function serve() {
  return startServer({ '/keyboard/': join(root, 'frontend', 'keyboard'), '/': join(here, 'fixtures') });
}

// The staged embedded frontend (the start page with the keyboard wired in).
export function serveFrontend(dist) {
  return startServer({ '/': dist });
}

// shell: 'desktop' (the desktop shell's page interface), 'mobile' (the
// mobile shell's global only) or 'none'.
export async function openPage(browser, origin, { touch = true, shell = 'desktop', viewport, clock = true,
  ready = () => window.__keyboard !== undefined } = {}) {
  // Reduced motion: the keyboard then shows at once, so key boxes hold still.
  const context = await browser.newContext({ hasTouch: touch, viewport: viewport ?? { width: 1024, height: 700 },
    reducedMotion: 'reduce' });
  // The shell stand-in records every call and holds it open until the test
  // settles it through window.__settle(value).
  await context.addInitScript((kind) => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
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

// Real touch input (pointer events of type "touch") at a key's centre.
function touchOn(page, cdp) {
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  const centre = async (selector) => {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`no box for ${selector}`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const key = (k) => `[data-on-screen-keyboard] [data-key="${k.replace(/["\\]/g, '\\$&')}"]`;
  return {
    key,
    centre,
    down: async (selector) => { const p = await centre(selector); await send('touchStart', [p]); return p; },
    move: async (selector) => { const p = await centre(selector); await send('touchMove', [p]); return p; },
    up: () => send('touchEnd', []),
    async tap(selector) { await this.down(selector); await this.up(); },
    async tapKey(k) { await this.tap(key(k)); },
  };
}
