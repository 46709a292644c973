// Pairing rules of the start page: the name normalisation, the mapping of a
// pairing answer to an outcome, and the texts of each outcome. No DOM here.
(function () {
  'use strict';

  // Unicode White_Space (JS's \s differs: it has U+FEFF and lacks U+0085).
  var WS = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
  var TRIM = new RegExp('^[' + WS + ']+|[' + WS + ']+$', 'g');
  var BLANKS_AND_UNDERSCORES = new RegExp('[' + WS + '_]+', 'g');

  // Business-type words (two per type), the terminal surfaces and the
  // service's own subdomains: none of them can be a business's slug.
  var RESERVED = [
    'hotel', 'agencia', 'restaurant', 'taqueria', 'cafeteria', 'pizzeria',
    'marisqueria', 'bar', 'delivery', 'recompensas', 'inmuebles', 'ciudadano',
    'reporte', 'alerta', 'municipio', 'invitaciones', 'enmemoria', 'transporte',
    'votaciones', 'servicios', 'estetica', 'barberia', 'gimnasio', 'lavanderia',
    'autolavado', 'consultorio', 'dentista', 'clinica', 'negocios', 'tienda',
    'abarrotes', 'panaderia', 'churreria', 'boutique', 'farmacia', 'papeleria',
    'condominio', 'colegio', 'constructora', 'credito', 'ente-publico', 'fiestas',
    'asociacion', 'noticias', 'hoteles', 'agencias', 'restaurantes', 'entregas',
    'gobierno', 'consultorios', 'condominios', 'colegios', 'constructoras',
    'creditos', 'tesoreria', 'asociaciones', 'medios', 'pos', 'kds', 'invita',
    'api', 'backend', 'www', 'admin', 'app', 'panel', 'connect'
  ];
  var reserved = Object.create(null);
  RESERVED.forEach(function (w) { reserved[w] = true; });

  function trim(text) { return text.replace(TRIM, ''); }

  function edgeDash(text) { return text.charAt(0) === '-' || text.charAt(text.length - 1) === '-'; }

  // Typed name text -> {kind: 'hostname'|'slug', value} or null.
  function normalizeName(typed) {
    var text = trim(String(typed).toLowerCase());
    text = text.replace(/^[a-z]+:\/\//, '');
    text = text.split('/')[0].split('?')[0].split(':')[0];
    if (text === '') return null;
    if (text.indexOf('.') !== -1) {
      // A dotted text is a host name or nothing; it is never tried as a slug.
      if (/^[a-z0-9-]+(\.[a-z0-9-]+)*\.[a-z]{2,}$/.test(text) && !edgeDash(text)) {
        return { kind: 'hostname', value: text };
      }
      return null;
    }
    var slug = trim(text).replace(BLANKS_AND_UNDERSCORES, '-').replace(/-{2,}/g, '-');
    if (!/^[a-z0-9-]+$/.test(slug) || edgeDash(slug) || reserved[slug]) return null;
    return { kind: 'slug', value: slug };
  }

  var OUTCOMES = {
    offline: {
      title: 'Sin conexión',
      body: 'Este aparato no alcanza el servidor. Revisa el wifi o el cable y reintenta.',
      recovery: 'retry'
    },
    invalid_input: {
      title: 'Esa dirección no es válida',
      body: 'Escribe el subdominio con el que entras al panel (mi-negocio) o la dirección de tu sitio.',
      recovery: 'search_again'
    },
    not_found: {
      title: 'No encontramos ese negocio',
      body: 'Revisa cómo se escribe, o empareja con un código desde el panel.',
      recovery: 'search_again'
    },
    no_slug: {
      title: 'Ese negocio no tiene dirección de caja',
      body: 'Escribe el subdominio que usas para entrar al panel.',
      recovery: 'search_again'
    },
    no_capability: {
      title: 'Ese negocio no tiene esta terminal contratada',
      body: 'Quien administra el negocio puede encenderla desde el panel.',
      recovery: 'search_again'
    },
    code_unknown: {
      title: 'Ese código no existe',
      body: 'Revisa los seis dígitos, o pide uno nuevo en el panel.',
      recovery: 'new_code'
    },
    code_expired: {
      title: 'El código caducó',
      body: 'Pide otro en el panel: cada código dura diez minutos.',
      recovery: 'new_code'
    },
    code_used: {
      title: 'Este código ya se usó',
      body: 'Cada código empareja un solo aparato. Pide otro en el panel.',
      recovery: 'new_code'
    },
    rate_limited: {
      title: 'Demasiados intentos',
      body: 'Espera un minuto y vuelve a intentarlo.',
      recovery: 'wait'
    },
    updating: {
      title: 'Estamos actualizando',
      body: 'El servidor vuelve en un momento. Reintenta en un minuto.',
      recovery: 'wait'
    },
    server_error: {
      title: 'El servidor no pudo contestar',
      body: 'No es un problema de este aparato. Reintenta; si sigue, avisa a soporte.',
      recovery: 'retry'
    }
  };

  var RECOVERY_LABELS = {
    retry: 'Reintentar',
    wait: 'Reintentar',
    search_again: 'Buscar otro',
    new_code: 'Escribir otro código'
  };

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function fail(reason) { return { ok: false, reason: reason }; }

  // Pairing answer {status, body} -> {ok: true, tenant} or {ok: false, reason}.
  function toResult(answer) {
    var status = isObject(answer) ? answer.status : undefined;
    var body = isObject(answer) && isObject(answer.body) ? answer.body : {};
    var code = body.code;
    if (typeof status === 'number' && status >= 200 && status <= 299) {
      var data = body.data;
      if (isObject(data) && data.tenantId) {
        return isSlug(data.slug) ? { ok: true, tenant: data } : fail('no_slug');
      }
      return fail('server_error');
    }
    if (status === 403 && code === 'capability_inactive') return fail('no_capability');
    if (status === 404) return fail(code === 'code_unknown' ? 'code_unknown' : 'not_found');
    if (status === 409) return fail(code === 'code_used' ? 'code_used' : 'code_unknown');
    if (status === 410) return fail('code_expired');
    if (status === 429) return fail('rate_limited');
    if (status === 502 || status === 503 || status === 504) return fail('updating');
    return fail('server_error');
  }

  // A slug becomes the first label of an address: one DNS label (letters,
  // digits, inner hyphens; at most 63), so no text can move the host
  // elsewhere. Case is kept: the address's host is case-insensitive.
  function isSlug(value) {
    return typeof value === 'string' && /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i.test(value);
  }

  function tenantHost(slug, domain) { return slug + '.pos.' + domain; }

  window.NuvraPairing = Object.freeze({
    normalizeName: normalizeName,
    toResult: toResult,
    isSlug: isSlug,
    tenantHost: tenantHost,
    OUTCOMES: OUTCOMES,
    RECOVERY_LABELS: RECOVERY_LABELS
  });
})();
