// Screenshots of the start page for docs/screenshots, served from the
// program's own store: the pairing screen's code mode, name mode with an
// alert and the confirmation step; with the on-screen keyboard, the code
// field's keypad and the name field's letters (the mode button above them),
// and the accent strip of e. At 1280x800 and 800x600.
// Run: bash tests/browser/run.sh build-test/tests/browser/nuvra_page_server \
//        build-test/tests/browser/npm nuvra.app tests/browser/screenshots.mjs
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LAUNCH, chromium, installShell, makeShell, openPage, startServer } from './harness.mjs';

const out = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const server = await startServer('frontend');
const browser = await chromium().launch(LAUNCH);
const tenant = { tenantId: 't-1', slug: 'lupita', name: 'Panadería Lupita', brand: { primaryColor: '#e4572e' } };
const ready = () => document.activeElement && document.activeElement.id === 'code';
const shot = (page, name, width, height) => page.screenshot({ path: join(out, `${name}-${width}x${height}.png`) });

try {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    // Without touch input: no keyboard.
    {
      const context = await browser.newContext({ viewport: { width, height } });
      const shell = makeShell();
      await installShell(context, shell, server.origin);
      const page = await context.newPage();
      await page.goto(`${server.origin}/`);
      await page.locator('#pairing').waitFor({ state: 'visible' });
      await page.evaluate(() => document.fonts.ready);
      await page.locator('#code').pressSequentially('4821');
      await shot(page, 'pairing-code', width, height);

      await page.click('#mode');
      await page.locator('#name').pressSequentially('panaderia lupita');
      shell.answers.push({ value: { status: 404, body: {} } });
      await page.click('#submit');
      await page.locator('#alert').waitFor({ state: 'visible' });
      await shot(page, 'pairing-name-alert', width, height);

      await page.fill('#name', 'lupita');
      shell.answers.push({ value: { status: 200, body: { data: tenant } } });
      await page.click('#submit');
      await page.locator('#confirm').waitFor({ state: 'visible' });
      await shot(page, 'pairing-confirm', width, height);
      await context.close();
    }
    // A touch terminal: the keyboard opens for the focused field.
    const viewport = { width, height };
    {
      const { context, page, touch } = await openPage(browser, server.origin, { viewport, ready });
      await page.evaluate(() => document.fonts.ready);
      await page.clock.runFor(50);
      for (const d of '0421') await touch.tapKey(d);
      await shot(page, 'keyboard-numeric', width, height);
      await page.locator('#mode').tap();
      await page.clock.runFor(50);
      for (const k of ['l', 'u', 'p', 'i']) await touch.tapKey(k);
      await shot(page, 'keyboard-name', width, height);
      await context.close();
    }
    if (width === 800) {
      const { context, page, touch } = await openPage(browser, server.origin, { viewport, ready });
      await page.evaluate(() => document.fonts.ready);
      await page.locator('#mode').tap();
      await page.clock.runFor(50);
      for (const k of ['c', 'a', 'f']) await touch.tapKey(k);
      await touch.down(touch.key('e'));
      await page.clock.runFor(400);
      await touch.move('[data-accent-index="1"]');
      await shot(page, 'keyboard-letters-accents', width, height);
      await touch.up();
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
