// Recognition quality of the whole live path against batch recognition of the same audio.
//
// Debian's pocketsphinx-testdata ships five LibriVox utterances with reference transcripts. Each
// one goes through a live path as a person's speech would, to the stand-in service recognising
// with pocketsphinx's language model (the run command's recogniser; the grammar recogniser knows
// only its own sentences, so free speech says nothing about it):
//   - Chromium: the file is the fake microphone; the client's worklet and Opus encoder send it.
//   - host: the real host's web view records the PulseAudio virtual microphone while the file
//     plays into it once (its own capture, worklet and WebKit's Opus encoder).
// Each path runs twice: "fresh", every utterance the first session of a newly started service
// (its decoders have never served anyone), and "warm", on a service that has served a session.
// The anchor, in the same run: `pocketsphinx_continuous` on the same files with the same model.
// All are scored with NIST sclite (Debian's sctk); prints each case's word error rate, its ratio
// to the anchor (target: at most 1.1) and the errors of every utterance, and the batch WER after
// Opus alone and after resampling alone, to show where a loss comes from.
//
// Needs LEXORA_BUILD_DIR (bench/run sets it), a display, and port 17380 free (run it in a private
// network namespace on a shared machine). The host path needs the host build and the virtual
// microphone of scripts/lib/env.sh (ensure_pulse); without them it is skipped and says so.
// LEXORA_WER_PATHS=chromium or =host runs one path only.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launchChromium } from '../tests/e2e/lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../tests/e2e/lib/dist-server.mjs';
import { HOST, scratchHome } from '../tests/e2e/lib/host-env.mjs';
import { SERVICE } from '../tests/e2e/lib/service.mjs';
import { signUp } from '../tests/e2e/lib/signin.mjs';
import { until } from '../tests/e2e/lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../tests/e2e/lib/webdriver.mjs';

const DATA = '/usr/share/pocketsphinx/test/data/librivox';
const MODEL = '/usr/share/pocketsphinx/model/en-us';
const SCLITE = '/usr/lib/sctk/bin/sclite';
const LEAD_IN_S = 1.5; // quiet before the speech, as after pressing Record
const TAIL_S = 4; // after it: long enough for the service to report the pause

const run = promisify(execFile);
const build = process.env.LEXORA_BUILD_DIR;
assert.ok(build, 'LEXORA_BUILD_DIR is set by bench/run');

/** Reference transcripts by utterance id, without the sentence marks. */
function references() {
  const refs = new Map();
  for (const line of readFileSync(join(DATA, 'transcription'), 'utf8').split('\n')) {
    const m = /^(.*)\(([^)]+)\)\s*$/.exec(line);
    if (m) refs.set(m[2], m[1].replace(/<\/?s>/g, '').trim());
  }
  return refs;
}

/** Lower-case words only, as the references are written. */
const words = (text) =>
  text
    .toLowerCase()
    .replace(/[^a-z' ]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();

/** The utterance with silence before and after (16 kHz mono 16-bit, like the source). */
function padded(file, dir) {
  const src = readFileSync(file);
  const dataAt = src.indexOf('data') + 8;
  const pcm = src.subarray(dataAt);
  const rate = src.readUInt32LE(24);
  const data = Buffer.concat([Buffer.alloc(Math.round(rate * LEAD_IN_S) * 2), pcm, Buffer.alloc(rate * TAIL_S * 2)]);
  const header = Buffer.from(src.subarray(0, 44));
  header.writeUInt32LE(36 + data.length, 4);
  header.writeUInt32LE(data.length, 40);
  const out = join(dir, `padded-${file.split('/').pop()}`);
  writeFileSync(out, Buffer.concat([header, data]));
  return out;
}

/**
 * sclite's scores of hypotheses against the references: the total word error rate (percent) and,
 * per utterance id, its correct, substituted, deleted and inserted word counts.
 */
function score(dir, name, refs, hyps) {
  const trn = (m) => `${[...m].map(([id, text]) => `${text} (${id})`).join('\n')}\n`;
  writeFileSync(join(dir, 'ref.trn'), trn(refs));
  writeFileSync(join(dir, `${name}.trn`), trn(hyps));
  const sclite = (report) =>
    execFileSync(SCLITE, ['-r', join(dir, 'ref.trn'), 'trn', '-h', join(dir, `${name}.trn`), 'trn', '-i', 'rm', '-o', report, 'stdout'], {
      encoding: 'utf8',
    });
  const out = sclite('sum');
  const sum = out.split('\n').find((l) => l.includes('Sum/Avg'));
  assert.ok(sum, `sclite printed a summary:\n${out}`);
  const figures = sum.split('|')[3].trim().split(/\s+/).map(Number); // Corr Sub Del Ins Err S.Err
  const utterances = new Map();
  let id;
  for (const line of sclite('pralign').split('\n')) {
    const idLine = /^id: \((.*)\)/.exec(line);
    if (idLine) id = idLine[1];
    const scores = /^Scores: \(#C #S #D #I\) (\d+) (\d+) (\d+) (\d+)/.exec(line);
    if (scores && id) utterances.set(id, scores.slice(1).map(Number));
  }
  return { wer: figures[4], utterances };
}

/** The file after one step of the live path alone, for batch recognition: where is accuracy lost? */
function degraded(file, dir, step) {
  const id = file.split('/').pop();
  const out = join(dir, `${step}-${id}`);
  if (step === 'opus') {
    // 16 kHz mono Opus at 32 kbit/s CBR in 20 ms frames, as the client's encoder sends it.
    const opus = join(dir, `${id}.opus`);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', file, '-c:a', 'libopus', '-b:a', '32k', '-vbr', 'off', '-frame_duration', '20', opus]);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', opus, '-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le', out]);
  } else {
    // The capture rate and back, as the worklet resamples the 48 kHz capture to 16 kHz.
    const up = join(dir, `48k-${id}`);
    execFileSync('sox', [file, '-r', '48000', up]);
    execFileSync('sox', [up, '-r', '16000', out]);
  }
  return out;
}

/** The anchor: batch recognition of one file with the same model. */
function batch(file) {
  const out = execFileSync(
    'pocketsphinx_continuous',
    ['-infile', file, '-hmm', join(MODEL, 'en-us'), '-lm', join(MODEL, 'en-us.lm.bin'), '-dict', join(MODEL, 'cmudict-en-us.dict'), '-logfn', '/dev/null'],
    { encoding: 'utf8' },
  );
  return words(out);
}

let svc;

/** Starts the stand-in on the bench's data folder (kept across restarts, so accounts stay). */
async function startService(dir) {
  let busy = false;
  try {
    busy = (await fetch(`${SERVICE}/healthz`)).ok;
  } catch {}
  assert.ok(!busy, `${SERVICE} is already taken: run the benchmark in a private network namespace`);
  const log = join(dir, 'service.log');
  if (!existsSync(log)) writeFileSync(log, '');
  process.env.LEXORA_SERVICE_LOG = log;
  const started = Date.now();
  svc = spawn(
    'bash',
    ['-c', 'exec "$0" --data-dir "$1" --recognizer lm >>"$2" 2>&1', join(build, 'service', 'lexora-service'), join(dir, 'data'), log],
    { stdio: 'ignore' },
  );
  await until('the stand-in service', async () => (await fetch(`${SERVICE}/healthz`)).ok, { timeout: 60000, interval: 100 });
  return (Date.now() - started) / 1000;
}

async function stopService() {
  if (!svc) return;
  const exited = new Promise((r) => svc.once('exit', r));
  svc.kill();
  await exited;
  svc = undefined;
  await until('the stand-in to stop', async () => !(await fetch(`${SERVICE}/healthz`).then((r) => r.ok, () => false)), {
    timeout: 20000,
    interval: 100,
  });
}

/** The finished sentences of the newest record, in the order they were said. */
function newestRecordSentences(dir) {
  const out = execFileSync(
    'sqlite3',
    [join(dir, 'data', 'lexora.db'), 'SELECT text FROM sentences WHERE record_id = (SELECT max(id) FROM records) ORDER BY row;'],
    { encoding: 'utf8' },
  );
  return out.split('\n').filter(Boolean);
}

/** One utterance through Chromium; the finished sentences it produced, in order. */
async function chromiumUtterance(wav, storageState) {
  const browser = await launchChromium([
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required',
  ]);
  try {
    const context = await browser.newContext({ storageState, locale: 'en-US' });
    await context.grantPermissions(['microphone'], { origin: ORIGIN });
    const page = await context.newPage();
    const sentences = [];
    let pauseAfterSpeech = false;
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        let m;
        try {
          m = JSON.parse(String(payload));
        } catch {
          return;
        }
        const name = m?.header?.name;
        if (name === 'SentenceEnd' && !pauseAfterSpeech) sentences.push(m.payload.result);
        // The file loops: the first pause after speech ends this utterance's pass.
        if (name === 'SilenceStopTranscription' && sentences.length) pauseAfterSpeech = true;
        if (name === 'TaskFailed') console.error(`  stream error ${m.header.status}: ${m.header.status_text}`);
      }),
    );
    await page.goto(`${ORIGIN}/transcribe`);
    await page.getByTestId('language-trigger-from').click();
    await page.getByTestId('language-en').click();
    await page.getByTestId('record-button').click();
    // A pass that produced no sentence has no pause after speech: it counts as heard nothing.
    await until('the end of the utterance', () => pauseAfterSpeech, { timeout: 120000, interval: 200 }).catch((e) =>
      console.error(`  ${e.message}`),
    );
    await page.getByTestId('stop-button').click();
    await page.waitForURL(/\/history\/detail/, { timeout: 60000 }).catch(() => {});
    return sentences;
  } finally {
    await browser.close();
  }
}

/** The real host, signed in, recording the virtual microphone; null (and why) when it cannot run. */
async function openHost() {
  if (!existsSync(HOST)) return { why: `no host build at ${HOST}` };
  const scratch = scratchHome('lexora-wer-host-');
  let sources = '';
  try {
    sources = execFileSync('pactl', ['list', 'short', 'sources'], { env: scratch.env, encoding: 'utf8' });
  } catch {}
  if (!/\blexora_mic\b/.test(sources)) {
    scratch.remove();
    return { why: 'no PulseAudio virtual microphone (scripts/lib/env.sh ensure_pulse)' };
  }
  const host = await startHost({ env: scratch.env });
  const { driver } = host;
  await hostSignUp(driver, `wer.host.${Date.now()}@example.com`, 'WER Host');
  const transcribeUrl = await driver.getCurrentUrl();
  const el = (id) => driver.wait(async () => (await driver.findElements(byTest(id)))[0], 30000, `${id} on the page`);
  // Elements are looked up again on each try: the page may draw them anew between look-up and use.
  const click = (id) =>
    until(`${id} clicked`, async () => {
      await (await el(id)).click();
      return true;
    }, { timeout: 30000, interval: 200 });

  /** One utterance: Record, the file played once into the microphone, Stop; the saved sentences. */
  async function utterance(wav, dir) {
    await driver.get(transcribeUrl);
    await until('Record to be usable', async () => (await el('record-button')).isEnabled(), { timeout: 30000, interval: 200 });
    // Chosen for every session: the page does not keep it across these visits.
    await click('language-trigger-from');
    await click('language-en');
    await click('record-button');
    // Streaming has begun: the task runs and the microphone delivers audio.
    await until('two seconds of streamed audio', async () => (await (await el('elapsed-time')).getText()) >= '00:00:02', {
      timeout: 60000,
      interval: 200,
    });
    await run('paplay', ['--device=lexora_mic_sink', wav], { env: scratch.env });
    await click('stop-button');
    await until('the saved record', async () => /\/history\/detail\?parent_id=[^&]+$/.test(await driver.getCurrentUrl()), {
      timeout: 60000,
      interval: 200,
    });
    return newestRecordSentences(dir);
  }
  const close = async () => {
    await host.stop();
    scratch.remove();
  };
  return { utterance, close };
}

const dir = mkdtempSync(join(tmpdir(), 'lexora-wer-'));
const refs = references();
let server;
let host;
try {
  const ids = readFileSync(join(DATA, 'fileids'), 'utf8').split('\n').filter(Boolean);
  assert.equal(ids.length, 5, 'pocketsphinx-testdata holds the five LibriVox utterances');
  const refMap = new Map(ids.map((id) => [id, refs.get(id)]));
  const padFiles = new Map(ids.map((id) => [id, padded(join(DATA, `${id}.wav`), dir)]));

  const anchorStart = Date.now();
  const anchor = new Map(ids.map((id) => [id, batch(join(DATA, `${id}.wav`))]));
  const anchorSeconds = (Date.now() - anchorStart) / 1000;
  const anchorScore = score(dir, 'batch', refMap, anchor);

  const startSeconds = [await startService(dir)];
  server = await serveDist();
  const first = await launchChromium();
  const page = await (await first.newContext({ locale: 'en-US' })).newPage();
  await signUp(page, ORIGIN, `wer.${Date.now()}@example.com`, 'WER Bench');
  const storageState = await page.context().storageState();
  await first.close();

  const wanted = (process.env.LEXORA_WER_PATHS ?? 'chromium,host').split(',');
  const paths = [];
  if (wanted.includes('chromium')) paths.push({ name: 'chromium', utterance: (wav) => chromiumUtterance(wav, storageState) });
  if (wanted.includes('host')) {
    host = await openHost();
    if (host.why) console.log(`host path skipped: ${host.why}`);
    else paths.push({ name: 'host', utterance: (wav) => host.utterance(wav, dir) });
  }

  const results = [];
  for (const path of paths) {
    for (const state of ['fresh', 'warm']) {
      const hyps = new Map();
      for (const id of ids) {
        if (state === 'fresh') {
          // A newly started service: this utterance is the first its decoder hears.
          await stopService();
          startSeconds.push(await startService(dir));
        }
        // A pass that failed counts as heard nothing, and says why.
        const sentences = await path.utterance(padFiles.get(id)).catch((e) => {
          console.error(`  ${path.name} ${state} ${id}: ${e.message}`);
          return [];
        });
        hyps.set(id, words(sentences.join(' ')));
      }
      const result = { path: path.name, state, hyps, ...score(dir, `${path.name}-${state}`, refMap, hyps) };
      results.push(result);
      console.log(`${path.name} ${state}: WER ${result.wer.toFixed(1)} % (anchor ${anchorScore.wer.toFixed(1)} %)`);
    }
  }

  for (const id of ids) {
    console.log(`${id}\n  reference:      ${refs.get(id)}\n  batch:          ${anchor.get(id)}`);
    for (const r of results) console.log(`  ${`${r.path} ${r.state}:`.padEnd(16)}${r.hyps.get(id)}`);
  }
  const errors = (u) => (u ? `C ${u[0]} S ${u[1]} D ${u[2]} I ${u[3]} = ${(((u[1] + u[2] + u[3]) * 100) / (u[0] + u[1] + u[2])).toFixed(0)} %` : 'none');
  console.log('errors per utterance (correct, substituted, deleted, inserted words; WER):');
  for (const id of ids) {
    console.log(`  ${id.slice(-4)}  batch ${errors(anchorScore.utterances.get(id))}`);
    for (const r of results) console.log(`        ${`${r.path} ${r.state}`.padEnd(15)}${errors(r.utterances.get(id))}`);
  }
  // Each step alone, recognised in batch: where a loss beyond the anchor comes from.
  const steps = {};
  for (const step of ['opus', 'resample']) {
    const h = new Map(ids.map((id) => [id, batch(degraded(join(DATA, `${id}.wav`), dir, step))]));
    steps[step] = score(dir, step, refMap, h).wer;
  }
  console.log(
    `batch after one step alone: Opus 32 kbit/s WER ${steps.opus.toFixed(1)} %, 16->48->16 kHz resampling WER ${steps.resample.toFixed(1)} %` +
      ' (a live loss beyond these lies in capture or in streamed segmentation)',
  );
  console.log(`service start-up to first answer: ${startSeconds.map((x) => x.toFixed(1)).join(', ')} s`);
  console.log(`anchor pocketsphinx_continuous (batch, same files and model): WER ${anchorScore.wer.toFixed(1)} % (${anchorSeconds.toFixed(1)} s)`);
  const ratio = (w) => (anchorScore.wer > 0 ? w / anchorScore.wer : w === 0 ? 1 : Number.POSITIVE_INFINITY);
  for (const r of results) {
    console.log(`RESULT: ${r.path} ${r.state}: live WER ${r.wer.toFixed(1)} %, / batch WER = ${ratio(r.wer).toFixed(2)} (target at most 1.10)`);
  }
} finally {
  await host?.close?.();
  if (server) await closeServer(server);
  await stopService().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
