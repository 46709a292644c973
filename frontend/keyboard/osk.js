// On-screen keyboard for touch terminals without a physical keyboard.
// NuvraKeyboard.mount(container) wraps a page's content: it follows the
// focused text field inside it, picks a layout from what the field declares,
// types into the field with the events real typing produces, and steps aside
// as soon as a physical keyboard types (a barcode reader's burst excepted).
(function () {
  'use strict';

  const HOLD_MS = 400;
  const REPEAT_MS = 60;
  const SHIFT_LOCK_MS = 350;
  const BURST_GAP_MS = 50;
  const BURST_END_MS = 120;
  const BURST_MIN = 6;
  const KEPT = 'data-osk-input-mode';
  const ABSENT = '__absent__';
  const WATCHED = ['inputmode', 'type', 'readonly', 'disabled', 'data-keyboard', 'autocomplete',
    'enterkeyhint', 'autocapitalize'];

  const ENTER_LABELS = { search: 'Buscar', go: 'Ir', next: 'Siguiente', done: 'Listo', send: 'Enviar',
    enter: 'Intro', newline: 'Intro' };
  const CLOSING = new Set(['search', 'go', 'done', 'send']);
  const ACCENTS = { a: 'áàäâ', e: 'éèëê', i: 'íìïî', o: 'óòöô', u: 'úüùû', n: 'ñ' };
  const ACUTE = { a: 'á', e: 'é', i: 'í', o: 'ó', u: 'ú', A: 'Á', E: 'É', I: 'Í', O: 'Ó', U: 'Ú' };
  const KEYPADS = new Set(['numeric', 'decimal', 'tel', 'tel-intl']);
  const NO_KEYBOARD_TYPES = new Set(['checkbox', 'radio', 'range', 'color', 'file', 'date', 'time',
    'datetime-local', 'month', 'week', 'button', 'submit', 'reset', 'hidden', 'image']);
  const EXPLICIT_KINDS = new Set(['numeric', 'decimal', 'tel', 'tel-intl', 'email', 'url', 'text']);

  // ---- Shell and device ----------------------------------------------------

  function shellKind() {
    const desktop = window.__NUVRA_DESKTOP__;
    if (desktop != null) {
      return desktop.core && typeof desktop.core.invoke === 'function' ? 'desktop' : 'none';
    }
    const mobile = window.__NUVRA_SHELL__;
    if (mobile && typeof mobile.invoke === 'function') return 'mobile';
    return 'none';
  }

  const coarseQuery = window.matchMedia('(any-pointer: coarse)');
  function deviceHasTouch() {
    return coarseQuery.matches || (navigator.maxTouchPoints || 0) > 0;
  }
  function deviceSettings() {
    return deviceHasTouch() ? { enabled: true, show: 'touch' } : { enabled: false, show: 'touch' };
  }

  // ---- Classification ------------------------------------------------------

  function isTextField(el) {
    return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
  }

  function lastWord(text) {
    const words = (text || '').trim().toLowerCase().split(/\s+/);
    return words[words.length - 1] || '';
  }

  function inputModeOf(field) {
    const kept = field.getAttribute(KEPT);
    const mode = kept === null ? field.getAttribute('inputmode') : (kept === ABSENT ? null : kept);
    return (mode || '').trim().toLowerCase();
  }

  function telKind(field) {
    return lastWord(field.getAttribute('autocomplete')) === 'tel-national' ? 'tel' : 'tel-intl';
  }

  function isIntegerStep(step) {
    if (step === null || step.trim() === '') return true;
    const n = Number(step.trim());
    return Number.isFinite(n) && Number.isInteger(n);
  }

  // {kind, secret, search} or null when the field gets no keyboard.
  function classifyKind(field) {
    const holder = field.closest('[data-keyboard]');
    if (holder) {
      const wanted = holder.getAttribute('data-keyboard').trim().toLowerCase();
      if (wanted === 'none') return null;
      if (wanted === 'pin') return { kind: 'numeric', secret: true, search: false };
      if (wanted === 'search') return { kind: 'text', secret: false, search: true };
      if (EXPLICIT_KINDS.has(wanted)) return { kind: wanted, secret: false, search: false };
    }
    if (field.readOnly || field.disabled) return null;
    if (field instanceof HTMLTextAreaElement) return { kind: 'text', secret: false, search: false };
    const type = (field.getAttribute('type') || 'text').trim().toLowerCase();
    const mode = inputModeOf(field);
    if (NO_KEYBOARD_TYPES.has(type) || mode === 'none') return null;
    const plain = (kind) => ({ kind, secret: false, search: false });
    switch (type) {
      case 'password': return { kind: mode === 'numeric' ? 'numeric' : 'text', secret: true, search: false };
      case 'number': {
        const step = field.getAttribute('step');
        const decimal = mode === 'decimal' || (step !== null && step.trim().toLowerCase() === 'any') ||
          !isIntegerStep(step);
        return plain(decimal ? 'decimal' : 'numeric');
      }
      case 'email': return plain('email');
      case 'url': return plain('url');
      case 'tel': return plain(telKind(field));
      case 'search': return { kind: 'text', secret: false, search: true };
      default: break;
    }
    switch (mode) {
      case 'numeric': return plain('numeric');
      case 'decimal': return plain('decimal');
      case 'tel': return plain(telKind(field));
      case 'email': return plain('email');
      case 'url': return plain('url');
      case 'search': return { kind: 'text', secret: false, search: true };
      default: break;
    }
    switch (lastWord(field.getAttribute('autocomplete'))) {
      case 'postal-code': case 'one-time-code': return plain('numeric');
      case 'email': return plain('email');
      case 'tel-national': return plain('tel');
      case 'tel': return plain('tel-intl');
      default: break;
    }
    if ((field.getAttribute('enterkeyhint') || '').trim().toLowerCase() === 'search') {
      return { kind: 'text', secret: false, search: true };
    }
    return plain('text');
  }

  // The layout record of a field, or null.
  function classify(field) {
    const base = classifyKind(field);
    if (!base) return null;
    const hint = (field.getAttribute('enterkeyhint') || '').trim().toLowerCase();
    let action;
    if (field instanceof HTMLTextAreaElement) action = 'newline';
    else if (['search', 'go', 'next', 'done', 'send', 'enter'].includes(hint)) action = hint;
    else if (base.search) action = 'search';
    else if (base.kind === 'url') action = 'go';
    else if (field.form) action = 'done';
    else action = 'enter';
    let capitalize = 'none';
    if (base.kind === 'text' && !base.secret) {
      const cap = (field.getAttribute('autocapitalize') || '').trim().toLowerCase();
      if (cap === 'characters') capitalize = 'characters';
      else if (cap === 'words') capitalize = 'words';
      else if (cap === 'on' || cap === 'sentences') capitalize = 'sentences';
    }
    return {
      kind: base.kind,
      secret: base.secret,
      enter: { action, label: ENTER_LABELS[action], closes: CLOSING.has(action) },
      capitalize,
    };
  }

  // ---- Layouts -------------------------------------------------------------

  const ch = (value, extra) => Object.assign({ type: 'char', value, width: 1 }, extra);
  const chars = (text) => Array.from(text, (c) => ch(c));
  const key = (type, width, extra) => Object.assign({ type, width: width || 1 }, extra);
  const prominent = (value) => ch(value, { prominent: true, width: Array.from(value).length > 1 ? 2 : 1.5 });
  const toSymbols = (width) => key('page', width, { to: 'symbols', label: '?123' });
  const toLetters = (width) => key('page', width, { to: 'letters', label: 'ABC' });

  const LETTER_ROWS = [chars('qwertyuiop'), chars('asdfghjklñ'),
    [key('shift', 1.5), ...chars('zxcvbnm'), key('backspace', 1.5)]];

  function keypad(corner) {
    return [chars('123'), chars('456'), chars('789'),
      [corner ? ch(corner) : key('gap'), ch('0'), key('backspace')],
      [key('hide'), key('enter', 2)]];
  }

  function addressLetters(prominents) {
    return [chars('1234567890'), prominents.map(prominent), ...LETTER_ROWS,
      [toSymbols(2), key('enter', 6), key('hide', 2)]];
  }

  const ADDRESS_SYMBOLS = [chars('1234567890'), chars('@.-_+!#$%&'),
    [...chars("'*/=?^`{|}"), key('backspace')],
    [toLetters(2), ch('~'), ch(':'), key('enter', 4), key('hide', 2)]];

  const LAYOUTS = {
    text: {
      letters: [...LETTER_ROWS,
        [toSymbols(1.5), ch(','), key('dead-acute'), key('space', 4), ch('.'), key('enter', 2), key('hide')]],
      symbols: [chars('1234567890'), chars('@#$%&-_()/'), [...chars('¿?¡!"\':;+'), key('backspace')],
        [toLetters(1.5), ch(','), key('space', 5), ch('.'), key('enter', 2), key('hide')]],
    },
    email: { letters: addressLetters(['@', '.', '-', '_', '.com', '.mx']), symbols: ADDRESS_SYMBOLS },
    url: { letters: addressLetters(['/', ':', '.', '-', '.com', '.mx']), symbols: ADDRESS_SYMBOLS },
  };

  // Every layout is built once: a held key is known by its record across
  // redraws.
  const PLAIN_KEYPAD = keypad(null);
  const KEYPAD_ROWS = { numeric: PLAIN_KEYPAD, tel: PLAIN_KEYPAD, decimal: keypad('.'), 'tel-intl': keypad('+') };

  function rowsFor(kind, page) {
    return KEYPAD_ROWS[kind] || LAYOUTS[kind][page];
  }

  // ---- Text helpers --------------------------------------------------------

  const upper = (c) => c.toLocaleUpperCase('es-MX');
  const lower = (c) => c.toLocaleLowerCase('es-MX');
  function hasCase(c) { return Array.from(c).length === 1 && upper(c) !== lower(c); }

  function shiftFor(capitalize, before) {
    switch (capitalize) {
      case 'characters': return 'locked';
      case 'words': return before === '' || /\s$/u.test(before) ? 'once' : 'off';
      case 'sentences': return before.trim() === '' || /[.!?¡¿]\s+$/u.test(before) ? 'once' : 'off';
      default: return 'off';
    }
  }

  function selectionOf(field) {
    try {
      const start = field.selectionStart;
      const end = field.selectionEnd;
      if (typeof start === 'number' && typeof end === 'number') return { start, end };
    } catch (e) { /* this input type offers no selection */ }
    return null;
  }

  function textBeforeCaret(field) {
    const sel = selectionOf(field);
    return sel ? field.value.slice(0, sel.start) : field.value;
  }

  // The element's own value setter, so that frameworks tracking the value see
  // the change as they would from typing.
  function setNativeValue(field, value) {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
  }

  // Cuts text to at most `room` UTF-16 units without splitting a surrogate pair.
  function fitText(text, room) {
    let out = '';
    for (const c of text) {
      if (out.length + c.length > room) break;
      out += c;
    }
    return out;
  }

  const ownEvents = new WeakSet();
  function dispatchOwn(target, event) {
    ownEvents.add(event);
    return target.dispatchEvent(event);
  }

  function edit(field, inputType, data, apply) {
    const before = new InputEvent('beforeinput', { inputType, data, bubbles: true, cancelable: true });
    if (!dispatchOwn(field, before)) return;
    apply();
    dispatchOwn(field, new InputEvent('input', { inputType, data, bubbles: true }));
  }

  function typeText(field, text, inputType) {
    const sel = selectionOf(field);
    const value = field.value;
    if (field.maxLength >= 0) {
      const room = field.maxLength - (value.length - (sel ? sel.end - sel.start : 0));
      if (room <= 0) return;
      text = fitText(text, room);
      if (text === '') return;
    }
    edit(field, inputType || 'insertText', text, () => {
      if (sel) {
        setNativeValue(field, value.slice(0, sel.start) + text + value.slice(sel.end));
        const caret = sel.start + text.length;
        field.setSelectionRange(caret, caret);
      } else {
        setNativeValue(field, value + text);
      }
    });
  }

  function lastGraphemeStart(text) {
    if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
      let start = 0;
      for (const seg of new Intl.Segmenter('es', { granularity: 'grapheme' }).segment(text)) start = seg.index;
      return start;
    }
    const points = Array.from(text);
    return text.length - points[points.length - 1].length;
  }

  function deleteBackward(field) {
    const sel = selectionOf(field);
    const value = field.value;
    let from;
    let to;
    if (sel && sel.start !== sel.end) {
      from = sel.start; to = sel.end;
    } else {
      to = sel ? sel.start : value.length;
      if (to === 0) return;
      from = lastGraphemeStart(value.slice(0, to));
    }
    edit(field, 'deleteContentBackward', null, () => {
      setNativeValue(field, value.slice(0, from) + value.slice(to));
      if (sel) field.setSelectionRange(from, from);
    });
  }

  // ---- Drawing -------------------------------------------------------------

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ICONS = {
    shift: 'M12 4 3 13h5v7h8v-7h5z',
    locked: 'M12 4 3 13h5v4h8v-4h5zM8 19h8v2H8z',
    backspace: 'M9 5h11a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H9l-6-7zm3 4 6 6m0-6-6 6',
    hide: 'M3 4h18v11H3zM6 7h2m3 0h2m3 0h2M6 10h2m3 0h2m3 0h2M8 13h8m-7 4 3 3 3-3',
  };

  function icon(name, filled) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'osk-icon');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    path.setAttribute('fill', filled ? 'currentColor' : 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', '1.8');
    path.setAttribute('stroke-linejoin', 'round');
    path.setAttribute('stroke-linecap', 'round');
    svg.appendChild(path);
    return svg;
  }

  // ---- The host ------------------------------------------------------------

  function mount(container) {
    const shell = shellKind();
    let settings = deviceSettings();
    let source = null;
    let active = null;        // the followed field
    let layout = null;        // its layout record
    let shownFor = null;      // the field the keyboard shows for
    const state = { page: 'letters', shift: 'off', deadAcute: false, strip: null };
    // Keys held down, by pointer: several fingers may overlap, and each key
    // types when its own pointer is released over it.
    const held = new Map();   // pointerId -> {k, el}
    const keyOf = new WeakMap();  // key element -> key record
    let lastShiftTap = -Infinity;
    let holdTimer = null;
    let repeatTimer = null;
    let root = null;
    let preview = null;
    let previewPointer = null;
    let strip = null;
    let sizeWatch = null;
    const burst = { count: 0, prev: -Infinity, timer: null };

    const offered = () => shell === 'desktop' && settings.enabled;
    const showRule = () => settings.show === 'always' || source === 'touch' || (source === null && deviceHasTouch());

    // -- input mode bookkeeping
    function suppressInputMode(field) {
      if (!field.hasAttribute(KEPT)) {
        const own = field.getAttribute('inputmode');
        field.setAttribute(KEPT, own === null ? ABSENT : own);
      }
      if (field.getAttribute('inputmode') !== 'none') field.setAttribute('inputmode', 'none');
    }
    function restoreInputMode(field) {
      const kept = field.getAttribute(KEPT);
      if (kept === null) return;
      field.removeAttribute(KEPT);
      if (kept === ABSENT) field.removeAttribute('inputmode');
      else field.setAttribute('inputmode', kept);
    }

    const fieldWatch = new MutationObserver((records) => {
      if (!active) return;
      let changed = false;
      for (const r of records) {
        if (r.type !== 'attributes' || r.target !== active) continue;
        if (r.attributeName === 'inputmode') {
          const mode = active.getAttribute('inputmode');
          if (mode === 'none') continue;
          if (active.hasAttribute(KEPT)) active.setAttribute(KEPT, mode === null ? ABSENT : mode);
        }
        changed = true;
      }
      if (changed) reclassify();
    });
    const removalWatch = new MutationObserver(() => {
      if (active && !active.isConnected) release();
    });

    function reclassify() {
      const field = active;
      const next = classify(field);
      if (!next) {
        restoreInputMode(field);
        layout = null;
        if (shownFor === field) hide();
        return;
      }
      suppressInputMode(field);
      const before = layout;
      layout = next;
      if (shownFor === field) applyLayout(before, next);
    }

    function follow(field) {
      if (active !== field) {
        if (active) release();
        active = field;
        fieldWatch.observe(field, { attributes: true, attributeFilter: WATCHED });
        removalWatch.observe(document, { childList: true, subtree: true });
      }
    }

    function release() {
      const field = active;
      if (!field) return;
      fieldWatch.disconnect();
      removalWatch.disconnect();
      restoreInputMode(field);
      active = null;
      layout = null;
      if (shownFor === field) hide();
    }

    // Step 1 of showing: a field gained the focus (or was tapped again).
    function activate(field) {
      if (!offered()) return;
      follow(field);
      const next = classify(field);
      if (!next) {
        restoreInputMode(field);
        layout = null;
        hide();
        return;
      }
      suppressInputMode(field);
      const before = shownFor === field ? layout : null;
      layout = next;
      if (showRule()) show(field, before);
      else hide();
    }

    // -- showing and hiding
    function show(field, before) {
      const opening = shownFor !== field;
      shownFor = field;
      if (opening || !before || before.kind !== layout.kind || before.capitalize !== layout.capitalize ||
          before.secret !== layout.secret) {
        resetState();
      }
      render();
      if (opening || !before || before.kind !== layout.kind) scrollLater(field);
    }

    function applyLayout(before, next) {
      if (before.kind !== next.kind || before.capitalize !== next.capitalize || before.secret !== next.secret) {
        resetState();
      }
      render();
      if (before.kind !== next.kind) scrollLater(active);
    }

    function resetState() {
      state.page = 'letters';
      state.deadAcute = false;
      state.shift = shiftFor(layout.capitalize, textBeforeCaret(shownFor));
      closeStrip();
    }

    function scrollLater(field) {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (field.isConnected) field.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      }));
    }

    function hide() {
      stopTimers();
      shownFor = null;
      held.clear();
      state.strip = null;
      if (root) {
        if (sizeWatch) sizeWatch.disconnect();
        sizeWatch = null;
        root.remove();
        root = preview = strip = null;
      }
      document.documentElement.style.setProperty('--osk-height', '0px');
    }

    function updateHeight() {
      if (!root) return;
      const h = Math.round(root.getBoundingClientRect().height);
      document.documentElement.style.setProperty('--osk-height', h + 'px');
    }

    function recomputeShift() {
      if (state.shift === 'locked' || !layout) return;
      state.shift = shiftFor(layout.capitalize, textBeforeCaret(shownFor));
    }

    // -- drawing
    function render() {
      if (!root) {
        root = document.createElement('div');
        root.className = 'osk';
        root.setAttribute('data-on-screen-keyboard', '');
        root.setAttribute('role', 'group');
        root.setAttribute('aria-label', 'Teclado en pantalla');
        // The keyboard never takes the focus from the field nor scrolls the page.
        for (const type of ['pointerdown', 'mousedown', 'touchstart']) {
          root.addEventListener(type, (e) => { if (e.cancelable) e.preventDefault(); }, { passive: false });
        }
        root.addEventListener('contextmenu', (e) => e.preventDefault());
        // The keyboard holds every pointer that goes down on a key, so that
        // redrawn keys and fingers sliding off still report to it.
        root.addEventListener('pointerdown', onDown);
        root.addEventListener('pointermove', onMove);
        root.addEventListener('pointerup', onUp);
        root.addEventListener('pointercancel', (e) => onCancel(e.pointerId));
        root.addEventListener('lostpointercapture', (e) => onCancel(e.pointerId));
        document.body.appendChild(root);
        sizeWatch = new ResizeObserver(updateHeight);
        sizeWatch.observe(root);
      }
      root.setAttribute('data-layout', layout.kind);
      root.classList.toggle('osk-keypad', KEYPADS.has(layout.kind));
      const rows = document.createElement('div');
      rows.className = 'osk-rows';
      for (const rowKeys of rowsFor(layout.kind, state.page)) {
        const row = document.createElement('div');
        row.className = 'osk-row';
        for (const k of rowKeys) row.appendChild(drawKey(k));
        rows.appendChild(row);
      }
      root.replaceChildren(rows);
      // Another finger's key may redraw the keys under a held one.
      for (const floating of [preview, strip]) if (floating) root.appendChild(floating);
      updateHeight();
    }

    function drawKey(k) {
      const el = document.createElement(k.type === 'gap' ? 'div' : 'button');
      el.className = 'osk-key osk-' + k.type;
      el.style.flexGrow = String(k.width);
      el.setAttribute('data-key', k.type === 'char' ? k.value : k.type);
      keyOf.set(el, k);
      if (k.type === 'gap') {
        el.setAttribute('aria-hidden', 'true');
      } else {
        el.type = 'button';
        el.tabIndex = -1;
      }
      for (const h of held.values()) {
        if (h.k !== k) continue;
        h.el = el;
        el.classList.add('osk-pressed');
      }
      switch (k.type) {
        case 'char':
          el.textContent = k.label || (state.shift !== 'off' && hasCase(k.value) ? upper(k.value) : k.value);
          if (k.prominent) el.classList.add('osk-prominent');
          break;
        case 'shift':
          el.setAttribute('aria-label', state.shift === 'locked' ? 'Mayúsculas fijas' : 'Mayúsculas');
          el.setAttribute('aria-pressed', state.shift === 'off' ? 'false' : 'true');
          el.classList.toggle('osk-on', state.shift !== 'off');
          el.appendChild(icon(state.shift === 'locked' ? 'locked' : 'shift', state.shift !== 'off'));
          break;
        case 'backspace':
          el.setAttribute('aria-label', 'Borrar');
          el.appendChild(icon('backspace', false));
          break;
        case 'page':
          el.textContent = k.label;
          el.setAttribute('aria-label', k.to === 'symbols' ? 'Números y símbolos' : 'Letras');
          break;
        case 'dead-acute':
          el.textContent = '´';
          el.setAttribute('aria-label', 'Acento');
          el.setAttribute('aria-pressed', state.deadAcute ? 'true' : 'false');
          el.classList.toggle('osk-on', state.deadAcute);
          break;
        case 'space':
          el.textContent = 'espacio';
          el.setAttribute('aria-label', 'Espacio');
          break;
        case 'enter':
          el.textContent = layout.enter.label;
          break;
        case 'hide':
          el.setAttribute('aria-label', 'Ocultar teclado');
          el.appendChild(icon('hide', false));
          break;
        default:
          break;
      }
      return el;
    }

    // Places a floating element centred above a key, inside the window.
    function float(el, keyEl) {
      root.appendChild(el);
      const box = keyEl.getBoundingClientRect();
      const own = el.getBoundingClientRect();
      const base = root.getBoundingClientRect();
      const left = Math.max(4, Math.min(window.innerWidth - own.width - 4, box.left + box.width / 2 - own.width / 2));
      el.style.left = (left - base.left) + 'px';
      el.style.top = (box.top - base.top - own.height - 6) + 'px';
    }

    function typedChar(k) {
      return state.shift !== 'off' && hasCase(k.value) ? upper(k.value) : k.value;
    }

    function showPreview(k, keyEl, pointerId) {
      if (k.type !== 'char' || k.prominent || layout.secret || state.strip) return;
      previewPointer = pointerId;
      preview = document.createElement('div');
      preview.className = 'osk-preview';
      preview.setAttribute('aria-hidden', 'true');
      preview.textContent = typedChar(k);
      float(preview, keyEl);
    }

    function hidePreview() {
      if (preview) preview.remove();
      preview = previewPointer = null;
    }

    function openStrip(k, keyEl, pointerId) {
      hidePreview();
      const options = Array.from(ACCENTS[k.value], (c) => (state.shift !== 'off' ? upper(c) : c));
      state.strip = { pointerId, base: k.value, options, selected: null };
      strip = document.createElement('div');
      strip.className = 'osk-strip';
      strip.setAttribute('role', 'listbox');
      strip.setAttribute('aria-label', 'Acentos');
      options.forEach((c, i) => {
        const opt = document.createElement('div');
        opt.className = 'osk-accent';
        opt.setAttribute('role', 'option');
        opt.setAttribute('aria-selected', 'false');
        opt.setAttribute('data-accent-index', String(i));
        opt.textContent = c;
        strip.appendChild(opt);
      });
      float(strip, keyEl);
    }

    function closeStrip() {
      if (strip) strip.remove();
      strip = null;
      state.strip = null;
    }

    function optionAt(e) {
      if (!strip) return null;
      const hit = document.elementFromPoint(e.clientX, e.clientY);
      const opt = hit && hit.closest('[data-accent-index]');
      return opt && strip.contains(opt) ? Number(opt.getAttribute('data-accent-index')) : null;
    }

    function select(index) {
      state.strip.selected = index;
      for (const opt of strip.children) {
        const on = Number(opt.getAttribute('data-accent-index')) === index;
        opt.classList.toggle('osk-selected', on);
        opt.setAttribute('aria-selected', on ? 'true' : 'false');
      }
    }

    function stopTimers() {
      clearTimeout(holdTimer);
      clearInterval(repeatTimer);
      holdTimer = repeatTimer = null;
    }

    // Lets go of one pointer's key: its pressed look, and its preview.
    function letGo(pointerId) {
      const h = held.get(pointerId);
      if (!h) return null;
      held.delete(pointerId);
      h.el.classList.remove('osk-pressed');
      if (previewPointer === pointerId) hidePreview();
      return h;
    }

    function keyAt(x, y) {
      const hit = document.elementFromPoint(x, y);
      const el = hit && hit.closest('.osk-key');
      return el && root && root.contains(el) ? keyOf.get(el) : null;
    }

    // -- pointer handling
    function onDown(e) {
      e.preventDefault();
      const el = e.target instanceof Element ? e.target.closest('.osk-key') : null;
      const k = el && keyOf.get(el);
      if (!k || k.type === 'gap' || !shownFor) return;
      const id = e.pointerId;
      try { root.setPointerCapture(id); } catch (err) { /* pointer already gone */ }
      stopTimers();
      letGo(id);
      hidePreview();
      closeStrip();
      held.set(id, { k, el });
      el.classList.add('osk-pressed');
      if (k.type === 'backspace') {
        deleteBackward(shownFor);
        holdTimer = setTimeout(() => {
          holdTimer = null;
          repeatTimer = setInterval(() => { if (shownFor) deleteBackward(shownFor); }, REPEAT_MS);
        }, HOLD_MS);
        return;
      }
      if (k.type === 'char') {
        showPreview(k, el, id);
        if (ACCENTS[k.value] && !layout.secret) {
          holdTimer = setTimeout(() => {
            holdTimer = null;
            const h = held.get(id);
            if (h) openStrip(k, h.el, id);
          }, HOLD_MS);
        }
      }
    }

    function onMove(e) {
      if (!state.strip || state.strip.pointerId !== e.pointerId) return;
      const index = optionAt(e);
      if (index !== null && index !== state.strip.selected) select(index);
    }

    function onCancel(pointerId) {
      if (!letGo(pointerId)) return;
      stopTimers();
      if (state.strip && state.strip.pointerId === pointerId) closeStrip();
    }

    function onUp(e) {
      e.preventDefault();
      const h = letGo(e.pointerId);
      if (!h) return;
      const k = h.k;
      stopTimers();
      const field = shownFor;
      if (state.strip && state.strip.pointerId === e.pointerId) {
        const index = optionAt(e) ?? state.strip.selected;
        const chosen = index === null ? null : state.strip.options[index];
        closeStrip();
        if (chosen !== null) {
          state.deadAcute = false;
          typeText(field, chosen);
          afterTyping();
        } else {
          pressChar(k);
        }
        return;
      }
      if (!field) return;
      if (k.type === 'backspace') {
        recomputeShift();
        render();
        return;
      }
      if (keyAt(e.clientX, e.clientY) !== k) return;
      switch (k.type) {
        case 'char': pressChar(k); break;
        case 'space':
          typeText(field, state.deadAcute ? '´' : ' ');
          state.deadAcute = false;
          afterTyping();
          break;
        case 'dead-acute':
          if (state.deadAcute) {
            typeText(field, '´');
            state.deadAcute = false;
            afterTyping();
          } else {
            state.deadAcute = true;
            render();
          }
          break;
        case 'shift': {
          const now = performance.now();
          if (state.shift === 'off') state.shift = 'once';
          else if (state.shift === 'once') state.shift = now - lastShiftTap < SHIFT_LOCK_MS ? 'locked' : 'off';
          else state.shift = 'off';
          lastShiftTap = now;
          render();
          break;
        }
        case 'page':
          state.page = k.to;
          render();
          break;
        case 'enter':
          state.deadAcute = false;
          render();
          enter(field);
          break;
        case 'hide':
          hide();
          break;
        default:
          break;
      }
    }

    function pressChar(k) {
      let text = typedChar(k);
      if (state.deadAcute) text = ACUTE[text] || '´' + text;
      state.deadAcute = false;
      typeText(shownFor, text);
      afterTyping();
    }

    function afterTyping() {
      if (!shownFor) return;
      recomputeShift();
      render();
    }

    // -- the enter key
    function enter(field) {
      const action = layout.enter.action;
      const closes = layout.enter.closes;
      const init = { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true };
      const proceed = dispatchOwn(field, new KeyboardEvent('keydown', init));
      dispatchOwn(field, new KeyboardEvent('keyup', init));
      if (proceed) {
        if (action === 'newline') {
          typeText(field, '\n', 'insertLineBreak');
          afterTyping();
        } else if (action === 'next') {
          const next = nextField(field);
          if (next) next.focus();
          else if (field.form) submit(field.form);
          else hide();
        } else if (field.form) {
          submit(field.form);
        }
      }
      if (closes) hide();
    }

    function nextField(field) {
      const scope = field.closest('dialog, [role="dialog"]') || document;
      const candidates = Array.from(scope.querySelectorAll('input, textarea'))
        .filter((f) => f === field || (f.tabIndex >= 0 && classify(f)));
      const at = candidates.indexOf(field);
      return at >= 0 ? candidates[at + 1] || null : null;
    }

    function submit(form) {
      if (typeof form.requestSubmit === 'function') form.requestSubmit();
      else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    }

    // -- physical keyboard versus reader
    function physicalTyping() {
      source = 'keyboard';
      hide();
    }

    function resetBurst() {
      burst.count = 0;
      clearTimeout(burst.timer);
      burst.timer = null;
    }

    function onKeyDown(e) {
      // Only the real keyboard (or a reader acting as one) counts.
      if (!e.isTrusted || ownEvents.has(e) || e.ctrlKey || e.metaKey || e.altKey) return;
      const now = performance.now();
      if (e.key === 'Enter') {
        const reader = burst.count >= BURST_MIN && now - burst.prev <= BURST_GAP_MS;
        resetBurst();
        burst.prev = now;
        if (!reader) physicalTyping();
        return;
      }
      if (e.key !== 'Backspace' && Array.from(e.key).length !== 1) return;
      if (burst.count > 0 && now - burst.prev > BURST_GAP_MS) {
        resetBurst();
        physicalTyping();
      }
      burst.count += 1;
      burst.prev = now;
      clearTimeout(burst.timer);
      burst.timer = setTimeout(() => {
        const typed = burst.count >= 1 && burst.count < BURST_MIN;
        resetBurst();
        if (typed) physicalTyping();
      }, BURST_END_MS);
    }

    // -- page events
    function inScope(el) { return isTextField(el) && container.contains(el); }

    function onFocusIn(e) {
      if (inScope(e.target)) activate(e.target);
    }

    function onFocusOut(e) {
      const field = e.target;
      if (field !== active) return;
      setTimeout(() => {
        if (active === field && document.activeElement !== field) release();
      }, 0);
    }

    function onPointerDown(e) {
      if (root && root.contains(e.target)) return;
      source = e.pointerType === 'mouse' ? 'mouse' : 'touch';
      const field = active;
      if (field && field.contains(e.target)) {
        setTimeout(() => {
          if (active === field && document.activeElement === field) activate(field);
        }, 0);
      }
    }

    function onDeviceChange() {
      settings = deviceSettings();
      if (!offered()) {
        if (active) release();
        hide();
      } else if (inScope(document.activeElement)) {
        activate(document.activeElement);
      }
    }

    const listeners = [
      [document, 'focusin', onFocusIn, true],
      [document, 'focusout', onFocusOut, true],
      [document, 'pointerdown', onPointerDown, true],
      [document, 'keydown', onKeyDown, true],
    ];
    for (const [t, type, fn, capture] of listeners) t.addEventListener(type, fn, capture);
    coarseQuery.addEventListener('change', onDeviceChange);

    document.documentElement.style.setProperty('--osk-height', '0px');
    if (inScope(document.activeElement)) activate(document.activeElement);

    return {
      destroy() {
        for (const [t, type, fn, capture] of listeners) t.removeEventListener(type, fn, capture);
        coarseQuery.removeEventListener('change', onDeviceChange);
        resetBurst();
        release();
        hide();
      },
    };
  }

  window.NuvraKeyboard = Object.freeze({ mount, classify });
})();
