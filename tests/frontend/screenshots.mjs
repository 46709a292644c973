// node screenshots.mjs DIST DEPS_DIR TENANT_WEB_DOMAIN NONCE_TOKEN OUT_DIR
// Saves the pairing screen's code mode, name mode with an alert and the
// confirmation step at 1280x800 and 800x600 as PNG files in OUT_DIR.
import { join } from 'node:path';
import { LAUNCH, installShell, loadChromium, makeShell } from './harness.mjs';
import { startServer } from './server.mjs';

const [dist, deps, domain, nonceToken, out] = process.argv.slice(2);
const server = await startServer(dist, { nonceToken });
const browser = await loadChromium(deps).launch(LAUNCH);
const tenant = { tenantId: 't-1', slug: 'lupita', name: 'Panadería Lupita', brand: { primaryColor: '#e4572e' } };

try {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    const context = await browser.newContext({ viewport: { width, height } });
    const shell = makeShell();
    await installShell(context, shell, { domain });
    const page = await context.newPage();
    await page.goto(`${server.origin}/`);
    await page.locator('#pairing').waitFor({ state: 'visible' });
    await page.evaluate(() => document.fonts.ready);
    await page.locator('#code').pressSequentially('4821');
    await page.screenshot({ path: join(out, `pairing-code-${width}x${height}.png`) });

    await page.click('#mode');
    await page.locator('#name').pressSequentially('panaderia lupita');
    shell.answers.push({ value: { status: 404, body: {} } });
    await page.click('#submit');
    await page.locator('#alert').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(out, `pairing-name-alert-${width}x${height}.png`) });

    await page.fill('#name', 'lupita');
    shell.answers.push({ value: { status: 200, body: { data: tenant } } });
    await page.click('#submit');
    await page.locator('#confirm').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(out, `pairing-confirm-${width}x${height}.png`) });
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
