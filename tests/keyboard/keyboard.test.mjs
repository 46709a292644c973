// The on-screen keyboard in Chromium with touch, under the store's content
// security policy, on a fixture page with a code, a name and a secret field.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LAUNCH, chromium, openPage, startServer } from '../browser/harness.mjs';

let browser;
let server;
before(async () => {
  server = await startServer('fixture');
  browser = await chromium().launch(LAUNCH);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const OSK = '[data-on-screen-keyboard]';
const value = (page, id) => page.$eval('#' + id, (el) => el.value);
const shown = (page) => page.locator(OSK).count().then((n) => n === 1);

async function withPage(options, fn) {
  const env = await openPage(browser, server.origin, options);
  try {
    await fn(env);
    assert.deepEqual(await env.page.evaluate(() => window.__violations), [], 'policy violations');
  } finally {
    await env.context.close();
  }
}

async function focus(page, id) {
  await page.focus('#' + id);
  await page.clock.runFor(1);
}

describe('showing', () => {
  test('the code field opens the numeric keypad with the gap left of 0 and stops at six digits', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'code');
      assert.equal(await page.getAttribute(OSK, 'data-layout'), 'numeric');
      const rows = await page.$$eval(`${OSK} .osk-row`, (rs) => rs.map((r) =>
        Array.from(r.children, (k) => k.getAttribute('data-key'))));
      assert.deepEqual(rows, [['1', '2', '3'], ['4', '5', '6'], ['7', '8', '9'], ['gap', '0', 'backspace'],
        ['hide', 'enter']]);
      const gap = await page.locator(`${OSK} [data-key="gap"]`).boundingBox();
      const zero = await page.locator(touch.key('0')).boundingBox();
      assert.ok(gap.x + gap.width <= zero.x && Math.abs(gap.y - zero.y) < 1, 'gap stands left of 0');
      const enter = await page.locator(touch.key('enter')).boundingBox();
      const hide = await page.locator(touch.key('hide')).boundingBox();
      assert.ok(Math.abs(enter.width - 2 * hide.width) < 2, 'enter is two keys wide');
      for (const d of '12345678') await touch.tapKey(d);
      assert.equal(await value(page, 'code'), '123456');
      const inserts = await page.evaluate(() => window.__log.filter((e) => e.type === 'beforeinput').length);
      assert.equal(inserts, 6, 'nothing is offered to the page once the field is full');
      assert.equal(await page.textContent(touch.key('enter')), 'Listo');
    }));

  test('the field keeps its input mode in data-osk-input-mode while followed, and gets it back', () =>
    withPage({}, async ({ page }) => {
      const modes = (id) => page.$eval('#' + id, (el) =>
        [el.getAttribute('inputmode'), el.getAttribute('data-osk-input-mode')]);
      await focus(page, 'code');
      assert.deepEqual(await modes('code'), ['none', 'numeric']);
      await focus(page, 'loose');
      assert.deepEqual(await modes('code'), ['numeric', null]);
      assert.deepEqual(await modes('loose'), ['none', '__absent__']);
      assert.equal(await page.textContent(`${OSK} [data-key="enter"]`), 'Intro');
      await page.$eval('#loose', (el) => el.blur());
      await page.clock.runFor(1);
      assert.deepEqual(await modes('loose'), [null, null]);
      assert.equal(await shown(page), false);
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--osk-height')), '0px');
    }));

  test('--osk-height carries the keyboard height while it shows', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'name');
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--osk-height') !== '0px');
      const [prop, height] = await page.evaluate(() => [
        document.documentElement.style.getPropertyValue('--osk-height'),
        Math.round(document.querySelector('[data-on-screen-keyboard]').getBoundingClientRect().height)]);
      assert.equal(prop, `${height}px`);
      assert.ok(height > 200);
    }));

  for (const [label, options] of [['without touch input', { touch: false }],
    ['outside the desktop shell', { shell: 'none' }], ['under the mobile shell', { shell: 'mobile' }]]) {
    test(`${label} no keyboard shows and the fields keep their input mode`, () =>
      withPage(options, async ({ page }) => {
        for (const id of ['code', 'name', 'loose']) {
          const own = await page.getAttribute('#' + id, 'inputmode');
          await focus(page, id);
          await page.locator('#' + id).tap().catch(() => page.click('#' + id));
          await page.clock.runFor(1);
          assert.equal(await shown(page), false);
          assert.equal(await page.getAttribute('#' + id, 'inputmode'), own);
          assert.equal(await page.getAttribute('#' + id, 'data-osk-input-mode'), null);
        }
      }));
  }

  test('the settings follow the device\'s touch capability', () =>
    withPage({ touch: false }, async ({ page, context }) => {
      const cdp = await context.newCDPSession(page);
      const setTouch = async (enabled) => {
        // The media query's change event comes with the next rendering; the
        // keyboard's own listener was added first, so it has run once ours has.
        await page.evaluate(() => { window.__coarseChanged = new Promise((resolve) =>
          matchMedia('(any-pointer: coarse)').addEventListener('change', resolve, { once: true })); });
        await cdp.send('Emulation.setTouchEmulationEnabled', { enabled, maxTouchPoints: 1 });
        await page.waitForFunction((on) => matchMedia('(any-pointer: coarse)').matches === on, enabled);
        await page.evaluate(() => window.__coarseChanged);
      };
      await focus(page, 'code');
      assert.equal(await shown(page), false);
      await setTouch(true);
      await page.waitForSelector(OSK);
      assert.equal(await page.getAttribute('#code', 'inputmode'), 'none');
      await setTouch(false);
      await page.waitForSelector(OSK, { state: 'detached' });
      assert.equal(await page.getAttribute('#code', 'inputmode'), 'numeric');
      assert.equal(await page.getAttribute('#code', 'data-osk-input-mode'), null);
    }));

  test('a mouse click leaves the keyboard hidden, a touch shows it', () =>
    withPage({}, async ({ page, touch }) => {
      await page.click('#name');
      await page.clock.runFor(1);
      assert.equal(await shown(page), false);
      await touch.tap('#loose');
      await page.clock.runFor(1);
      assert.equal(await shown(page), true);
    }));

  test('removing the active field hides the keyboard', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'loose');
      await page.$eval('#loose', (el) => el.remove());
      await page.waitForSelector(OSK, { state: 'detached' });
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--osk-height')), '0px');
    }));

  test('the hide key hides the keyboard, the field keeps the focus and a tap brings it back', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await touch.tapKey('hide');
      assert.equal(await shown(page), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
      await touch.tap('#name');
      await page.clock.runFor(1);
      assert.equal(await shown(page), true);
    }));

  test('a field that becomes disabled hides the keyboard; tapping it again brings the keyboard back', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await page.$eval('#name', (el) => { el.disabled = true; });
      await page.waitForFunction(() => !document.querySelector('[data-on-screen-keyboard]'));
      assert.equal(await page.getAttribute('#name', 'inputmode'), 'text');
      await page.$eval('#name', (el) => { el.disabled = false; });
      await touch.tap('#name');
      await page.clock.runFor(1);
      assert.equal(await shown(page), true);
      assert.equal(await page.getAttribute('#name', 'inputmode'), 'none');
    }));
});

describe('typing', () => {
  test('holding e 400 ms offers é è ë ê; sliding to è types è, lifting without one types e', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await touch.down(touch.key('e'));
      assert.equal(await page.textContent(`${OSK} .osk-preview`), 'e');
      await page.clock.runFor(399);
      assert.equal(await page.locator('[data-accent-index]').count(), 0);
      await page.clock.runFor(1);
      assert.deepEqual(await page.$$eval('[data-accent-index]', (os) => os.map((o) => o.textContent)),
        ['é', 'è', 'ë', 'ê']);
      assert.equal(await page.getAttribute(`${OSK} [role="listbox"]`, 'aria-label'), 'Acentos');
      assert.equal(await page.locator(`${OSK} .osk-preview`).count(), 0);
      await touch.move('[data-accent-index="1"]');
      await touch.up();
      assert.equal(await value(page, 'name'), 'è');
      assert.equal(await page.locator('[data-accent-index]').count(), 0);

      await touch.down(touch.key('e'));
      await page.clock.runFor(400);
      await touch.up();
      assert.equal(await value(page, 'name'), 'èe');
    }));

  test('two fingers overlapping type both letters, each when it lifts, through the redraw between', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      const pressed = () => page.$$eval(`${OSK} .osk-pressed`, (ks) => ks.map((k) => k.getAttribute('data-key')));
      // Shift once: the first letter comes out in capitals and the keys are
      // drawn again in lower case while the second finger still holds s.
      await touch.tapKey('shift');
      await touch.fingerDown('one', 'a');
      await touch.fingerDown('two', 's');
      assert.deepEqual(await pressed(), ['a', 's']);
      await touch.fingerUp('one');
      assert.equal(await value(page, 'name'), 'A');
      assert.deepEqual(await pressed(), ['s']);
      await touch.fingerUp('two');
      assert.equal(await value(page, 'name'), 'As');
      assert.deepEqual(await pressed(), []);

      // Lifted in the other order, they type in the order they lift.
      await touch.fingerDown('one', 'd');
      await touch.fingerDown('two', 'f');
      await touch.fingerUp('two');
      await touch.fingerUp('one');
      assert.equal(await value(page, 'name'), 'Asfd');
      const data = await page.evaluate(() => window.__log.filter((e) => e.type === 'input').map((e) => e.data));
      assert.deepEqual(data, ['A', 's', 'f', 'd']);
    }));

  test('a finger that slides off its key types nothing, whatever the other finger does', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await touch.fingerDown('one', 'g');
      await touch.fingerDown('two', 'h');
      await touch.fingerMove('one', 'p');
      await touch.fingerUp('one');
      await touch.fingerUp('two');
      assert.equal(await value(page, 'name'), 'h');
    }));

  test('dead acute then A with shift types Á, dead acute then n types ´n, then space types ´', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await touch.tapKey('dead-acute');
      assert.equal(await page.getAttribute(touch.key('dead-acute'), 'aria-pressed'), 'true');
      await touch.tapKey('shift');
      await touch.tapKey('a');
      assert.equal(await value(page, 'name'), 'Á');
      await touch.tapKey('dead-acute');
      await touch.tapKey('n');
      assert.equal(await value(page, 'name'), 'Á´n');
      await touch.tapKey('dead-acute');
      await touch.tapKey('space');
      assert.equal(await value(page, 'name'), 'Á´n´');
      const data = await page.evaluate(() => window.__log.filter((e) => e.type === 'input').map((e) => e.data));
      assert.deepEqual(data, ['Á', '´n', '´']);
    }));

  test('two shift taps 300 ms apart lock upper case, a third unlocks; 400 ms apart leave it off', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      const shift = () => page.getAttribute(touch.key('shift'), 'aria-label');
      await touch.tapKey('shift');
      await page.clock.runFor(300);
      await touch.tapKey('shift');
      assert.equal(await shift(), 'Mayúsculas fijas');
      await touch.tapKey('a');
      await touch.tapKey('b');
      assert.equal(await value(page, 'name'), 'AB');
      await touch.tapKey('shift');
      await touch.tapKey('c');
      assert.equal(await value(page, 'name'), 'ABc');

      await page.clock.runFor(1000);
      await touch.tapKey('shift');
      await page.clock.runFor(400);
      await touch.tapKey('shift');
      assert.equal(await shift(), 'Mayúsculas');
      assert.equal(await page.getAttribute(touch.key('shift'), 'aria-pressed'), 'false');
      await touch.tapKey('d');
      assert.equal(await value(page, 'name'), 'ABcd');
    }));

  test('shift once types one capital and follows sentence capitalisation', () =>
    withPage({}, async ({ page, touch }) => {
      await page.$eval('#loose', (el) => el.setAttribute('autocapitalize', 'sentences'));
      await focus(page, 'loose');
      assert.equal(await page.getAttribute(touch.key('shift'), 'aria-pressed'), 'true');
      for (const k of ['h', 'o', '.', 'space', 'y']) await touch.tapKey(k);
      assert.equal(await value(page, 'loose'), 'Ho. Y');
    }));

  test('holding backspace deletes at once, 460 ms after the press and every 60 ms after', () =>
    withPage({}, async ({ page, touch }) => {
      await page.fill('#name', 'abcdefghij');
      await focus(page, 'name');
      const len = async () => (await value(page, 'name')).length;
      await touch.down(touch.key('backspace'));
      assert.equal(await len(), 9);
      await page.clock.runFor(459);
      assert.equal(await len(), 9);
      await page.clock.runFor(1);
      assert.equal(await len(), 8);
      await page.clock.runFor(59);
      assert.equal(await len(), 8);
      await page.clock.runFor(1);
      assert.equal(await len(), 7);
      await page.clock.runFor(60);
      assert.equal(await len(), 6);
      await touch.up();
      await page.clock.runFor(500);
      assert.equal(await len(), 6);
    }));

  test('backspace deletes whole graphemes before the caret, and a selection', () =>
    withPage({}, async ({ page, touch }) => {
      await page.fill('#name', 'ae\u0301🇲🇽x');
      await focus(page, 'name');
      await page.evaluate(() => window.__log.splice(0));
      await page.$eval('#name', (el) => el.setSelectionRange(el.value.length - 1, el.value.length - 1));
      await touch.tapKey('backspace');
      assert.equal(await value(page, 'name'), 'ae\u0301x');
      await touch.tapKey('backspace');
      assert.equal(await value(page, 'name'), 'ax');
      await page.$eval('#name', (el) => el.setSelectionRange(0, 0));
      await touch.tapKey('backspace');
      assert.equal(await value(page, 'name'), 'ax');
      await page.$eval('#name', (el) => el.setSelectionRange(0, 2));
      await touch.tapKey('backspace');
      assert.equal(await value(page, 'name'), '');
      const types = await page.evaluate(() => [...new Set(window.__log.filter((e) => e.type === 'input')
        .map((e) => `${e.inputType}:${e.data}`))]);
      assert.deepEqual(types, ['deleteContentBackward:null']);
    }));

  test('typing replaces the selection and the page sees the events of real typing', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await page.keyboard.type('ab');
      await page.evaluate(() => { window.__physical = window.__log.splice(0); });
      await page.clock.runFor(200);
      await touch.tap('#name');
      await page.clock.runFor(1);
      await page.$eval('#name', (el) => el.setSelectionRange(0, 1));
      await touch.tapKey('z');
      assert.equal(await value(page, 'name'), 'zb');
      assert.deepEqual(await page.$eval('#name', (el) => [el.selectionStart, el.selectionEnd]), [1, 1]);
      const [physical, onScreen] = await page.evaluate(() => [
        window.__physical.filter((e) => e.type.endsWith('input') && e.data === 'a'),
        window.__log.filter((e) => e.type.endsWith('input'))]);
      const shape = (es) => es.map(({ type, inputType, data }) => ({ type, inputType, data: data && 'x' }));
      assert.deepEqual(shape(onScreen), shape(physical));
      assert.deepEqual(onScreen.map((e) => e.data), ['z', 'z']);
    }));

  test('the page\'s digit filter applies to what the keyboard types', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'code');
      await page.$eval('#code', (el) => el.setAttribute('data-keyboard', 'text'));
      await page.waitForFunction(() =>
        document.querySelector('[data-on-screen-keyboard]').getAttribute('data-layout') === 'text');
      await touch.tapKey('a');
      await touch.tapKey('page');
      await touch.tapKey('4');
      await touch.tapKey('-');
      assert.equal(await value(page, 'code'), '4');
    }));

  test('a cancelled beforeinput leaves the field unchanged', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'name');
      await page.$eval('#name', (el) => el.addEventListener('beforeinput', (e) => e.preventDefault()));
      await touch.tapKey('q');
      assert.equal(await value(page, 'name'), '');
      assert.equal(await page.evaluate(() => window.__log.filter((e) => e.type === 'input').length), 0);
    }));

  test('a secret field shows no key preview and no accent strip', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'secret');
      await touch.down(touch.key('e'));
      await page.clock.runFor(600);
      assert.equal(await page.locator(`${OSK} .osk-preview`).count(), 0);
      assert.equal(await page.locator('[data-accent-index]').count(), 0);
      await touch.up();
      assert.equal(await value(page, 'secret'), 'e');
    }));
});

describe('enter', () => {
  test('"Listo" sends Enter to the field, submits the form and hides the keyboard', () =>
    withPage({}, async ({ page, touch }) => {
      await focus(page, 'code');
      await touch.tapKey('enter');
      assert.equal(await page.evaluate(() => window.__submits), 1);
      assert.equal(await shown(page), false);
      const keys = await page.evaluate(() => window.__log.filter((e) => e.type.startsWith('key'))
        .map((e) => `${e.type}:${e.key}:${e.id}`));
      assert.deepEqual(keys, ['keydown:Enter:code', 'keyup:Enter:code']);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    }));

  test('a cancelled keydown neither submits nor hides for an action that does not close', () =>
    withPage({}, async ({ page, touch }) => {
      await page.$eval('#name', (el) => {
        el.setAttribute('enterkeyhint', 'enter');
        el.addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); });
      });
      await focus(page, 'name');
      assert.equal(await page.textContent(touch.key('enter')), 'Intro');
      await touch.tapKey('enter');
      assert.equal(await page.evaluate(() => window.__submits), 0);
      assert.equal(await shown(page), true);
    }));

  test('"Siguiente" moves to the next field; the text area\'s enter types a line break', () =>
    withPage({}, async ({ page, touch }) => {
      await page.$eval('#code', (el) => el.setAttribute('enterkeyhint', 'next'));
      await focus(page, 'code');
      assert.equal(await page.textContent(touch.key('enter')), 'Siguiente');
      await touch.tapKey('enter');
      await page.clock.runFor(1);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
      assert.equal(await page.getAttribute(OSK, 'data-layout'), 'text');
      assert.equal(await page.evaluate(() => window.__submits), 0);

      await focus(page, 'notes');
      await touch.tapKey('a');
      await touch.tapKey('enter');
      assert.equal(await value(page, 'notes'), 'a\n');
      assert.equal(await shown(page), true);
      assert.ok(await page.evaluate(() => window.__log.some((e) => e.inputType === 'insertLineBreak')));
    }));
});

describe('physical keyboard and readers', () => {
  test('a reader\'s burst of six keys 10 ms apart plus Enter keeps the keyboard', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'loose');
      for (const c of '750123') {
        await page.keyboard.press(c);
        await page.clock.runFor(10);
      }
      await page.keyboard.press('Enter');
      await page.clock.runFor(500);
      assert.equal(await shown(page), true);
      assert.equal(await value(page, 'loose'), '750123');
    }));

  test('a single key typed by hand hides the keyboard 120 ms later', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'name');
      await page.keyboard.press('x');
      await page.clock.runFor(119);
      assert.equal(await shown(page), true);
      await page.clock.runFor(1);
      assert.equal(await shown(page), false);
      await focus(page, 'loose');
      assert.equal(await shown(page), false, 'the input source is now the keyboard');
    }));

  test('a seventh key 80 ms after a fast burst of six counts as typing by hand', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'loose');
      for (const c of '123456') {
        await page.keyboard.press(c);
        await page.clock.runFor(10);
      }
      await page.clock.runFor(70);
      assert.equal(await shown(page), true);
      await page.keyboard.press('7');
      assert.equal(await shown(page), false);
    }));

  test('Enter alone, or after a slow burst, is typing by hand; shortcuts are not', () =>
    withPage({}, async ({ page }) => {
      await focus(page, 'loose');
      await page.keyboard.press('Control+a');
      await page.clock.runFor(500);
      assert.equal(await shown(page), true);
      await page.keyboard.press('Enter');
      assert.equal(await shown(page), false);
    }));
});

describe('classification', () => {
  test('fields classify into layouts, enter actions and capitalisation in rule order', () =>
    withPage({}, async ({ page }) => {
      const cases = [
        ['<input data-keyboard="NONE">', null],
        ['<input data-keyboard="pin" disabled>', 'numeric secret enter'],
        ['<div data-keyboard="tel-intl"><input type="email"></div>', 'tel-intl enter'],
        ['<input data-keyboard="search">', 'text search'],
        ['<input readonly>', null],
        ['<textarea autocapitalize="words"></textarea>', 'text newline words'],
        ['<input type="checkbox">', null],
        ['<input type="date">', null],
        ['<input inputmode="none">', null],
        ['<input type="password">', 'text secret enter'],
        ['<input type="password" inputmode="numeric" autocapitalize="on">', 'numeric secret enter'],
        ['<input type="number">', 'numeric enter'],
        ['<input type="number" step="5">', 'numeric enter'],
        ['<input type="number" step="0.01">', 'decimal enter'],
        ['<input type="number" step="any">', 'decimal enter'],
        ['<input type="number" inputmode="decimal">', 'decimal enter'],
        ['<input type="email" inputmode="numeric">', 'email enter'],
        ['<input type="url">', 'url go'],
        ['<input type="tel" autocomplete="shipping tel-national">', 'tel enter'],
        ['<input type="tel">', 'tel-intl enter'],
        ['<input type="search">', 'text search'],
        ['<input inputmode="decimal">', 'decimal enter'],
        ['<input inputmode="tel" autocomplete="tel-national">', 'tel enter'],
        ['<input inputmode="email">', 'email enter'],
        ['<input autocomplete="billing postal-code">', 'numeric enter'],
        ['<input autocomplete="one-time-code">', 'numeric enter'],
        ['<input autocomplete="tel">', 'tel-intl enter'],
        ['<input autocomplete="email">', 'email enter'],
        ['<input enterkeyhint="search">', 'text search'],
        ['<input enterkeyhint="send" autocapitalize="characters">', 'text send characters'],
        ['<input autocapitalize="sentences">', 'text enter sentences'],
        ['<input type="email" autocapitalize="words">', 'email enter'],
        ['<form><input></form>', 'text done'],
        ['<form><input enterkeyhint="bogus"></form>', 'text done'],
      ];
      const got = await page.evaluate((cases) => cases.map(([html]) => {
        const box = document.createElement('div');
        box.innerHTML = html;
        document.body.appendChild(box);
        const r = window.NuvraKeyboard.classify(box.querySelector('input, textarea'));
        box.remove();
        if (!r) return null;
        return [r.kind, r.secret ? 'secret' : '', r.enter.action, r.capitalize === 'none' ? '' : r.capitalize]
          .filter(Boolean).join(' ');
      }), cases);
      assert.deepEqual(got.map((g, i) => [cases[i][0], g]), cases);
    }));

  test('layouts carry their rows, prominent keys and accessible names', () =>
    withPage({}, async ({ page, touch }) => {
      const layoutOf = () => page.$$eval(`${OSK} .osk-row`, (rs) => rs.map((r) =>
        Array.from(r.children, (k) => k.getAttribute('data-key')).join(' ')));
      await page.$eval('#loose', (el) => el.setAttribute('type', 'email'));
      await focus(page, 'loose');
      assert.deepEqual(await layoutOf(), ['1 2 3 4 5 6 7 8 9 0', '@ . - _ .com .mx', 'q w e r t y u i o p',
        'a s d f g h j k l ñ', 'shift z x c v b n m backspace', 'page enter hide']);
      const at = await page.locator(touch.key('@')).boundingBox();
      const com = await page.locator(touch.key('.com')).boundingBox();
      assert.ok(Math.abs(com.width / at.width - 4 / 3) < 0.1, 'a longer prominent key is 2 keys, a short one 1.5');
      assert.match(await page.getAttribute(touch.key('@'), 'class'), /osk-prominent/);
      await touch.tapKey('page');
      assert.deepEqual(await layoutOf(), ['1 2 3 4 5 6 7 8 9 0', '@ . - _ + ! # $ % &',
        "' * / = ? ^ ` { | } backspace", 'page ~ : enter hide']);
      await page.$eval('#loose', (el) => el.setAttribute('type', 'url'));
      await page.waitForFunction(() =>
        document.querySelector('[data-on-screen-keyboard]').getAttribute('data-layout') === 'url');
      assert.equal((await layoutOf())[1], '/ : . - .com .mx', 'a new kind returns to the letters page');
      assert.equal(await page.textContent(touch.key('enter')), 'Ir');

      await focus(page, 'name');
      assert.deepEqual(await layoutOf(), ['q w e r t y u i o p', 'a s d f g h j k l ñ',
        'shift z x c v b n m backspace', 'page , dead-acute space . enter hide']);
      await touch.tapKey('page');
      assert.deepEqual(await layoutOf(), ['1 2 3 4 5 6 7 8 9 0', '@ # $ % & - _ ( ) /',
        '¿ ? ¡ ! " \' : ; + backspace', 'page , space . enter hide']);
      const group = page.getByRole('group', { name: 'Teclado en pantalla' });
      for (const name of ['Borrar', 'Espacio', 'Ocultar teclado', 'Letras', 'Listo']) {
        assert.equal(await group.getByRole('button', { name, exact: true }).count(), 1, name);
      }
      await touch.tapKey('page');
      for (const name of ['Mayúsculas', 'Acento', 'Números y símbolos']) {
        assert.equal(await group.getByRole('button', { name, exact: true }).count(), 1, name);
      }
      assert.equal(await page.textContent(touch.key('space')), 'espacio');

      await page.$eval('#code', (el) => el.setAttribute('data-keyboard', 'decimal'));
      await focus(page, 'code');
      assert.equal((await layoutOf())[3], '. 0 backspace');
      await page.$eval('#code', (el) => el.setAttribute('data-keyboard', 'tel-intl'));
      await page.waitForFunction(() =>
        document.querySelector('[data-on-screen-keyboard] [data-key="+"]') !== null);
      assert.equal((await layoutOf())[3], '+ 0 backspace');
    }));
});
