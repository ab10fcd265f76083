// File upload through the real host against curl, on loopback, in the same run:
//  - upload of a 200 MB file (5 MiB parts, three at a time) through the host's HTTP bridge, as a
//    throughput ratio to curl sending the same parts to the same endpoints (target >= 0.7x);
//  - peak RSS of the host and of its web process during that upload above their idle figure, in
//    part sizes (target < 3x);
//  - the page's MD5 worker on the same 200 MB against md5sum (target >= 0.8x);
//  - a record-list request during the upload against the same request when idle (target <= 2x).
// Starts its own stand-in service (port 17380, as the build profile expects) on a scratch folder.
// Needs a display; run inside a private network namespace when others share the machine.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until as U } from 'selenium-webdriver';
import { BUILD, HOST, scratchHome } from '../tests/e2e/lib/host-env.mjs';
import { sleep, until } from '../tests/e2e/lib/wait.mjs';
import { hostSignUp, startHost } from '../tests/e2e/lib/webdriver.mjs';
import { processTree } from './lib/procs.mjs';

const SERVICE = 'http://127.0.0.1:17380';
const SIZE = Number(process.env.FILE_MB ?? 200) * 1024 * 1024;
const PART = 5 * 1024 * 1024;
const DIST_ASSETS = new URL('../client/dist/assets/', import.meta.url).pathname;

const dir = mkdtempSync(join(tmpdir(), 'lexora-bench-files-'));
const log = join(dir, 'service.log');
const logFd = openSync(log, 'w');
const service = spawn(join(BUILD, 'service', 'lexora-service'), ['--data-dir', join(dir, 'data')], {
  stdio: ['ignore', logFd, logFd],
});
const { env, remove } = scratchHome('lexora-bench-files-');
let host;

async function api(path, { token, uid, body, method = 'POST' } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) Object.assign(headers, { 'X-Uid': String(uid), 'X-Token': token, Authorization: `Bearer ${token}` });
  const r = await fetch(SERVICE + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
  const j = await r.json();
  assert.equal(j.code, 1000, `${path}: ${JSON.stringify(j)}`);
  return j.result ?? j.data;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};
const rssKiB = (pid) => {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
/** RSS of the host process and of its web processes. */
function memory() {
  const hostPid = readdirSync('/proc').find((d) => /^\d+$/.test(d) && comm(d) === 'lexora');
  if (!hostPid) return { host: 0, web: 0 };
  let web = 0;
  for (const p of processTree(Number(hostPid))) if (comm(p).startsWith('WebKitWebProces')) web += rssKiB(p);
  return { host: rssKiB(hostPid), web };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  await until('the service', async () => (await fetch(`${SERVICE}/healthz`).catch(() => ({ ok: false }))).ok, { timeout: 20000 });

  // A 200 MB file that looks like WAV to the import check (the service's decoder refuses the
  // rest quickly, so no transcription of noise runs during the measurements).
  const file = join(dir, 'big.wav');
  const bytes = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
  bytes.write('RIFF', 0);
  bytes.write('WAVE', 8);
  writeFileSync(file, bytes);

  // --- the host: sign in through its page
  host = await startHost({ env });
  const driver = host.driver;
  const el = (id) => driver.wait(U.elementLocated(By.css(`[data-testid="${id}"]`)), 30000);
  const email = `bench.files.${Date.now()}@example.com`;
  const codeOf = (address) => {
    const re = new RegExp(`sign-in code for ${address.replace(/[.]/g, '\\.')}: (\\d{6})`);
    return until('the sign-in code', async () => re.exec(readFileSync(log, 'utf8'))?.[1], { timeout: 20000 });
  };
  await hostSignUp(driver, email, 'Bench', codeOf);
  const { uid, token } = await driver.executeScript(() => JSON.parse(localStorage.getItem('user')).state.user);

  // The file in the page (as a File the drop hands over).
  await driver.executeScript((size) => {
    const b = new Uint8Array(size);
    const v = new DataView(b.buffer);
    for (let i = 0; i < size; i += 4) v.setUint32(i, Math.imul(i, 2654435761) >>> 0, true);
    b.set([82, 73, 70, 70], 0);
    b.set([87, 65, 86, 69], 8);
    window.__benchFile = new File([b], 'big.wav', { type: 'audio/wav' });
  }, SIZE);

  // --- record-list latency through the bridge, idle
  const listOnce = () =>
    driver.executeAsyncScript(
      (url, uid, token, done) => {
        const t0 = performance.now();
        window.__LEXORA__
          .fetch({ url, method: 'GET', headers: { 'X-Uid': String(uid), 'X-Token': token, Authorization: `Bearer ${token}` } })
          .then(() => done(performance.now() - t0), (e) => done(`error ${e}`));
      },
      `${SERVICE}/enhance/asr/list`,
      uid,
      token,
    );
  const idleList = [];
  for (let i = 0; i < 7; i++) idleList.push(await listOnce());

  // --- MD5 worker in the web view against md5sum
  const worker = readdirSync(DIST_ASSETS).find((f) => /^md5\.worker.*\.js$/.test(f));
  assert.ok(worker, 'the MD5 worker is in the client build');
  const md5Page = await driver.executeAsyncScript(
    (src, done) => {
      const w = new Worker(src, { type: 'module' });
      const t0 = performance.now();
      w.onmessage = (e) => done({ ms: performance.now() - t0, md5: e.data.md5, error: e.data.error });
      w.onerror = (e) => done({ error: e.message });
      w.postMessage({ file: window.__benchFile });
    },
    `/assets/${worker}`,
  );
  const t0 = performance.now();
  const md5sum = execFileSync('md5sum', [file]).toString().split(' ')[0];
  const md5sumMs = performance.now() - t0;
  assert.equal(md5Page.md5, md5sum, `the page's digest ${JSON.stringify(md5Page)}`);

  // --- upload through the host
  const idleMem = memory();
  await driver.executeScript(() => {
    const dt = new DataTransfer();
    dt.items.add(window.__benchFile);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 30000);
  const start = await el('import-start');
  let peak = { ...idleMem };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const m = memory();
      peak = { host: Math.max(peak.host, m.host), web: Math.max(peak.web, m.web) };
      await sleep(100);
    }
  })();
  const busyList = [];
  let listing = true;
  const lister = (async () => {
    await sleep(1500);
    while (listing) {
      busyList.push(await listOnce());
      await sleep(300);
    }
  })();
  const tUp = performance.now();
  await start.click();
  await until(
    'the upload',
    async () => {
      const state = await driver.executeScript(() => document.querySelector('[data-testid="upload-chip"]')?.dataset.state ?? '');
      if (state === 'failed') throw new Error('the upload failed');
      return state && state !== 'uploading';
    },
    { timeout: 600000, interval: 100 },
  );
  const hostMs = performance.now() - tUp;
  listing = false;
  sampling = false;
  await Promise.all([sampler, lister]);

  // --- curl: the same parts to the same endpoints, three at a time
  const init = await api('/enhance/uploader/init', { token, uid, body: { file_name: 'curl.wav', chunk_size: PART } });
  const n = Math.ceil(SIZE / PART);
  for (let k = 1; k <= n; k++) writeFileSync(join(dir, `part${k}`), bytes.subarray((k - 1) * PART, Math.min(k * PART, SIZE)));
  const queue = Array.from({ length: n }, (_, i) => i + 1);
  const tCurl = performance.now();
  await Promise.all(
    [0, 1, 2].map(async () => {
      for (let k = queue.shift(); k !== undefined; k = queue.shift()) {
        const { url } = await api('/enhance/uploader/url', { token, uid, body: { key: init.key, upload_id: init.upload_id, part_number: k } });
        await new Promise((ok, fail) => {
          const c = spawn('curl', ['-sS', '-o', '/dev/null', '-F', `file=@${join(dir, `part${k}`)}`, url]);
          c.on('exit', (rc) => (rc === 0 ? ok() : fail(new Error(`curl ${rc}`))));
        });
      }
    }),
  );
  const curlMs = performance.now() - tCurl;

  const mb = SIZE / 1048576;
  const partMiB = PART / 1048576;
  const idleMed = median(idleList);
  const busyMed = median(busyList.filter((x) => typeof x === 'number'));
  console.log(`upload ${mb} MB: host ${(mb / (hostMs / 1000)).toFixed(1)} MB/s (${(hostMs / 1000).toFixed(1)} s incl. completion), curl ${(mb / (curlMs / 1000)).toFixed(1)} MB/s`);
  console.log(`  throughput ratio host/curl: ${(curlMs / hostMs).toFixed(2)}x (target >= 0.7x)`);
  console.log(
    `peak RSS above idle: host ${((peak.host - idleMem.host) / 1024).toFixed(1)} MiB = ${((peak.host - idleMem.host) / 1024 / partMiB).toFixed(2)} parts, web ${((peak.web - idleMem.web) / 1024).toFixed(1)} MiB = ${((peak.web - idleMem.web) / 1024 / partMiB).toFixed(2)} parts (target < 3 parts each)`,
  );
  console.log(`MD5 ${mb} MB: page worker ${md5Page.ms.toFixed(0)} ms, md5sum ${md5sumMs.toFixed(0)} ms, ratio ${(md5sumMs / md5Page.ms).toFixed(2)}x (target >= 0.8x)`);
  console.log(`record list: idle ${idleMed.toFixed(1)} ms, during upload ${busyMed?.toFixed(1)} ms over ${busyList.length} requests, ratio ${(busyMed / idleMed).toFixed(2)}x (target <= 2x)`);
} finally {
  await host?.stop();
  service.kill();
  remove();
  rmSync(dir, { recursive: true, force: true });
}
