// Serves the keyboard and the fixture page the way the shell's local origin
// serves the embedded pages: the content security policy extended by the
// SHA-256 of every .js file, and a fresh style nonce for every placeholder.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

export const NONCE_TOKEN = '__NUVRA_STYLE_NONCE__';
const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', woff2: 'font/woff2' };

function walk(dir, prefix, files) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full, `${prefix}${name}/`, files);
    else files.set(prefix + name, readFileSync(full));
  }
}

// mounts: {'/keyboard/': dir, '/': dir}; files are read once at start.
export async function startServer(mounts) {
  const files = new Map();
  for (const [prefix, dir] of Object.entries(mounts)) walk(dir, prefix, files);
  const hashes = [...files.keys()].filter((k) => k.endsWith('.js')).sort().map((k) =>
    `'sha256-${createHash('sha256').update(files.get(k)).digest('base64')}'`);

  const server = createServer((req, res) => {
    let path = req.url.split(/[?#]/)[0];
    if (path === '/') path = '/index.html';
    const body = files.get(path);
    if (!body) { res.writeHead(404); res.end(); return; }
    const headers = { 'Content-Type': TYPES[path.split('.').pop()] ?? 'application/octet-stream' };
    let out = body;
    if (path.endsWith('.html')) {
      const nonces = [];
      const text = body.toString('utf8').split(NONCE_TOKEN).reduce((acc, part, i) => {
        if (i === 0) return part;
        const n = randomBytes(8).readBigUInt64BE().toString();
        nonces.push(n);
        return acc + n + part;
      }, '');
      headers['Content-Security-Policy'] = [
        "default-src 'self'",
        `script-src 'self' ${hashes.join(' ')}`,
        `style-src 'self' 'unsafe-inline'${nonces.map((n) => ` 'nonce-${n}'`).join('')}`,
        "img-src 'self' data:",
        "font-src 'self' data:",
        "connect-src 'self'",
        "frame-src 'none'",
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'none'",
      ].join('; ');
      out = Buffer.from(text, 'utf8');
    }
    res.writeHead(200, headers);
    res.end(out);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
