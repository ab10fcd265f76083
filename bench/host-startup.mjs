// Cold start of the desktop host to the embedded client's first load-finished, and the PSS of
// its process tree one second later, against Debian's Chromium in --app mode on the same page
// (served over loopback HTTP), in the same run. Prints the median of each and the ratios.
// The installed program is measured too when scripts/package has made the bundle: it is
// installed into a scratch HOME and started from ~/.local/bin/lexora, as users start it.
// Targets: start <= 0.6x, PSS <= 0.6x (installed). Needs a display (bench/run or scripts/lib/env.sh).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from '../tests/e2e/lib/dist-server.mjs';
import { HOST, scratchHome } from '../tests/e2e/lib/host-env.mjs';
import { sleep } from '../tests/e2e/lib/wait.mjs';
import { processTree } from './lib/procs.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const ROUNDS = Number(process.env.ROUNDS ?? 3);

if (!process.env.DISPLAY) {
  console.error('host-startup: needs a display (DISPLAY)');
  process.exit(1);
}

// A desktop session always has a session bus; without one, GTK's accessibility bridge and the
// tray icon wait for a bus to be started for them (about 0.3 s here), which no user pays. Both
// programs are measured on a bus of their own.
if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  const r = spawnSync('dbus-run-session', ['--', process.execPath, ...process.argv.slice(1)], { stdio: ['ignore', 'inherit', 'pipe'] });
  if (r.error) {
    console.error(`host-startup: dbus-run-session: ${r.error.message}`);
    process.exit(1);
  }
  // The bus daemon's own lines about the services it starts are left out.
  for (const line of String(r.stderr).split('\n')) if (line && !/^dbus-daemon\[\d+\]/.test(line)) console.error(line);
  process.exit(r.status ?? 1);
}

let loaded = null;
// The client's files; index.html tells the server when its page's load event fired.
const server = await serveDist({
  host: '127.0.0.1',
  port: 0,
  handle: (req, res, path) => {
    if (path !== '/__loaded') return false;
    loaded?.();
    res.end();
    return true;
  },
  html: (text) => text.replace('</head>', '<script>addEventListener("load",()=>fetch("/__loaded"))</script></head>'),
});
const pageUrl = `http://127.0.0.1:${server.address().port}/`;


function pssKiB(pid) {
  let sum = 0;
  for (const p of processTree(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch {}
  }
  return sum;
}


async function measure(command, args, env, waitLoaded) {
  const t0 = performance.now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((r) => child.once('exit', r));
  await waitLoaded(child);
  const start = performance.now() - t0;
  await sleep(1000);
  const pss = pssKiB(child.pid);
  for (const p of processTree(child.pid).reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  await exited;
  return { start, pss };
}

const withTimeout = (p, what) =>
  Promise.race([p, sleep(60000).then(() => Promise.reject(new Error(`${what} did not load within 60 s`)))]);

// One scratch home per program, kept across rounds: the first (uncounted) round pays for
// first-run work (GStreamer registry, browser profile), later rounds are process cold starts.
const lexScratch = scratchHome('lexora-bench-');
const chrScratch = scratchHome('lexora-bench-');

// The bundle of this profile's version, installed into a scratch HOME of its own.
const ROOT = resolve(fileURLToPath(import.meta.url), '../..');
const version = JSON.parse(readFileSync(join(ROOT, 'config/profiles', `${process.env.LEXORA_PROFILE ?? 'local'}.json`), 'utf8')).version;
const dist = (name) => join(ROOT, 'dist', name);
const tarball = dist(`lexora-${version}-linux-x86_64.tar.gz`);
const instScratch = existsSync(tarball) ? scratchHome('lexora-bench-installed-') : null;
let INSTALLED = null;
if (instScratch) {
  const unpacked = mkdtempSync(join(tmpdir(), 'lexora-bench-unpack-'));
  spawnSync('tar', ['-xzf', tarball, '-C', unpacked]);
  const r = spawnSync(join(unpacked, readdirSync(unpacked)[0], 'install'), [], { env: instScratch.env, encoding: 'utf8' });
  spawnSync('rm', ['-rf', unpacked]);
  if (r.status === 0) INSTALLED = join(instScratch.home, '.local/bin/lexora');
  else console.error(`host-startup: installing the bundle failed: ${r.stderr}`);
}

async function lexoraRound(binary = HOST, scratch = lexScratch) {
  const { env } = scratch;
  return await measure(binary, ['--report-first-load'], env, (child) =>
    withTimeout(new Promise((ok) => {
      let err = '';
      child.stderr.on('data', (d) => {
        err += d;
        if (err.includes('[lexora] first load finished')) ok();
      });
    }), 'lexora'));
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
const inst = [];
for (let i = 0; i <= ROUNDS; i++) {
  const l = await lexoraRound();
  const n = INSTALLED ? await lexoraRound(INSTALLED, instScratch) : null;
  const c = await chromiumRound();
  if (i > 0) {
    lex.push(l);
    chr.push(c);
    if (n) inst.push(n);
  }
}
server.close();
lexScratch.remove();
chrScratch.remove();
instScratch?.remove();
const ls = median(lex.map((r) => r.start));
const cs = median(chr.map((r) => r.start));
const lp = median(lex.map((r) => r.pss));
const cp = median(chr.map((r) => r.pss));
console.log(`start to first load: lexora (build tree) ${ls.toFixed(0)} ms, chromium --app ${cs.toFixed(0)} ms: ratio ${(ls / cs).toFixed(2)}x`);
console.log(`PSS 1 s later: lexora (build tree) ${(lp / 1024).toFixed(0)} MiB, chromium --app ${(cp / 1024).toFixed(0)} MiB: ratio ${(lp / cp).toFixed(2)}x`);
if (inst.length) {
  const is = median(inst.map((r) => r.start));
  const ip = median(inst.map((r) => r.pss));
  console.log(`start to first load: lexora (installed) ${is.toFixed(0)} ms: ratio ${(is / cs).toFixed(2)}x (target <= 0.6x)`);
  console.log(`PSS 1 s later: lexora (installed) ${(ip / 1024).toFixed(0)} MiB: ratio ${(ip / cp).toFixed(2)}x (target <= 0.6x)`);
  for (const f of [`lexora_${version}_amd64.deb`, `lexora-${version}-linux-x86_64.tar.gz`]) {
    if (existsSync(dist(f))) console.log(`package size: ${f} ${(statSync(dist(f)).size / 1048576).toFixed(1)} MiB`);
  }
} else {
  console.log('installed program: not measured (no bundle in dist/; run scripts/package)');
}
