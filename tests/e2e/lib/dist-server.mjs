// Serves the production build of the client (client/dist) over loopback HTTP.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DIST = resolve(fileURLToPath(import.meta.url), '../../../../client/dist');
// The origin the stand-in service allows for browser pages.
export const ORIGIN = 'http://localhost:3000';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

/**
 * Static files of the build; every other path gets index.html (the app routes in the page).
 * `handle(req, res, path)` may answer a request itself (returning true); `html(text)` rewrites
 * index.html before it is sent. Resolves with the listening server.
 */
export async function serveDist({ host = 'localhost', port = 3000, handle, html } = {}) {
  await stat(join(DIST, 'index.html')); // the client must be built (scripts/build does it)
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (handle?.(req, res, path)) return;
    let file = join(DIST, path);
    if (!file.startsWith(DIST)) file = join(DIST, 'index.html');
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
    } catch {
      file = join(DIST, 'index.html');
    }
    let body;
    try {
      body = await readFile(file);
    } catch (e) {
      // The build was removed under us (client/dist is rebuilt in place): say so, do not hang.
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(`cannot read ${file}: ${e.message}`);
      return;
    }
    if (html && file === join(DIST, 'index.html')) body = Buffer.from(html(String(body)));
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => ok(server));
  });
}

export const closeServer = (server) => new Promise((r) => (server ? server.close(r) : r()));
