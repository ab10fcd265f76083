// Cold start of the desktop host to the embedded client's first load-finished, and the PSS of
// its process tree one second later, against Debian's Chromium in --app mode on the same page
// (served over loopback HTTP), in the same run. Prints the median of each and the ratios.
// Targets: start <= 0.8x, PSS <= 0.7x. Needs a display (bench/run or scripts/lib/env.sh).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(import.meta.url), '../..');
const BUILD = process.env.LEXORA_BUILD_DIR ?? join(ROOT, 'build', process.env.LEXORA_PROFILE ?? 'local');
const HOST = join(BUILD, 'host', 'lexora');
const DIST = join(ROOT, 'client', 'dist');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

if (!process.env.DISPLAY) {
  console.error('host-startup: needs a display (DISPLAY)');
  process.exit(1);
}

let loaded = null;
// The client's files; index.html tells the server when its page's load event fired.
const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/__loaded') {
    loaded?.();
    res.end();
    return;
  }
  let file = join(DIST, normalize(decodeURIComponent(path)));
  let body;
  try {
    body = readFileSync(file);
  } catch {
    file = join(DIST, 'index.html');
    body = readFileSync(file);
  }
  if (file.endsWith('index.html')) {
    body = Buffer.from(String(body).replace('</head>', '<script>addEventListener("load",()=>fetch("/__loaded"))</script></head>'));
  }
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(body);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

function tree(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

function pssKiB(pid) {
  let sum = 0;
  for (const p of tree(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch {}
  }
  return sum;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(command, args, env, waitLoaded) {
  const t0 = performance.now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((r) => child.once('exit', r));
  await waitLoaded(child);
  const start = performance.now() - t0;
  await sleep(1000);
  const pss = pssKiB(child.pid);
  for (const p of tree(child.pid).reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  await exited;
  return { start, pss };
}

function scratchEnv() {
  const home = mkdtempSync(join(tmpdir(), 'lexora-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  return { home, env };
}

const withTimeout = (p, what) =>
  Promise.race([p, sleep(60000).then(() => Promise.reject(new Error(`${what} did not load within 60 s`)))]);

// One scratch home per program, kept across rounds: the first (uncounted) round pays for
// first-run work (GStreamer registry, browser profile), later rounds are process cold starts.
const lexScratch = scratchEnv();
mkdirSync(lexScratch.env.XDG_RUNTIME_DIR, { mode: 0o700, recursive: true });
const chrScratch = scratchEnv();

async function lexoraRound() {
  const { env } = lexScratch;
  {
    return await measure(HOST, ['--report-first-load'], env, (child) =>
      withTimeout(new Promise((ok) => {
        let err = '';
        child.stderr.on('data', (d) => {
          err += d;
          if (err.includes('[lexora] first load finished')) ok();
        });
      }), 'lexora'));
  }
}

async function chromiumRound() {
  const { home, env } = chrScratch;
  try {
    return await measure(CHROMIUM, [`--app=${pageUrl}`, `--user-data-dir=${join(home, 'profile')}`, '--no-sandbox',
      '--no-first-run', '--no-default-browser-check', '--disable-sync', '--password-store=basic'], env, (child) => {
      child.stderr.resume();
      return withTimeout(new Promise((ok) => (loaded = ok)), 'chromium');
    });
  } finally {
    loaded = null;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const lex = [];
const chr = [];
for (let i = 0; i <= ROUNDS; i++) {
  const l = await lexoraRound();
  const c = await chromiumRound();
  if (i > 0) {
    lex.push(l);
    chr.push(c);
  }
}
server.close();
rmSync(lexScratch.home, { recursive: true, force: true });
rmSync(chrScratch.home, { recursive: true, force: true });
const ls = median(lex.map((r) => r.start));
const cs = median(chr.map((r) => r.start));
const lp = median(lex.map((r) => r.pss));
const cp = median(chr.map((r) => r.pss));
console.log(`start to first load: lexora ${ls.toFixed(0)} ms, chromium --app ${cs.toFixed(0)} ms: ratio ${(ls / cs).toFixed(2)}x (target <= 0.8x)`);
console.log(`PSS 1 s later: lexora ${(lp / 1024).toFixed(0)} MiB, chromium --app ${(cp / 1024).toFixed(0)} MiB: ratio ${(lp / cp).toFixed(2)}x (target <= 0.7x)`);
