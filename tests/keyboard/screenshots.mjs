// Screenshots of the keyboard on the start page for docs/screenshots: the
// numeric keypad of the code field, and the letters of the name field with
// the accent strip of e open.
// Run: bash tests/keyboard/run.sh DEPS_DIR DIST screenshots.mjs
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LAUNCH, chromium, openPage, serveFrontend } from './harness.mjs';

const out = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const server = await serveFrontend(process.env.NUVRA_FRONTEND_DIST);
const browser = await chromium().launch(LAUNCH);
const ready = () => document.activeElement && document.activeElement.id === 'code';
try {
  const viewport = { width: 800, height: 600 };
  {
    const { context, page, touch } = await openPage(browser, server.origin, { viewport, ready });
    await page.clock.runFor(50);
    for (const d of '0421') await touch.tapKey(d);
    await page.screenshot({ path: join(out, 'keyboard-numeric-800x600.png') });
    await context.close();
  }
  {
    const { context, page, touch } = await openPage(browser, server.origin, { viewport, ready });
    await page.locator('#mode').tap();
    await page.clock.runFor(50);
    for (const k of ['c', 'a', 'f']) await touch.tapKey(k);
    await touch.down(touch.key('e'));
    await page.clock.runFor(400);
    await touch.move('[data-accent-index="1"]');
    await page.screenshot({ path: join(out, 'keyboard-letters-accents-800x600.png') });
    await touch.up();
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
