// Browser and shell stand-in shared by the page tests and the screenshot script.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

export const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};

// playwright-core as installed by `npm ci` into depsDir.
export function loadChromium(depsDir) {
  return createRequire(join(resolve(depsDir), 'package.json'))('playwright-core').chromium;
}

// The shell stand-in: every invoke reaches `shell.handle` in this process.
// An answer is {value} (resolves) or {error} (rejects); a function answer
// may return a promise to hold the call open.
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

// Installs the page interface globals (unless withShell is false), records
// policy violations in window.__violations and answers every tenant web-app
// address with a blank page; returns the list of tenant addresses visited.
export async function installShell(context, shell, { withShell = true, domain }) {
  const tenantVisits = [];
  await context.route(`https://*.pos.${domain}/**`, (route) => {
    tenantVisits.push(route.request().url());
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>web app</title>' });
  });
  await context.exposeFunction('__nuvraTestInvoke', (cmd, args) => shell.handle(cmd, args));
  await context.addInitScript(({ withShell }) => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
    if (!withShell || location.protocol === 'https:') return;
    const invoke = (cmd, args) => window.__nuvraTestInvoke(cmd, args).then((a) =>
      ('error' in a ? Promise.reject(a.error) : a.value));
    window.__NUVRA_DESKTOP_IPC__ = { invoke };
    window.__NUVRA_DESKTOP__ = { core: { invoke } };
  }, { withShell });
  return tenantVisits;
}
