// Start page: opens the paired business's web app, or pairs this terminal
// with a business by a panel code or by the business's name.
(function () {
  'use strict';

  var P = window.NuvraPairing;
  var DOMAIN = window.__NUVRA_CONFIG__.tenantWebDomain;
  var SLUG_KEY = 'pos_terminal_slug';

  var ICONS = {
    retry: '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M21 12a9 9 0 1 1-2.64-6.36L21 8"/><path d="M21 3v5h-5"/></svg>',
    check: '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M20 6 9 17l-5-5"/></svg>',
    back: '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M19 12H5"/><path d="m12 19-7-7 7-7"/></svg>',
    shop: '<svg class="icon shop-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 9 4.5 4h15L21 9"/><path d="M3 9a3 3 0 0 0 6 0 3 3 0 0 0 6 0 3 3 0 0 0 6 0"/><path d="M5 11.5V20h14v-8.5"/><path d="M10 20v-5h4v5"/></svg>'
  };

  function $(id) { return document.getElementById(id); }

  var el = {
    launcher: $('launcher'), launcherText: $('launcher-text'),
    pairing: $('pairing'), form: $('pairing-form'),
    heading: $('form-heading'), hint: $('form-hint'),
    codeGroup: $('code-group'), code: $('code'),
    nameGroup: $('name-group'), name: $('name'), namePreview: $('name-preview'),
    alert: $('alert'), alertTitle: $('alert-title'), alertBody: $('alert-body'), alertAction: $('alert-action'),
    submit: $('submit'), mode: $('mode'),
    confirm: $('confirm'), confirmHeading: $('confirm-heading'), confirmText: $('confirm-text'),
    yes: $('confirm-yes'), no: $('confirm-no'),
    preview: $('preview'), previewEmpty: $('preview-empty'), previewTenant: $('preview-tenant'),
    tenantLogo: $('tenant-logo'), tenantName: $('tenant-name'), tenantAddress: $('tenant-address')
  };

  var state = {
    mode: 'code', code: '', name: '',
    busy: false, saving: false,
    outcome: null, tenant: null, last: null
  };

  // The shell's internal page entry; a missing entry is a rejected call.
  function invoke(command, args) {
    return new Promise(function (resolve) {
      resolve(window.__NUVRA_DESKTOP_IPC__.invoke(command, args));
    });
  }

  // A stored value that is no slug counts as no pairing.
  function readSlug() {
    var slug = null;
    try { slug = window.localStorage.getItem(SLUG_KEY); } catch (e) { /* no storage */ }
    return P.isSlug(slug) ? slug : null;
  }

  // Every address built from a slug passes here.
  function openTenant(slug) {
    if (P.isSlug(slug)) window.location.replace('https://' + P.tenantHost(slug, DOMAIN));
  }

  function nextFrame(fn) { window.requestAnimationFrame(fn); }

  function focusField() {
    nextFrame(function () { (state.mode === 'code' ? el.code : el.name).focus(); });
  }

  function setButton(button, icon, label) {
    button.innerHTML = icon ? ICONS[icon] : '';
    var span = document.createElement('span');
    span.textContent = label;
    button.appendChild(span);
  }

  function canSubmit() {
    if (state.busy) return false;
    return state.mode === 'code' ? /^[0-9]{6}$/.test(state.code) : P.normalizeName(state.name) !== null;
  }

  function renderNamePreview() {
    var n = P.normalizeName(state.name);
    var line = el.namePreview;
    line.textContent = '';
    var strong = document.createElement('strong');
    if (n && n.kind === 'hostname') {
      strong.textContent = n.value;
      line.appendChild(strong);
      return;
    }
    strong.textContent = n ? n.value : 'mi-negocio';
    line.appendChild(strong);
    line.appendChild(document.createTextNode('.pos.' + DOMAIN));
  }

  function tenantName(tenant) { return tenant.name == null ? '' : String(tenant.name); }

  function validColor(c) {
    return typeof c === 'string' && c !== '' && window.CSS && CSS.supports('color', c);
  }

  function showTile(color) {
    var tile = document.createElement('div');
    tile.className = 'tenant-tile';
    if (color) tile.style.setProperty('background-color', color);
    tile.innerHTML = ICONS.shop;
    el.tenantLogo.textContent = '';
    el.tenantLogo.appendChild(tile);
  }

  // The empty panel is neutral: nothing of the last business stays.
  function clearTenantPreview() {
    el.preview.style.removeProperty('--tenant-color');
    el.preview.classList.remove('branded');
    el.tenantLogo.textContent = '';
    el.tenantName.textContent = '';
    el.tenantAddress.textContent = '';
  }

  // A record may lack `brand`; a logo that cannot load (another origin is
  // refused by the page policy) falls back to the tile.
  function renderTenantPreview(tenant) {
    var brand = tenant.brand !== null && typeof tenant.brand === 'object' ? tenant.brand : {};
    var color = validColor(brand.primaryColor) ? brand.primaryColor : null;
    if (color) {
      el.preview.style.setProperty('--tenant-color', color);
      el.preview.classList.add('branded');
    }
    if (typeof brand.logoUrl === 'string' && brand.logoUrl !== '') {
      var img = document.createElement('img');
      img.className = 'tenant-image';
      img.alt = '';
      img.width = 112;
      img.height = 112;
      img.addEventListener('error', function () { if (state.tenant === tenant) showTile(color); });
      img.src = brand.logoUrl;
      el.tenantLogo.textContent = '';
      el.tenantLogo.appendChild(img);
    } else {
      showTile(color);
    }
    el.tenantName.textContent = tenantName(tenant);
    el.tenantAddress.textContent = P.tenantHost(tenant.slug, DOMAIN);
  }

  function render() {
    var code = state.mode === 'code';
    var tenant = state.tenant;

    el.pairing.classList.toggle('has-tenant', !!tenant);
    el.form.hidden = !!tenant;
    el.confirm.hidden = !tenant;

    el.heading.textContent = code ? 'Empareja esta caja' : '¿Cuál es tu negocio?';
    el.hint.textContent = code
      ? 'En el panel, abre Ajustes › Punto de venta › Cajas y pulsa «Emparejar una caja». Escribe aquí los seis dígitos.'
      : 'Escribe el subdominio con el que entras al panel, o la dirección de tu sitio.';
    el.codeGroup.hidden = !code;
    el.nameGroup.hidden = code;
    if (el.code.value !== state.code) el.code.value = state.code;
    if (el.name.value !== state.name) el.name.value = state.name;
    el.code.disabled = state.busy;
    el.name.disabled = state.busy;
    renderNamePreview();

    if (state.outcome) {
      var o = P.OUTCOMES[state.outcome];
      el.alert.hidden = false;
      el.alert.dataset.outcome = state.outcome;
      el.alertTitle.textContent = o.title;
      el.alertBody.textContent = o.body;
      var arrow = o.recovery === 'retry' || o.recovery === 'wait';
      setButton(el.alertAction, arrow ? 'retry' : null, P.RECOVERY_LABELS[o.recovery]);
      el.alertAction.dataset.recovery = o.recovery;
    } else {
      el.alert.hidden = true;
      delete el.alert.dataset.outcome;
    }

    el.submit.textContent = state.busy ? 'Buscando…' : 'Continuar';
    el.submit.disabled = !canSubmit();
    el.mode.textContent = code ? 'Usar el nombre del negocio' : 'Usar un código del panel';
    el.mode.disabled = state.busy;

    if (tenant) {
      var name = tenantName(tenant);
      el.confirmHeading.textContent = '¿Es ' + name + '?';
      el.confirmText.textContent = 'Al confirmar, esta caja queda guardada para ' + name +
        ' y el equipo entra con su NIP.';
      setButton(el.yes, 'check', state.saving ? 'Guardando…' : 'Sí, es mi negocio');
      setButton(el.no, 'back', 'No, buscar otro');
      el.yes.disabled = state.saving;
      el.no.disabled = state.saving;
      el.previewEmpty.hidden = true;
      el.previewTenant.hidden = false;
      el.preview.removeAttribute('aria-hidden');
    } else {
      clearTenantPreview();
      el.previewEmpty.hidden = false;
      el.previewTenant.hidden = true;
      el.preview.setAttribute('aria-hidden', 'true');
    }
  }

  function parseAnswer(answer) {
    if (typeof answer !== 'string') return answer;
    try { return JSON.parse(answer); } catch (e) { return answer; }
  }

  // Pairing request -> pairing result; a rejected call is `offline`.
  function send(req) {
    var call;
    if (req.kind === 'code') {
      call = invoke('redeem_terminal_code', { code: req.code });
    } else {
      var n = P.normalizeName(req.text);
      if (!n) return Promise.resolve({ ok: false, reason: 'invalid_input' });
      call = invoke('fetch_terminal_tenant', { kind: n.kind, value: n.value });
    }
    return call.then(function (answer) {
      return P.toResult(parseAnswer(answer));
    }, function () {
      return { ok: false, reason: 'offline' };
    });
  }

  function request(req) {
    state.last = req;
    state.busy = true;
    state.outcome = null;
    render();
    send(req).then(function (result) {
      state.busy = false;
      if (result.ok) {
        state.tenant = result.tenant;
        renderTenantPreview(result.tenant);
        render();
        el.yes.focus();
      } else {
        state.outcome = result.reason;
        render();
      }
    });
  }

  function submit() {
    if (state.busy || state.tenant) return;
    if (state.mode === 'code') {
      if (/^[0-9]{6}$/.test(state.code)) request({ kind: 'code', code: state.code });
    } else if (P.normalizeName(state.name) !== null) {
      request({ kind: 'name', text: state.name });
    }
  }

  function recover() {
    var o = state.outcome && P.OUTCOMES[state.outcome];
    if (!o || state.busy) return;
    if (o.recovery === 'retry' || o.recovery === 'wait') {
      if (state.last) request(state.last);
      return;
    }
    if (o.recovery === 'new_code') state.code = '';
    state.outcome = null;
    render();
    focusField();
  }

  function back() {
    if (!state.tenant || state.saving) return;
    state.tenant = null;
    state.outcome = null;
    state.code = '';
    render();
    focusField();
  }

  function confirm() {
    if (state.saving || !state.tenant) return;
    state.saving = true;
    render();
    try {
      var slug = state.tenant.slug;
      if (P.isSlug(slug)) {
        window.localStorage.setItem(SLUG_KEY, slug);
        openTenant(slug);
      }
    } finally {
      state.saving = false;
      render();
    }
  }

  function bind() {
    el.code.addEventListener('input', function () {
      var digits = el.code.value.replace(/[^0-9]/g, '').slice(0, 6);
      if (el.code.value !== digits) el.code.value = digits;
      state.code = digits;
      render();
    });
    el.name.addEventListener('input', function () {
      state.name = el.name.value;
      render();
    });
    el.form.addEventListener('submit', function (e) {
      e.preventDefault();
      submit();
    });
    el.mode.addEventListener('click', function () {
      if (state.busy) return;
      state.mode = state.mode === 'code' ? 'name' : 'code';
      state.outcome = null;
      render();
      focusField();
    });
    el.alertAction.addEventListener('click', recover);
    el.yes.addEventListener('click', confirm);
    el.no.addEventListener('click', back);
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && state.tenant) back();
    });
  }

  // The keyboard covers the bottom of the window and reports its height in
  // --osk-height, which the pairing screen keeps free below its content. When
  // that height changes, the mode button and then the focused field are
  // scrolled above the keyboard, so the field wins where both do not fit.
  function keepFormAboveKeyboard() {
    var root = document.documentElement;
    var height = '0px';
    new MutationObserver(function () {
      var now = root.style.getPropertyValue('--osk-height');
      if (now === height) return;
      height = now;
      if (now === '0px' || state.tenant || el.pairing.hidden) return;
      var field = state.mode === 'code' ? el.code : el.name;
      el.mode.scrollIntoView({ block: 'nearest' });
      field.scrollIntoView({ block: 'nearest' });
    }).observe(root, { attributes: true, attributeFilter: ['style'] });
  }

  function showPairing() {
    el.launcher.hidden = true;
    el.pairing.hidden = false;
    render();
    el.code.focus();
  }

  function start() {
    bind();
    keepFormAboveKeyboard();
    window.NuvraKeyboard.mount(document.getElementById('osk-host'));
    if (window.location.hash === '#olvidar') {
      try { window.localStorage.removeItem(SLUG_KEY); } catch (e) { /* nothing stored */ }
      window.history.replaceState(window.history.state, '', window.location.pathname);
      showPairing();
      return;
    }
    var slug = readSlug();
    if (slug) {
      el.launcherText.textContent = 'Buscando actualizaciones…';
      // Any answer or rejection leads on; an installed release restarts the program.
      var go = function () { openTenant(slug); };
      invoke('apply_update', {}).then(go, go);
      return;
    }
    showPairing();
  }

  start();
})();
