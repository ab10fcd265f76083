// File upload through the real host against curl, on loopback, in the same run. The file is chosen
// in the host's native file dialog, as a user does, so the host reads it (hash and parts):
//  - upload of a 200 MB file (5 MiB parts, three at a time) as a throughput ratio to curl sending
//    the same parts to the same endpoints (target >= 0.9x);
//  - the file's MD5 as the app computes it after the upload (in the host, timed by its progress
//    events in the page) against md5sum (target >= 0.9x);
//  - peak RSS of the host and of its web process from the choice to the end of the digest, above
//    their idle figure, in part sizes (targets: host <= 3, web process <= 1); the network process
//    is printed beside them, and the web process's anonymous and shared memory at its peak (the
//    view's paint buffers are shared memory). Idle is the app after it has imported a one-part
//    file once, so the figure is what the file's bytes cost; that first import's own cost (the
//    import's screens, whatever the file's size) is printed beside it;
//  - a record-list request during the upload against the same request when idle (target <= 2x),
//    with the same request sent straight to the service while curl uploads (the service's share);
//  - for reference, the browser path: the page's MD5 worker on a File from a file input.
// Starts its own stand-in service (port 17380, as the build profile expects) on a scratch folder.
// Needs a display; run inside a private network namespace when others share the machine:
//   FILE_MB=200 node bench/files-upload.mjs      (FILE_MB=500: the largest file the import takes)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInFileDialog } from '../tests/e2e/lib/file-dialog.mjs';
import { BUILD, scratchHome } from '../tests/e2e/lib/host-env.mjs';
import { sleep, until } from '../tests/e2e/lib/wait.mjs';
import { hostSignUp, startHost } from '../tests/e2e/lib/webdriver.mjs';
import { processTree } from './lib/procs.mjs';

// The WebDriver client is installed with the end-to-end tier.
const { By, until: U } = createRequire(new URL('../tests/e2e/package.json', import.meta.url))(
  'selenium-webdriver',
);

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
  if (token)
    Object.assign(headers, {
      'X-Uid': String(uid),
      'X-Token': token,
      Authorization: `Bearer ${token}`,
    });
  const r = await fetch(SERVICE + path, {
    method,
    headers,
    body: body ? JSON.stringify(body) : undefined,
  });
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
/** RSS of a process and its anonymous and shared parts, KiB. */
const statusKiB = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { rss: field('VmRSS'), anon: field('RssAnon'), shmem: field('RssShmem') };
  } catch {
    return { rss: 0, anon: 0, shmem: 0 };
  }
};
/** The host's process and its web and network processes (looked up once: walking /proc costs). */
function hostProcesses() {
  const hostPid = readdirSync('/proc').find((d) => /^\d+$/.test(d) && comm(d) === 'lexora');
  assert.ok(hostPid, 'the host runs');
  const tree = processTree(Number(hostPid));
  return {
    host: [Number(hostPid)],
    web: tree.filter((p) => comm(p).startsWith('WebKitWebProces')),
    net: tree.filter((p) => comm(p).startsWith('WebKitNetworkPr')),
  };
}
/** RSS of each group with its anonymous and shared parts, KiB. */
const memory = (procs) =>
  Object.fromEntries(
    Object.entries(procs).map(([k, pids]) => {
      const sum = { rss: 0, anon: 0, shmem: 0 };
      for (const s of pids.map(statusKiB)) for (const f of Object.keys(sum)) sum[f] += s[f];
      return [k, sum];
    }),
  );

// The page's clock counts whole milliseconds, and a record-list request takes a few: the median
// of whole numbers moves the ratio in steps of a third. The mean of the middle 80 % does not,
// and a single stall at either end does not sway it (at least one sample goes at each end: an
// upload that lasts a second gives fewer than ten).
const trimmedMean = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const cut = sorted.length >= 3 ? Math.max(1, Math.floor(sorted.length / 10)) : 0;
  const kept = sorted.slice(cut, sorted.length - cut);
  return kept.reduce((sum, x) => sum + x, 0) / kept.length;
};

try {
  await until(
    'the service',
    async () => (await fetch(`${SERVICE}/healthz`).catch(() => ({ ok: false }))).ok,
    { timeout: 20000 },
  );

  // A 200 MB file that looks like WAV to the import check (the service's decoder refuses the
  // rest quickly, so no transcription of noise runs during the measurements).
  const file = join(dir, 'big.wav');
  const bytes = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 4) bytes.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  bytes.write('RIFF', 0);
  bytes.write('WAVE', 8);
  writeFileSync(file, bytes);

  // --- the host: sign in through its page
  host = await startHost({ env });
  const driver = host.driver;
  // The page's own timings of large files (the browser path's reference) take longer than the default.
  await driver.manage().setTimeouts({ script: 600000 });
  const el = (id) => driver.wait(U.elementLocated(By.css(`[data-testid="${id}"]`)), 30000);
  const email = `bench.files.${Date.now()}@example.com`;
  // The sign-in helper reads the code from the service's log.
  process.env.LEXORA_SERVICE_LOG = log;
  await hostSignUp(driver, email, 'Bench');
  const { uid, token } = await driver.executeScript(
    () => JSON.parse(localStorage.getItem('user')).state.user,
  );

  // For the browser path's reference figure only: the file as a File from a file input.
  await driver.executeScript(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-file';
    input.onchange = () => {
      window.__benchFile = input.files[0];
    };
    document.body.append(input);
  });
  await (await driver.findElement(By.id('bench-file'))).sendKeys(file);
  await until('the chosen file', () => driver.executeScript(() => window.__benchFile?.size), {
    timeout: 20000,
  });

  // --- record-list latency through the bridge, idle (times taken in the page, on its clock)
  const listHeaders = {
    'X-Uid': String(uid),
    'X-Token': token,
    Authorization: `Bearer ${token}`,
  };
  const listOnce = () =>
    driver.executeAsyncScript(
      (url, headers, done) => {
        const t0 = performance.now();
        window.__LEXORA__.fetch({ url, method: 'GET', headers }).then(
          (r) => done(r.status === 200 ? { t0, ms: performance.now() - t0 } : { error: r.status }),
          (e) => done({ error: String(e) }),
        );
      },
      `${SERVICE}/enhance/asr/list`,
      listHeaders,
    );
  // The same request from outside the host (the service's own share of the latency).
  const listDirect = async () => {
    const t0 = performance.now();
    const r = await fetch(`${SERVICE}/enhance/asr/list`, {
      headers: listHeaders,
    });
    await r.arrayBuffer();
    return performance.now() - t0;
  };
  const idleList = [];
  const idleDirect = [];
  for (let i = 0; i < 20; i++) {
    const r = await listOnce();
    assert.ok(!r.error, `the record list: ${JSON.stringify(r)}`);
    idleList.push(r.ms);
    idleDirect.push(await listDirect());
  }

  // The chip of the entry that uploads `name`.
  const chipState = (name) =>
    driver.executeScript(
      (n) =>
        [...document.querySelectorAll('[data-testid="upload-entry"]')]
          .find((e) => e.textContent.includes(n))
          ?.querySelector('[data-testid="upload-chip"]')?.dataset.state,
      name,
    );
  const procs = hostProcesses();
  /** Each group's sample of highest RSS from now until the returned function is called. */
  const peakFrom = (start) => {
    const peak = { ...start };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const m = memory(procs);
        for (const k of Object.keys(peak)) if (m[k].rss > peak[k].rss) peak[k] = m[k];
        await sleep(100);
      }
    })();
    return async () => {
      sampling = false;
      await sampler;
      return peak;
    };
  };

  // --- the first import of the session, a one-part file: what the import's screens cost
  await sleep(2000);
  const coldMem = memory(procs);
  const stopCold = peakFrom(coldMem);
  const smallFile = join(dir, 'small.wav');
  writeFileSync(smallFile, bytes.subarray(0, 1024 * 1024));
  await (await el('nav-import')).click();
  await (await el('import-drop')).click();
  await chooseInFileDialog(env, smallFile);
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 30000);
  await (await el('import-start')).click();
  await until(
    'the one-part upload',
    async () => {
      const state = await chipState('small.wav');
      return state !== undefined && state !== 'uploading';
    },
    { timeout: 120000, interval: 500 },
  );
  await sleep(3000);
  const coldPeak = await stopCold();

  // --- upload through the host: chosen in the native dialog, started from the import dialog
  await sleep(2000);
  const idleMem = memory(procs);
  // From here the memory peaks count: the choice, the format check, the upload and the digest.
  const stopPeak = peakFrom(idleMem);
  await (await el('nav-import')).click();
  await (await el('import-drop')).click();
  await chooseInFileDialog(env, file);
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 30000);
  const start = await el('import-start');
  // The upload's window as the page shows it: from its entry's first chip (the server's upload is
  // open, no part sent) to the chip that shows every byte confirmed. Completion, checksum and task
  // submission come after and are not part of the throughput. The page itself takes the times and
  // asks for the record list ten times a second meanwhile, so no driver round trip loads the host
  // while it uploads.
  await driver.executeScript(
    (url, headers) => {
      const marks = { lists: [], md5: [] };
      window.__benchMarks = marks;
      // The app's digest runs in the host after the upload; its progress events carry the bytes.
      window.__LEXORA__.listen('file-md5-progress', (p) =>
        marks.md5.push([performance.now(), p.done, p.total]),
      );
      // Watched on each change of the page, not polled: a poll every 10 ms made more script
      // garbage than the upload itself and showed up in the web process's memory figure.
      const watch = () => {
        const chip = [...document.querySelectorAll('[data-testid="upload-entry"]')]
          .find((e) => e.textContent.includes('big.wav'))
          ?.querySelector('[data-testid="upload-chip"]');
        if (!chip) return;
        const now = performance.now();
        const state = chip.dataset.state;
        if (marks.start === undefined) marks.start = now;
        const [, up, total] = /([\d.]+)MB \/ ([\d.]+)MB/.exec(chip.textContent ?? '') ?? [];
        if (state !== 'uploading' || (up !== undefined && up === total)) {
          marks.end = now;
          marks.state = state;
          observer.disconnect();
        }
      };
      const observer = new MutationObserver(watch);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      const list = async () => {
        while (marks.end === undefined) {
          if (marks.start !== undefined) {
            const t0 = performance.now();
            const r = await window.__LEXORA__
              .fetch({ url, method: 'GET', headers })
              .catch((e) => ({ status: String(e) }));
            if (r.status === 200 && marks.end === undefined) marks.lists.push(performance.now() - t0);
          }
          await new Promise((ok) => setTimeout(ok, 100));
        }
      };
      list();
    },
    `${SERVICE}/enhance/asr/list`,
    listHeaders,
  );
  await start.click();
  const marks = await until(
    'the upload',
    async () => {
      const m = await driver.executeScript(() => window.__benchMarks);
      if (m.state === 'failed') throw new Error('the upload failed');
      return m.end !== undefined && m;
    },
    { timeout: 900000, interval: 1000 },
  );
  const hostMs = marks.end - marks.start;
  const busyInWindow = marks.lists;
  const digest = await until(
    "the app's digest",
    async () => {
      const m = await driver.executeScript(() => window.__benchMarks.md5);
      const last = m.at(-1);
      return last && last[1] === last[2] && m;
    },
    { timeout: 300000, interval: 500 },
  );
  const peak = await stopPeak();
  // Let the service finish with the host's file (it refuses the noise as audio) before curl runs.
  await sleep(3000);

  // --- curl: the same parts to the same endpoints, three at a time
  const init = await api('/enhance/uploader/init', {
    token,
    uid,
    body: { file_name: 'curl.wav', chunk_size: PART },
  });
  const n = Math.ceil(SIZE / PART);
  for (let k = 1; k <= n; k++)
    writeFileSync(join(dir, `part${k}`), bytes.subarray((k - 1) * PART, Math.min(k * PART, SIZE)));
  const queue = Array.from({ length: n }, (_, i) => i + 1);
  let curling = true;
  const busyDirect = [];
  const directLister = (async () => {
    await sleep(200);
    while (curling) {
      busyDirect.push(await listDirect());
      await sleep(100);
    }
  })();
  const tCurl = performance.now();
  await Promise.all(
    [0, 1, 2].map(async () => {
      for (let k = queue.shift(); k !== undefined; k = queue.shift()) {
        const { url } = await api('/enhance/uploader/url', {
          token,
          uid,
          body: { key: init.key, upload_id: init.upload_id, part_number: k },
        });
        await new Promise((ok, fail) => {
          const c = spawn('curl', ['-sS', '-o', '/dev/null', '-F', `file=@${join(dir, `part${k}`)}`, url]);
          c.on('exit', (rc) => (rc === 0 ? ok() : fail(new Error(`curl ${rc}`))));
        });
      }
    }),
  );
  const curlMs = performance.now() - tCurl;
  curling = false;
  await directLister;

  // --- MD5 worker in the web view against md5sum
  const worker = readdirSync(DIST_ASSETS).find((f) => /^md5\.worker.*\.js$/.test(f));
  assert.ok(worker, 'the MD5 worker is in the client build');
  const md5Page = await driver.executeAsyncScript((src, done) => {
    const w = new Worker(src, { type: 'module' });
    const t0 = performance.now();
    w.onmessage = (e) =>
      done({
        ms: performance.now() - t0,
        md5: e.data.md5,
        error: e.data.error,
      });
    w.onerror = (e) => done({ error: e.message });
    w.postMessage({ file: window.__benchFile });
  }, `/assets/${worker}`);
  const t0 = performance.now();
  const md5sum = execFileSync('md5sum', [file]).toString().split(' ')[0];
  const md5sumMs = performance.now() - t0;
  // From the first progress event to the last: the bytes between them over the time between them.
  const [first, last] = [digest[0], digest.at(-1)];
  const hostMd5MBs = (last[1] - first[1]) / 1048576 / ((last[0] - first[0]) / 1000);
  const md5sumMBs = SIZE / 1048576 / (md5sumMs / 1000);
  assert.equal(md5Page.md5, md5sum, `the page's digest ${JSON.stringify(md5Page)}`);
  // How long the web view takes only to read the file, without any digest: the floor for the
  // page's checksum.
  const readOnlyMs = await driver.executeAsyncScript((done) => {
    const t0 = performance.now();
    const reader = window.__benchFile.stream().getReader();
    const next = () => reader.read().then(({ done: end }) => (end ? done(performance.now() - t0) : next()));
    next();
  });

  const mb = SIZE / 1048576;
  const partMiB = PART / 1048576;
  const above = (k, f = 'rss') => (peak[k][f] - idleMem[k][f]) / 1024;
  const idleMs = trimmedMean(idleList);
  const busyMs = trimmedMean(busyInWindow);
  console.log(`upload ${mb} MB in ${n} parts of ${partMiB} MiB, three at a time:`);
  console.log(
    `  host ${(mb / (hostMs / 1000)).toFixed(1)} MB/s (${(hostMs / 1000).toFixed(1)} s), curl ${(mb / (curlMs / 1000)).toFixed(1)} MB/s (${(curlMs / 1000).toFixed(1)} s)`,
  );
  console.log(`  throughput ratio host/curl: ${(curlMs / hostMs).toFixed(2)}x (target >= 0.9x)`);
  console.log(
    `MD5 ${mb} MB in the host (the app's own digest): ${hostMd5MBs.toFixed(0)} MB/s, md5sum ${md5sumMBs.toFixed(0)} MB/s, ratio ${(hostMd5MBs / md5sumMBs).toFixed(2)}x (target >= 0.9x)`,
  );
  console.log(`peak RSS above idle from the choice to the digest (targets: host <= 3 parts, web <= 1 part):`);
  console.log(
    `  host ${above('host').toFixed(1)} MiB = ${(above('host') / partMiB).toFixed(2)} parts (idle ${(idleMem.host.rss / 1024).toFixed(0)} MiB)`,
  );
  console.log(
    `  web process ${above('web').toFixed(1)} MiB = ${(above('web') / partMiB).toFixed(2)} parts (idle ${(idleMem.web.rss / 1024).toFixed(0)} MiB; at the peak anonymous ${above('web', 'anon').toFixed(1)}, shared ${above('web', 'shmem').toFixed(1)} MiB)`,
  );
  console.log(`  (network process, not in the target: ${above('net').toFixed(1)} MiB)`);
  console.log(
    `  (the session's first import, a one-part file, above the idle before it: web process ${((coldPeak.web.rss - coldMem.web.rss) / 1024).toFixed(1)} MiB, host ${((coldPeak.host.rss - coldMem.host.rss) / 1024).toFixed(1)} MiB)`,
  );
  console.log(
    `  (browser path, for reference: the page's MD5 worker ${md5Page.ms.toFixed(0)} ms, md5sum ${md5sumMs.toFixed(0)} ms, ratio ${(md5sumMs / md5Page.ms).toFixed(2)}x)`,
  );
  console.log(`  (the web view only reading the file, no digest: ${readOnlyMs.toFixed(0)} ms)`);
  console.log(
    `record list through the host: idle ${idleMs.toFixed(1)} ms, during the upload ${busyMs.toFixed(1)} ms over ${busyInWindow.length} requests, ratio ${(busyMs / idleMs).toFixed(2)}x (target <= 2x)`,
  );
  console.log(
    `  (the samples during the upload, in the order taken, ms: ${busyInWindow.map((x) => x.toFixed(1)).join(' ')})`,
  );
  console.log(
    `  (the same request from outside the host: idle ${trimmedMean(idleDirect).toFixed(1)} ms, during curl's upload ${trimmedMean(busyDirect).toFixed(1)} ms over ${busyDirect.length} requests, ratio ${(trimmedMean(busyDirect) / trimmedMean(idleDirect)).toFixed(2)}x)`,
  );
} finally {
  await host?.stop();
  service.kill();
  remove();
  rmSync(dir, { recursive: true, force: true });
}
