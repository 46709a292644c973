// Serves a staged frontend directory the way the shell's local origin does:
// the same key lookup, a fresh style nonce per placeholder in every HTML
// response, and the content security policy extended by the SHA-256 hashes
// of every .js file.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';

const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', json: 'application/json',
  txt: 'text/plain', woff2: 'font/woff2', svg: 'image/svg+xml', png: 'image/png' };

function walk(dir, root, files) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full, root, files);
    else files.set('/' + relative(root, full).split(sep).join('/'), readFileSync(full));
  }
  return files;
}

function basePolicy() {
  return {
    'default-src': ["'self'"],
    'script-src': ["'self'"],
    'style-src': ["'self'", "'unsafe-inline'"],
    'img-src': ["'self'", 'data:'],
    'font-src': ["'self'", 'data:'],
    'connect-src': ["'self'"],
    'frame-src': ["'none'"],
    'object-src': ["'none'"],
    'base-uri': ["'self'"],
    'form-action': ["'none'"],
  };
}

// Request path -> store key, or null when not even the default document exists.
export function lookup(files, url) {
  let path = url.split(/[?#]/)[0];
  if (path.endsWith('/')) path = path.slice(0, -1);
  try { path = decodeURIComponent(path); } catch { /* keep the raw text */ }
  let p = path === '' ? 'index.html' : (path.startsWith('/') ? path.slice(1) : path);
  const base = p.startsWith('/') ? p : '/' + p;
  for (const key of [base, base + '.html', base + '/index.html', '/index.html']) {
    if (files.has(key)) return key;
  }
  return null;
}

export function nonceOf() { return randomBytes(8).readBigUInt64BE().toString(); }

export async function startServer(dist, { nonceToken }) {
  const files = walk(dist, dist, new Map());
  const hashes = [...files.keys()].filter((k) => k.endsWith('.js')).sort().map((k) =>
    `'sha256-${createHash('sha256').update(files.get(k)).digest('base64')}'`);

  const server = createServer((req, res) => {
    const key = lookup(files, req.url);
    if (!key) { res.writeHead(404); res.end(); return; }
    let body = files.get(key);
    const headers = {};
    const ext = req.url.split(/[?#]/)[0].split('.').pop();
    headers['Content-Type'] = TYPES[ext] ?? (key.endsWith('.woff2') ? 'font/woff2' : 'text/html');
    if (key.endsWith('.html')) {
      const nonces = [];
      const text = body.toString('utf8').split(nonceToken).reduce((acc, part, i) => {
        if (i === 0) return part;
        const n = nonceOf();
        nonces.push(n);
        return acc + n + part;
      }, '');
      const policy = basePolicy();
      policy['script-src'].push(...hashes);
      policy['style-src'].push(...nonces.map((n) => `'nonce-${n}'`));
      headers['Content-Security-Policy'] = Object.entries(policy).map(([d, s]) => `${d} ${s.join(' ')}`).join('; ');
      body = Buffer.from(text, 'utf8');
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    files,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
