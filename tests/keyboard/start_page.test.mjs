// The keyboard on the start page as the store stages it: the pairing screen's
// code field gets the numeric keypad, the name field the letters, both with
// "Listo", which submits the pairing form and closes the keyboard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { LAUNCH, chromium, openPage, startServer } from '../browser/harness.mjs';
let browser;
let server;
before(async () => {
  server = await startServer('frontend');
  browser = await chromium().launch(LAUNCH);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const OSK = '[data-on-screen-keyboard]';
const shown = (page) => page.locator(OSK).count().then((n) => n === 1);
const pairing = () => document.getElementById('pairing') && !document.getElementById('pairing').hidden &&
  document.activeElement && document.activeElement.id === 'code';

async function withStartPage(fn, viewport = { width: 1280, height: 800 }) {
  const env = await openPage(browser, server.origin, { ready: pairing, viewport });
  try {
    await env.page.clock.runFor(1);
    await fn(env);
    assert.deepEqual(await env.page.evaluate(() => window.__violations), [], 'policy violations');
  } finally {
    await env.context.close();
  }
}

test('the code field gets the numeric keypad; "Listo" sends the code, the keyboard hides and comes back on a tap', () =>
  withStartPage(async ({ page, touch }) => {
    assert.equal(await page.getAttribute(OSK, 'data-layout'), 'numeric');
    assert.equal(await page.textContent(touch.key('enter')), 'Listo');
    const gap = await page.locator(`${OSK} [data-key="gap"]`).boundingBox();
    const zero = await page.locator(touch.key('0')).boundingBox();
    assert.ok(gap.x < zero.x);
    for (const d of '1234567') await touch.tapKey(d);
    assert.equal(await page.$eval('#code', (el) => el.value), '123456');
    assert.equal(await page.$eval('#submit', (el) => el.disabled), false);

    await touch.tapKey('enter');
    assert.deepEqual(await page.evaluate(() => window.__calls), [{ cmd: 'redeem_terminal_code', args: { code: '123456' } }]);
    assert.equal(await shown(page), false);
    assert.equal(await page.$eval('#code', (el) => el.disabled), true);

    await page.evaluate(() => window.__settle({ status: 404, body: { code: 'code_unknown' } }));
    await page.waitForSelector('#alert:not([hidden])');
    assert.equal(await shown(page), false);
    await page.locator('#code').tap();
    await page.clock.runFor(1);
    assert.equal(await shown(page), true);
    assert.equal(await page.getAttribute('#code', 'inputmode'), 'none');
    assert.equal(await page.getAttribute('#code', 'data-osk-input-mode'), 'numeric');
  }));

test('the name field gets the letters without capitals and "Listo" looks the business up', () =>
  withStartPage(async ({ page, touch }) => {
    await page.locator('#mode').tap();
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
    assert.equal(await page.getAttribute(OSK, 'data-layout'), 'text');
    assert.equal(await page.getAttribute(touch.key('shift'), 'aria-pressed'), 'false');
    assert.equal(await page.textContent(touch.key('enter')), 'Listo');
    for (const k of ['m', 'i', 'space', 'n', 'e', 'g']) await touch.tapKey(k);
    assert.equal(await page.$eval('#name', (el) => el.value), 'mi neg');
    assert.match(await page.textContent('#name-preview'), /^mi-neg\.pos\./);
    await touch.tapKey('enter');
    assert.deepEqual(await page.evaluate(() => window.__calls),
      [{ cmd: 'fetch_terminal_tenant', args: { kind: 'slug', value: 'mi-neg' } }]);
    assert.equal(await shown(page), false);
    // The code field got its own input mode back when the name field took over.
    assert.equal(await page.getAttribute('#code', 'inputmode'), 'numeric');
  }));

// The keyboard covers the bottom of the window; what the cashier needs next
// must stand between the top of the window and the keyboard.
async function aboveKeyboard(page, ids) {
  const top = (await page.locator(OSK).boundingBox()).y;
  const out = {};
  for (const id of ids) {
    const box = await page.locator('#' + id).boundingBox();
    out[id] = box.y >= 0 && box.y + box.height <= top;
  }
  return out;
}

for (const [width, height] of [[800, 600], [1280, 800]]) {
  test(`at ${width}x${height} the focused field and the mode button stay above the keyboard in both modes`, () =>
    withStartPage(async ({ page }) => {
      await page.clock.runFor(50);
      assert.equal(await shown(page), true);
      assert.equal(await page.getAttribute(OSK, 'data-layout'), 'numeric');
      assert.deepEqual(await aboveKeyboard(page, ['code', 'mode']), { code: true, mode: true });

      await page.locator('#mode').tap();
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
      assert.equal(await page.getAttribute(OSK, 'data-layout'), 'text');
      assert.deepEqual(await aboveKeyboard(page, ['name', 'mode']), { name: true, mode: true });

      // And back: the mode button is reachable by touch with the keyboard up.
      await page.locator('#mode').tap();
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
      assert.deepEqual(await aboveKeyboard(page, ['code', 'mode']), { code: true, mode: true });
    }, { width, height }));
}
