// What the user waits for on a long live session: in Chromium, with n sentences of transcript on
// screen, the time from a sentence message's arrival to the committed DOM (median and longest),
// against a full re-render of the same transcript in the same run; and how smoothly the transcript
// scrolls (frame times), the live transcript against a list that keeps every paragraph in the page.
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

// A quick scroll through the whole transcript: about 7,000 px a second.
const SCROLL_MAX_FRAMES = 1500;
const SCROLL_PX_PER_FRAME = 120;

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
  const sizes = [10, 100, 1000, 5000];
  console.log('Sentence message to committed DOM (40 messages, view following the newest sentence)');
  console.log('sentences  list      commit median  commit max  long tasks  full re-render  anchor / commit');
  for (const n of sizes) {
    const rows = {};
    for (const variant of ['all', 'windowed'])
      rows[variant] = await page.evaluate(([n, v]) => window.runBench(n, 40, v), [n, variant]);
    // The anchor: a full re-render of the list that keeps every paragraph in the page.
    const anchor = rows.all.fullRenderMedianMs;
    for (const [variant, r] of Object.entries(rows)) {
      console.log(
        `${String(n).padStart(9)}  ${variant.padEnd(8)}  ${f(r.commitMedianMs)} ms  ${f(r.commitMaxMs)} ms  ${String(r.longTasks).padStart(10)}  ${f(r.fullRenderMedianMs)} ms  ${(anchor / r.commitMedianMs).toFixed(1).padStart(10)}x`,
      );
    }
  }
  console.log('');
  console.log(`Scrolling from the top to the end, ${SCROLL_PX_PER_FRAME} px a frame (16.7 ms a frame is smooth)`);
  console.log('sentences  list      frames  frame p95    frame max    dropped frames  long tasks  longest task');
  for (const n of sizes) {
    for (const variant of ['all', 'windowed']) {
      const r = await page.evaluate(
        ([n, v, frames, px]) => window.runScroll(n, v, frames, px),
        [n, variant, SCROLL_MAX_FRAMES, SCROLL_PX_PER_FRAME],
      );
      const dropped = r.frames ? `${r.dropped} (${((100 * r.dropped) / r.frames).toFixed(1)}%)` : '-';
      console.log(
        `${String(n).padStart(9)}  ${variant.padEnd(8)}  ${String(r.frames).padStart(6)}  ${f(r.frameP95Ms)} ms  ${f(r.frameMaxMs)} ms  ${dropped.padStart(14)}  ${String(r.longTasks).padStart(10)}  ${f(r.longestTaskMs)} ms`,
      );
    }
  }
  console.log('');
  console.log('"all" keeps every paragraph in the page (the anchor); "windowed" is the live transcript.');
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
