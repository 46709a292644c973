// Browser tests of the embedded pages: Debian's chromium driven by
// playwright-core, pages served by the program's own store under its policy,
// the shell's page interface played by a scripted stand-in.
import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, describe, it } from 'node:test';
import { DOMAIN, LAUNCH, chromium, installShell, makeShell, startServer } from '../browser/harness.mjs';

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

async function openContext({ withShell = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const shell = makeShell();
  const visits = await installShell(context, shell, server.origin, { withShell });
  const page = await context.newPage();
  return { context, page, shell, visits };
}

async function storedSlug(context) {
  const state = await context.storageState();
  const local = state.origins.find((o) => o.origin === server.origin);
  const item = local?.localStorage.find((i) => i.name === 'pos_terminal_slug');
  return item ? item.value : null;
}

async function presetSlug(page, value) {
  await page.goto(`${server.origin}/404`);
  await page.evaluate((v) => localStorage.setItem('pos_terminal_slug', v), value);
}

const tenantUrl = (slug) => `https://${slug}.pos.${DOMAIN}/`;

async function expectPairing(page) {
  await page.locator('#pairing').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#form-heading').textContent(), 'Empareja esta caja');
}

async function toNameMode(page) {
  await page.click('#mode');
  await page.locator('#name').waitFor({ state: 'visible' });
}

async function alertShown(page) {
  const alert = page.locator('#alert');
  await alert.waitFor({ state: 'visible' });
  return {
    title: await page.locator('#alert-title').textContent(),
    body: await page.locator('#alert-body').textContent(),
    button: (await page.locator('#alert-action').textContent()).trim(),
    icon: await page.locator('#alert-action svg').count(),
  };
}

const ok = (data) => ({ value: { status: 200, body: { data } } });

// Slugs that are no single DNS label: each would move the host of the
// tenant's address (or break it) if it were put into the address.
const BAD_SLUGS = ['evil.example/', 'evil.example', 'evil.example?', 'evil.example#', 'a/b', 'a?b', 'a#b',
  'user@evil.example', 'evil:8080', 'mi negocio', ' lupita', 'lupita\n', 'a.b', 'lupita.', 'x'.repeat(64),
  '-abc', 'abc-', 'panadería', '%65vil', 'a\\b', '', 123, true, ['lupita'], { slug: 'lupita' }];
const LUPITA = { tenantId: 't-1', slug: 'lupita', name: 'Panadería Lupita', brand: { primaryColor: '#e4572e' } };

describe('start-up', () => {
  let ctx;
  beforeEach(async () => { ctx = await openContext(); });
  afterEach(async () => { await ctx.context.close(); });

  it('shows the pairing screen in code mode with the code field focused when nothing is stored', async () => {
    const { page, shell } = ctx;
    await page.goto(`${server.origin}/`);
    await expectPairing(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    assert.equal(await page.locator('#launcher').isVisible(), false);
    assert.equal(shell.calls.length, 0);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });

  it('with a stored slug checks for updates, then opens the web app whatever the answer', async () => {
    const { page, shell, visits } = ctx;
    await presetSlug(page, 'mi-negocio');
    let release;
    shell.answers.push(() => new Promise((resolve) => { release = resolve; }));
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => document.getElementById('launcher-text').textContent === 'Buscando actualizaciones…');
    assert.equal(await page.locator('#pairing').isVisible(), false);
    assert.deepEqual(shell.calls, [{ cmd: 'apply_update', args: {} }]);
    assert.equal(visits.length, 0, 'waits for apply_update to settle');
    release({ value: false });
    await page.waitForURL(tenantUrl('mi-negocio'));
  });

  for (const [label, answer] of [['answers another value', { value: { anything: 1 } }],
    ['is rejected', { error: 'Command apply_update not allowed by ACL' }]]) {
    it(`opens the web app when apply_update ${label}`, async () => {
      const { page, shell } = ctx;
      await presetSlug(page, 'otro');
      shell.answers.push(answer);
      await page.goto(`${server.origin}/index.html`);
      await page.waitForURL(tenantUrl('otro'));
      assert.equal(shell.commands('apply_update').length, 1);
    });
  }

  it('"#olvidar" removes the stored slug, drops fragment and query, and shows pairing without apply_update', async () => {
    const { page, shell, context } = ctx;
    for (const stored of ['mi-negocio', null]) {
      if (stored) await presetSlug(page, stored);
      await page.goto(`${server.origin}/?desde=ajustes#olvidar`);
      await expectPairing(page);
      assert.equal(page.url(), `${server.origin}/`);
      assert.equal(await storedSlug(context), null);
    }
    assert.equal(shell.calls.length, 0);
  });

  for (const fragment of ['#OLVIDAR', '#olvidar-ya']) {
    it(`"${fragment}" is not the forget fragment: a stored slug still launches`, async () => {
      const { page, shell } = ctx;
      await presetSlug(page, 'mi-negocio');
      await page.goto(`${server.origin}/${fragment}`);
      await page.waitForURL(tenantUrl('mi-negocio'));
      assert.equal(shell.commands('apply_update').length, 1);
    });
  }

  it('a stored empty text means not paired', async () => {
    const { page, shell } = ctx;
    await presetSlug(page, '');
    await page.goto(`${server.origin}/`);
    await expectPairing(page);
    assert.equal(shell.calls.length, 0);
  });

  it('a stored value that is no DNS label counts as no pairing: pairing screen, no call, no visit', async () => {
    const { page, shell, visits } = ctx;
    for (const stored of BAD_SLUGS.filter((v) => typeof v === 'string')) {
      await presetSlug(page, stored);
      await page.goto(`${server.origin}/`);
      await expectPairing(page);
      assert.equal(await page.locator('#launcher').isVisible(), false, JSON.stringify(stored));
    }
    assert.deepEqual(shell.calls, []);
    assert.deepEqual(visits, []);
  });

  it('a stored slug with capitals opens the same, case-insensitive host', async () => {
    const { page } = ctx;
    await presetSlug(page, 'Mi-Negocio');
    await page.goto(`${server.origin}/`);
    await page.waitForURL(tenantUrl('mi-negocio'));
  });

  it('any path without a file of its own gets a working start page', async () => {
    const { page } = ctx;
    await page.goto(`${server.origin}/caja/ajustes/`);
    await expectPairing(page);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });
});

describe('start-up without the shell interface', () => {
  it('opens the web app of a stored slug even when the interface is missing', async () => {
    const { context, page } = await openContext({ withShell: false });
    try {
      await presetSlug(page, 'sin-shell');
      await page.goto(`${server.origin}/`);
      await page.waitForURL(tenantUrl('sin-shell'));
    } finally { await context.close(); }
  });

  it('a pairing request without the interface shows "Sin conexión"', async () => {
    const { context, page } = await openContext({ withShell: false });
    try {
      await page.goto(`${server.origin}/`);
      await page.locator('#code').pressSequentially('123456');
      await page.click('#submit');
      assert.equal((await alertShown(page)).title, 'Sin conexión');
    } finally { await context.close(); }
  });
});

describe('pairing form', () => {
  let ctx;
  beforeEach(async () => {
    ctx = await openContext();
    await ctx.page.goto(`${server.origin}/`);
    await expectPairing(ctx.page);
  });
  afterEach(async () => { await ctx.context.close(); });

  it('the code field keeps only the first six digits', async () => {
    const { page } = ctx;
    await page.locator('#code').pressSequentially('12a34-56789');
    assert.equal(await page.inputValue('#code'), '123456');
    assert.equal(await page.isEnabled('#submit'), true);
  });

  it('the code field carries its attributes', async () => {
    const attrs = await ctx.page.evaluate(() => {
      const f = document.getElementById('code');
      return ['type', 'inputmode', 'autocomplete', 'pattern', 'maxlength', 'placeholder', 'aria-label']
        .map((a) => f.getAttribute(a));
    });
    assert.deepEqual(attrs, ['text', 'numeric', 'one-time-code', '[0-9]*', '6', '000000',
      'Código de emparejamiento de seis dígitos']);
  });

  it('with five digits "Continuar" stays disabled and Enter sends nothing', async () => {
    const { page, shell } = ctx;
    await page.locator('#code').pressSequentially('12345');
    assert.equal(await page.isDisabled('#submit'), true);
    assert.equal((await page.textContent('#submit')).trim(), 'Continuar');
    await page.press('#code', 'Enter');
    await page.waitForTimeout(100);
    assert.equal(shell.calls.length, 0);
  });

  it('Enter with six digits redeems the code and shows the busy state', async () => {
    const { page, shell } = ctx;
    let release;
    shell.answers.push(() => new Promise((resolve) => { release = resolve; }));
    await page.locator('#code').pressSequentially('654321');
    await page.press('#code', 'Enter');
    await page.waitForFunction(() => document.getElementById('submit').textContent === 'Buscando…');
    assert.deepEqual(shell.calls, [{ cmd: 'redeem_terminal_code', args: { code: '654321' } }]);
    for (const sel of ['#code', '#submit', '#mode']) assert.equal(await page.isDisabled(sel), true, sel);
    await page.evaluate(() => document.getElementById('pairing-form').requestSubmit());
    assert.equal(shell.calls.length, 1, 'a submit while busy is ignored');
    release({ value: { status: 410, body: {} } });
    assert.equal((await alertShown(page)).title, 'El código caducó');
    assert.equal(await page.isEnabled('#code'), true);
  });

  it('switching modes keeps both texts and shows each mode\'s texts', async () => {
    const { page } = ctx;
    await page.locator('#code').pressSequentially('123');
    await toNameMode(page);
    assert.equal(await page.textContent('#form-heading'), '¿Cuál es tu negocio?');
    assert.equal(await page.textContent('#form-hint'),
      'Escribe el subdominio con el que entras al panel, o la dirección de tu sitio.');
    assert.equal(await page.textContent('#mode'), 'Usar un código del panel');
    await page.waitForFunction(() => document.activeElement.id === 'name');
    await page.locator('#name').pressSequentially('Mi Negocio');
    await page.click('#mode');
    await page.waitForFunction(() => document.activeElement.id === 'code');
    assert.equal(await page.textContent('#form-hint'),
      'En el panel, abre Ajustes › Punto de venta › Cajas y pulsa «Emparejar una caja». Escribe aquí los seis dígitos.');
    assert.equal(await page.inputValue('#code'), '123');
    await toNameMode(page);
    assert.equal(await page.inputValue('#name'), 'Mi Negocio');
  });

  it('normalises names as the table says, in the rules, the preview line and the request', async () => {
    const { page, shell } = ctx;
    const table = [
      ['https://Mi-Negocio.example.com:8443/caja?x=1', { kind: 'hostname', value: 'mi-negocio.example.com' }],
      ['Mi Negocio', { kind: 'slug', value: 'mi-negocio' }],
      ['mi - negocio', { kind: 'slug', value: 'mi-negocio' }],
      ['mi__negocio', { kind: 'slug', value: 'mi-negocio' }],
      ['  Tacos_El  Güero ', null],
      ['  Tacos_El  Guero ', { kind: 'slug', value: 'tacos-el-guero' }],
      ['tienda', null], ['pos', null], ['ente publico', null], ['connect', null], ['www', null],
      ['-abc', null], ['panadería', null], ['a.b', null], ['192.168.0.1', null], ['mi negocio.com', null],
      ['caja.mi-negocio.com.mx', { kind: 'hostname', value: 'caja.mi-negocio.com.mx' }],
      ['-mal.com', null], ['mi..negocio.com', null], ['', null], ['https://', null],
    ];
    const got = await page.evaluate((texts) => texts.map((t) => window.NuvraPairing.normalizeName(t)),
      table.map(([t]) => t));
    table.forEach(([text, want], i) => assert.deepEqual(got[i], want, text));

    await toNameMode(page);
    const preview = async () => page.evaluate(() => {
      const p = document.getElementById('name-preview');
      return [p.querySelector('strong').textContent, p.textContent];
    });
    assert.deepEqual(await preview(), ['mi-negocio', `mi-negocio.pos.${DOMAIN}`]);
    assert.equal(await page.isDisabled('#submit'), true);
    for (const [text, want] of table) {
      await page.fill('#name', text);
      const [bold, line] = await preview();
      if (want?.kind === 'hostname') assert.deepEqual([bold, line], [want.value, want.value], text);
      else assert.deepEqual([bold, line], [want ? want.value : 'mi-negocio', `${want ? want.value : 'mi-negocio'}.pos.${DOMAIN}`], text);
      assert.equal(await page.isEnabled('#submit'), want !== null, text);
    }
    await page.fill('#name', 'https://Mi-Negocio.example.com:8443/caja?x=1');
    shell.answers.push({ value: { status: 404, body: {} } });
    await page.press('#name', 'Enter');
    await alertShown(page);
    assert.deepEqual(shell.calls, [{ cmd: 'fetch_terminal_tenant', args: { kind: 'hostname', value: 'mi-negocio.example.com' } }]);
  });

  it('maps every answer to its outcome, title, body and recovery button', async () => {
    const { page, shell } = ctx;
    const R = 'Reintentar', S = 'Buscar otro', N = 'Escribir otro código';
    const rows = [
      [{ error: 'Command redeem_terminal_code not allowed by ACL' }, 'Sin conexión',
        'Este aparato no alcanza el servidor. Revisa el wifi o el cable y reintenta.', R],
      [{ value: { status: 404, body: { code: 'tenant_missing' } } }, 'No encontramos ese negocio',
        'Revisa cómo se escribe, o empareja con un código desde el panel.', S],
      [{ value: { status: 200, body: { data: { tenantId: 7, slug: '', name: 'X' } } } }, 'Ese negocio no tiene dirección de caja',
        'Escribe el subdominio que usas para entrar al panel.', S],
      [{ value: { status: 403, body: { code: 'capability_inactive' } } }, 'Ese negocio no tiene esta terminal contratada',
        'Quien administra el negocio puede encenderla desde el panel.', S],
      [{ value: { status: 404, body: { code: 'code_unknown' } } }, 'Ese código no existe',
        'Revisa los seis dígitos, o pide uno nuevo en el panel.', N],
      [{ value: { status: 409, body: null } }, 'Ese código no existe',
        'Revisa los seis dígitos, o pide uno nuevo en el panel.', N],
      [{ value: { status: 410, body: 'gone' } }, 'El código caducó',
        'Pide otro en el panel: cada código dura diez minutos.', N],
      [{ value: { status: 409, body: { code: 'code_used' } } }, 'Este código ya se usó',
        'Cada código empareja un solo aparato. Pide otro en el panel.', N],
      [{ value: { status: 429, body: {} } }, 'Demasiados intentos', 'Espera un minuto y vuelve a intentarlo.', R],
      [{ value: { status: 502, body: {} } }, 'Estamos actualizando',
        'El servidor vuelve en un momento. Reintenta en un minuto.', R],
      [{ value: { status: 503 } }, 'Estamos actualizando',
        'El servidor vuelve en un momento. Reintenta en un minuto.', R],
      [{ value: { status: 200, body: null } }, 'El servidor no pudo contestar',
        'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.', R],
      [{ value: { status: 200, body: { data: { tenantId: 0, slug: 'x' } } } }, 'El servidor no pudo contestar',
        'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.', R],
      [{ value: { status: 403, body: { code: 'forbidden' } } }, 'El servidor no pudo contestar',
        'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.', R],
      [{ value: { status: 501, body: {} } }, 'El servidor no pudo contestar',
        'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.', R],
      [{ value: { status: 302, body: {} } }, 'El servidor no pudo contestar',
        'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.', R],
    ];
    await page.locator('#code').pressSequentially('123456');
    for (const [answer, title, body, button] of rows) {
      shell.answers.push(answer);
      await page.click('#submit');
      const shown = await alertShown(page);
      assert.deepEqual(shown, { title, body, button, icon: button === R ? 1 : 0 }, JSON.stringify(answer));
      assert.equal(await page.getAttribute('#alert', 'role'), 'alert');
      if (button === N) {
        await page.click('#alert-action');
        await page.waitForFunction(() => document.activeElement.id === 'code');
        assert.equal(await page.inputValue('#code'), '');
        await page.locator('#code').pressSequentially('123456');
      } else if (button === S) {
        await page.click('#alert-action');
        await page.locator('#alert').waitFor({ state: 'hidden' });
        assert.equal(await page.inputValue('#code'), '123456');
      }
    }
  });

  it('retry resends the same request after offline, rate_limited and updating', async () => {
    const { page, shell } = ctx;
    await toNameMode(page);
    await page.locator('#name').pressSequentially('Mi Negocio');
    shell.answers.push({ error: 'timeout' }, { value: { status: 429 } }, { value: { status: 504 } },
      { value: { status: 404, body: {} } });
    await page.click('#submit');
    for (const title of ['Sin conexión', 'Demasiados intentos', 'Estamos actualizando']) {
      assert.equal((await alertShown(page)).title, title);
      await page.click('#alert-action');
    }
    assert.equal((await alertShown(page)).title, 'No encontramos ese negocio');
    const want = { cmd: 'fetch_terminal_tenant', args: { kind: 'slug', value: 'mi-negocio' } };
    assert.deepEqual(shell.calls, [want, want, want, want]);
  });

  it('the alert disappears while a retried request is in flight', async () => {
    const { page, shell } = ctx;
    await page.locator('#code').pressSequentially('111111');
    let release;
    shell.answers.push({ error: 'x' }, () => new Promise((resolve) => { release = resolve; }));
    await page.click('#submit');
    await alertShown(page);
    await page.click('#alert-action');
    await page.locator('#alert').waitFor({ state: 'hidden' });
    assert.equal(await page.textContent('#submit'), 'Buscando…');
    release({ value: { status: 500 } });
    assert.equal((await alertShown(page)).title, 'El servidor no pudo contestar');
    assert.deepEqual(shell.commands('redeem_terminal_code').map((c) => c.args), [{ code: '111111' }, { code: '111111' }]);
  });

  it('code_unknown in name mode: its recovery empties the code text and keeps the name text', async () => {
    const { page, shell } = ctx;
    await page.locator('#code').pressSequentially('42');
    await toNameMode(page);
    await page.locator('#name').pressSequentially('lupita');
    shell.answers.push({ value: { status: 404, body: { code: 'code_unknown' } } });
    await page.click('#submit');
    assert.equal((await alertShown(page)).button, 'Escribir otro código');
    await page.click('#alert-action');
    await page.waitForFunction(() => document.activeElement.id === 'name');
    assert.equal(await page.inputValue('#name'), 'lupita');
    await page.click('#mode');
    assert.equal(await page.inputValue('#code'), '');
  });

  it('a tenant record whose slug is no DNS label gives no_slug and the page goes nowhere', async () => {
    const { page, shell, context, visits } = ctx;
    await page.locator('#code').pressSequentially('123456');
    for (const slug of BAD_SLUGS) {
      shell.answers.push(ok({ tenantId: 't-9', slug, name: 'Malo' }));
      await page.click('#submit');
      const shown = await alertShown(page);
      assert.equal(shown.title, 'Ese negocio no tiene dirección de caja', JSON.stringify(slug));
      await page.click('#alert-action');
      await page.locator('#alert').waitFor({ state: 'hidden' });
    }
    assert.equal(await page.locator('#confirm').isVisible(), false);
    assert.equal(page.url(), `${server.origin}/`);
    assert.deepEqual(visits, []);
    assert.equal(await storedSlug(context), null);
  });

  for (const slug of ['x'.repeat(63), 'Mi-Negocio', '7', 'xn--panadera-i2a']) {
    it(`the label "${slug.length > 20 ? `${slug.length} letters` : slug}" is a slug: stored as given, opened`, async () => {
      const { page, shell, context, visits } = ctx;
      await page.locator('#code').pressSequentially('123456');
      shell.answers.push(ok({ tenantId: 't-1', slug, name: 'Bueno' }));
      await page.click('#submit');
      await page.locator('#confirm').waitFor({ state: 'visible' });
      assert.equal(await page.textContent('#tenant-address'), `${slug}.pos.${DOMAIN}`);
      await page.click('#confirm-yes');
      await page.waitForURL(tenantUrl(slug.toLowerCase()));
      assert.deepEqual(visits, [tenantUrl(slug.toLowerCase())]);
      assert.equal(await storedSlug(context), slug);
    });
  }

  it('confirming stores the record\'s slug and opens its web app', async () => {
    const { page, shell, context, visits } = ctx;
    await toNameMode(page);
    await page.locator('#name').pressSequentially('https://www.panaderialupita.mx/menu');
    shell.answers.push(ok(LUPITA));
    await page.click('#submit');
    await page.locator('#confirm').waitFor({ state: 'visible' });
    assert.deepEqual(shell.calls, [{ cmd: 'fetch_terminal_tenant', args: { kind: 'hostname', value: 'www.panaderialupita.mx' } }]);
    assert.equal(await page.textContent('#confirm-heading'), '¿Es Panadería Lupita?');
    assert.equal(await page.textContent('#confirm-text'),
      'Al confirmar, esta caja queda guardada para Panadería Lupita y el equipo entra con su NIP.');
    assert.equal((await page.textContent('#confirm-yes')).trim(), 'Sí, es mi negocio');
    assert.equal((await page.textContent('#confirm-no')).trim(), 'No, buscar otro');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-yes');
    assert.equal(await page.textContent('#tenant-name'), 'Panadería Lupita');
    assert.equal(await page.textContent('#tenant-address'), `lupita.pos.${DOMAIN}`);
    assert.equal(await page.getAttribute('#preview', 'aria-hidden'), null);
    assert.equal(await page.locator('#preview').evaluate((e) => getComputedStyle(e).borderTopColor), 'rgb(228, 87, 46)');
    assert.equal(await storedSlug(context), null, 'nothing stored before confirmation');
    await page.click('#confirm-yes');
    await page.waitForURL(tenantUrl('lupita'));
    assert.deepEqual(visits, [tenantUrl('lupita')]);
    assert.equal(await storedSlug(context), 'lupita');
    assert.equal(shell.commands('apply_update').length, 0);
  });

  for (const how of ['"No, buscar otro"', 'Escape']) {
    it(`${how} returns to the form with the code text empty and the name text kept`, async () => {
      const { page, shell, context } = ctx;
      await page.locator('#code').pressSequentially('12');
      await toNameMode(page);
      await page.locator('#name').pressSequentially('lupita');
      shell.answers.push(ok(LUPITA));
      await page.click('#submit');
      await page.locator('#confirm').waitFor({ state: 'visible' });
      if (how === 'Escape') await page.keyboard.press('Escape');
      else await page.click('#confirm-no');
      await page.locator('#pairing-form').waitFor({ state: 'visible' });
      assert.equal(await page.locator('#confirm').isVisible(), false);
      assert.equal(await page.textContent('#form-heading'), '¿Cuál es tu negocio?');
      // The empty panel beside the form keeps nothing of the business.
      assert.deepEqual(await page.locator('#preview').evaluate((e) => ({
        border: getComputedStyle(e).borderTopColor, branded: e.classList.contains('branded'),
        color: e.style.getPropertyValue('--tenant-color'),
        tenant: document.getElementById('preview-tenant').textContent.trim(),
        empty: getComputedStyle(document.getElementById('preview-empty')).display,
      })), { border: 'rgb(51, 51, 51)', branded: false, color: '', tenant: '', empty: 'flex' });
      await page.waitForFunction(() => document.activeElement.id === 'name');
      assert.equal(await page.inputValue('#name'), 'lupita');
      assert.equal(await page.locator('#alert').isVisible(), false);
      assert.equal(await storedSlug(context), null);
      await page.click('#mode');
      assert.equal(await page.inputValue('#code'), '');
    });
  }

  it('a record without brand, or with a logo the policy blocks, shows the tile; a data: logo shows', async () => {
    const { page, shell } = ctx;
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const cases = [
      [{ tenantId: 1, slug: 'a', name: '<img src=x>' }, 'tile', null],
      [{ tenantId: 1, slug: 'b', name: 'B', brand: { logoUrl: 'https://cdn.example.com/logo.png', primaryColor: 'rgb(1, 2, 3)' } }, 'tile', 'rgb(1, 2, 3)'],
      [{ tenantId: 1, slug: 'c', name: 'C', brand: { logoUrl: pixel } }, 'image', null],
      [{ tenantId: 1, slug: 'd', name: 'D', brand: { primaryColor: 'not a colour' } }, 'tile', null],
    ];
    await page.locator('#code').pressSequentially('123456');
    for (const [tenant, kind, color] of cases) {
      shell.answers.push(ok(tenant));
      await page.click('#submit');
      await page.locator('#confirm').waitFor({ state: 'visible' });
      assert.equal(await page.textContent('#confirm-heading'), `¿Es ${tenant.name}?`, 'names are text, not markup');
      const sel = kind === 'tile' ? '#tenant-logo .tenant-tile' : '#tenant-logo img';
      await page.locator(sel).waitFor({ state: 'visible' });
      const box = await page.locator(sel).boundingBox();
      assert.deepEqual([box.width, box.height], [112, 112], tenant.slug);
      if (kind === 'tile') {
        assert.equal(await page.locator('#tenant-logo img').count(), 0, tenant.slug);
        assert.equal(await page.locator('#tenant-logo .shop-icon').count(), 1, tenant.slug);
        const bg = await page.locator(sel).evaluate((e) => getComputedStyle(e).backgroundColor);
        assert.equal(bg, color ?? 'rgb(18, 18, 18)', tenant.slug);
      } else {
        assert.equal(await page.getAttribute(sel, 'alt'), '');
      }
      await page.click('#confirm-no');
      await page.locator('#code').pressSequentially('123456');
    }
  });
});

describe('look', () => {
  it('two columns from 64rem, one below; dark theme; touch targets', async () => {
    const { context, page } = await openContext();
    try {
      await page.goto(`${server.origin}/`);
      await expectPairing(page);
      const layout = () => page.evaluate(() => {
        const vis = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
        return { preview: vis('preview'), smallLogo: vis('small-logo') };
      });
      await page.setViewportSize({ width: 1024, height: 768 });
      assert.deepEqual(await layout(), { preview: true, smallLogo: false });
      const form = await page.locator('.pairing-main').boundingBox();
      const preview = await page.locator('#preview').boundingBox();
      assert.ok(preview.x + preview.width <= form.x, 'preview beside the form');
      assert.ok(form.width <= 32 * 16 + 0.5, `form column at most 32rem (${form.width})`);
      await page.setViewportSize({ width: 1023, height: 768 });
      assert.deepEqual(await layout(), { preview: false, smallLogo: true });
      const look = await page.evaluate(() => {
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          bg: cs('body').backgroundColor, fg: cs('body').color, font: cs('body').fontFamily,
          accent: cs('#submit').backgroundColor, onAccent: cs('#submit').color,
          code: cs('#code').fontSize, letterSpacing: cs('#code').letterSpacing,
        };
      });
      assert.equal(look.bg, 'rgb(18, 18, 18)');
      assert.equal(look.fg, 'rgb(240, 240, 240)');
      assert.match(look.font, /^Inter/);
      assert.equal(look.accent, 'rgb(135, 129, 255)');
      assert.equal(look.onAccent, 'rgb(20, 20, 31)');
      // extra large at 768px of smaller side: 3.6vmin = 27.648px
      assert.equal(look.code, '27.648px');
      assert.equal(look.letterSpacing, `${27.648 * 0.5}px`);
      for (const sel of ['#code', '#submit']) {
        const box = await page.locator(sel).boundingBox();
        assert.ok(box.height >= 48, `${sel} at least 48px high`);
      }
      assert.equal(await page.evaluate(() => document.fonts.check('16px Inter')), true);
      assert.equal(await page.getAttribute('#small-logo', 'aria-label'), 'Nuvra');
    } finally { await context.close(); }
  });
});

describe('identification page', () => {
  for (const [value, shown] of [[3, '3'], [12, '12'], [undefined, ''], [0, '']]) {
    it(`global ${value} shows "${shown}"`, async () => {
      const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
      try {
        if (value !== undefined) await context.addInitScript((v) => { window.__NUVRA_MONITOR_NUMBER__ = v; }, value);
        await context.addInitScript(() => {
          window.__violations = [];
          document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
        });
        const page = await context.newPage();
        const response = await page.goto(`${server.origin}/identificar`);
        const csp = response.headers()['content-security-policy'];
        const html = await response.text();
        const nonce = /nonce="(\d+)"/.exec(html)[1];
        assert.match(csp, new RegExp(`style-src [^;]*'nonce-${nonce}'`));
        const got = await page.evaluate(() => {
          const n = document.getElementById('number');
          const cs = getComputedStyle(n);
          const body = getComputedStyle(document.body);
          const r = n.getBoundingClientRect();
          return { text: n.textContent, color: cs.color, size: cs.fontSize, weight: cs.fontWeight,
            bg: body.backgroundColor, cx: r.left + r.width / 2, cy: r.top + r.height / 2, h: r.height,
            title: document.title, live: n.getAttribute('aria-live'), scripts: document.scripts.length,
            violations: window.__violations };
        });
        assert.equal(got.text, shown);
        assert.equal(got.bg, 'rgb(0, 0, 0)');
        assert.equal(got.title, 'Identificar monitor');
        assert.equal(got.live, 'polite');
        assert.equal(got.scripts, 1);
        assert.deepEqual(got.violations, []);
        if (shown) {
          assert.equal(got.color, 'rgb(255, 255, 255)');
          assert.equal(got.size, '180px');
          assert.equal(got.weight, '700');
          assert.equal(got.h, 180, 'one line');
          assert.ok(Math.abs(got.cx - 400) <= 1 && Math.abs(got.cy - 300) <= 1, `centred (${got.cx}, ${got.cy})`);
        }
      } finally { await context.close(); }
    });
  }
});

describe('not-found page', () => {
  it('"/404" and "/_not-found" give the same page, styled by its nonce', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const a = await (await page.goto(`${server.origin}/404`)).text();
      const b = await (await page.goto(`${server.origin}/_not-found`)).text();
      const strip = (t) => t.replace(/nonce="\d+"/, '');
      assert.equal(strip(a), strip(b));
      assert.notEqual(a, b, 'each response draws its own nonce');
      assert.equal(await page.title(), '404: This page could not be found.');
      assert.equal(await page.textContent('h1'), '404');
      const border = await page.locator('h1').evaluate((e) => getComputedStyle(e).borderRightWidth);
      assert.equal(border, '1px');
    } finally { await context.close(); }
  });
});

describe('inline scripts after comments', () => {
  it('every script that the browser runs after a comment closed at once carries its hash', async () => {
    // The fixture store, made by the same generator as the program's.
    const fixture = await startServer('fixture');
    const context = await browser.newContext();
    try {
      await context.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
      });
      const page = await context.newPage();
      const response = await page.goto(`${fixture.origin}/comments`);
      assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
      assert.deepEqual(await page.evaluate(() => ({ ran: window.__ran, violations: window.__violations })), {
        ran: ['afterEmpty', 'afterDash', 'afterBang', 'afterDashes', 'last'],
        violations: [],
      });
    } finally {
      await context.close();
      await fixture.close();
    }
  });
});
