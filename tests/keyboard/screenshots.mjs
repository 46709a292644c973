// Screenshots of the keyboard for docs/screenshots: the numeric keypad of the
// code field and the letters with the accent strip of e open.
// Run: bash tests/keyboard/run.sh DEPS_DIR screenshots.mjs
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LAUNCH, chromium, openPage, serve } from './harness.mjs';

const out = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'screenshots');
mkdirSync(out, { recursive: true });
const server = await serve();
const browser = await chromium().launch(LAUNCH);
try {
  const viewport = { width: 800, height: 600 };
  {
    const { context, page } = await openPage(browser, server.origin, { viewport });
    await page.focus('#code');
    await page.clock.runFor(50);
    await page.screenshot({ path: join(out, 'keyboard-numeric-800x600.png') });
    await context.close();
  }
  {
    const { context, page, touch } = await openPage(browser, server.origin, { viewport });
    await page.focus('#name');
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
