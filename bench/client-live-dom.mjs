// What the user waits for on a long live session: in Chromium, with n sentences of transcript on
// screen, the time from a sentence message's arrival to the committed DOM (median and longest),
// against a full re-render of the same transcript in the same run.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const client = join(here, '..', 'client');
const require = createRequire(join(client, 'package.json'));
const { build } = await import(require.resolve('vite'));
const pw = await import(createRequire(join(here, '..', 'tests', 'e2e', 'package.json')).resolve('playwright-core'));
const chromium = pw.chromium ?? pw.default.chromium;

const out = mkdtempSync(join(tmpdir(), 'lexora-dom-bench-'));
await build({
  configFile: join(client, 'vite.config.ts'),
  root: join(client, 'bench', 'dom'),
  base: '/',
  logLevel: 'error',
  build: { outDir: out, emptyOutDir: true },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
  try {
    const body = readFileSync(join(out, path || 'index.html'));
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => window.benchReady === true);
  const f = (x) => x.toFixed(2).padStart(8);
  console.log('sentences  commit median  commit max  full re-render  ratio (full / commit)');
  for (const n of [10, 100, 1000, 5000]) {
    const r = await page.evaluate(([n]) => window.runBench(n, 40), [n]);
    console.log(
      `${String(n).padStart(9)}  ${f(r.commitMedianMs)} ms  ${f(r.commitMaxMs)} ms  ${f(r.fullRenderMedianMs)} ms  ${(r.fullRenderMedianMs / r.commitMedianMs).toFixed(1).padStart(6)}x`,
    );
  }
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
