// Recognition quality of the whole live path against batch recognition of the same audio.
//
// Debian's pocketsphinx-testdata ships five LibriVox utterances with reference transcripts. Each
// one goes through the live path as a person's speech would: Chromium plays the file as its fake
// microphone, the client's worklet and encoder turn it into 16 kHz Opus at 32 kbit/s, the speech
// stream carries it to the stand-in service, which recognises it with pocketsphinx's language
// model (the run command's recogniser). The anchor, in the same run: `pocketsphinx_continuous`
// on the same files with the same model. Both are scored with NIST sclite (Debian's sctk).
// Prints both word error rates and their ratio (target: at most 1.1), and the batch WER after
// Opus alone and after resampling alone, to show where a loss comes from.
//
// Needs LEXORA_BUILD_DIR (bench/run sets it), a display for Chromium, and port 17380 free (run it
// in a private network namespace on a shared machine).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from '../tests/e2e/lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../tests/e2e/lib/dist-server.mjs';
import { SERVICE } from '../tests/e2e/lib/service.mjs';
import { signUp } from '../tests/e2e/lib/signin.mjs';
import { until } from '../tests/e2e/lib/wait.mjs';

const DATA = '/usr/share/pocketsphinx/test/data/librivox';
const MODEL = '/usr/share/pocketsphinx/model/en-us';
const SCLITE = '/usr/lib/sctk/bin/sclite';
const LEAD_IN_S = 1.5; // before the speech: audio sent before the task starts is dropped
const TAIL_S = 4; // after it: long enough for the service to report the pause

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

/** sclite's total word error rate (percent) of hypotheses against the references. */
function wer(dir, name, refs, hyps) {
  const trn = (m) => `${[...m].map(([id, text]) => `${text} (${id})`).join('\n')}\n`;
  writeFileSync(join(dir, 'ref.trn'), trn(refs));
  writeFileSync(join(dir, `${name}.trn`), trn(hyps));
  const out = execFileSync(SCLITE, ['-r', join(dir, 'ref.trn'), 'trn', '-h', join(dir, `${name}.trn`), 'trn', '-i', 'rm', '-o', 'sum', 'stdout'], {
    encoding: 'utf8',
  });
  const sum = out.split('\n').find((l) => l.includes('Sum/Avg'));
  assert.ok(sum, `sclite printed a summary:\n${out}`);
  const figures = sum.split('|')[3].trim().split(/\s+/).map(Number); // Corr Sub Del Ins Err S.Err
  return figures[4];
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

async function startService(dir) {
  let busy = false;
  try {
    busy = (await fetch(`${SERVICE}/healthz`)).ok;
  } catch {}
  assert.ok(!busy, `${SERVICE} is already taken: run the benchmark in a private network namespace`);
  const log = join(dir, 'service.log');
  writeFileSync(log, '');
  process.env.LEXORA_SERVICE_LOG = log;
  const svc = spawn(
    'bash',
    ['-c', 'exec "$0" --data-dir "$1" --recognizer lm >>"$2" 2>&1', join(build, 'service', 'lexora-service'), join(dir, 'data'), log],
    { stdio: 'ignore' },
  );
  await until('the stand-in service', async () => (await fetch(`${SERVICE}/healthz`)).ok, { timeout: 60000, interval: 200 });
  return svc;
}

/** One utterance through the live path; the finished sentences it produced, in order. */
async function live(wav, storageState) {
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

const dir = mkdtempSync(join(tmpdir(), 'lexora-wer-'));
const refs = references();
let svc;
let server;
try {
  const ids = readFileSync(join(DATA, 'fileids'), 'utf8').split('\n').filter(Boolean);
  assert.equal(ids.length, 5, 'pocketsphinx-testdata holds the five LibriVox utterances');

  const anchorStart = Date.now();
  const anchor = new Map(ids.map((id) => [id, batch(join(DATA, `${id}.wav`))]));
  const anchorSeconds = (Date.now() - anchorStart) / 1000;

  svc = await startService(dir);
  server = await serveDist();
  const first = await launchChromium();
  const page = await (await first.newContext({ locale: 'en-US' })).newPage();
  await signUp(page, ORIGIN, `wer.${Date.now()}@example.com`, 'WER Bench');
  const storageState = await page.context().storageState();
  await first.close();

  const hyps = new Map();
  for (const id of ids) {
    const sentences = await live(padded(join(DATA, `${id}.wav`), dir), storageState);
    hyps.set(id, words(sentences.join(' ')));
  }

  for (const id of ids) {
    console.log(`${id}\n  reference: ${refs.get(id)}\n  batch:     ${anchor.get(id)}\n  live:      ${hyps.get(id)}`);
  }
  const batchWer = wer(dir, 'batch', new Map(ids.map((id) => [id, refs.get(id)])), anchor);
  const liveWer = wer(dir, 'live', new Map(ids.map((id) => [id, refs.get(id)])), hyps);
  // Each step alone, recognised in batch: where a loss beyond the anchor comes from.
  const steps = {};
  for (const step of ['opus', 'resample']) {
    const h = new Map(ids.map((id) => [id, batch(degraded(join(DATA, `${id}.wav`), dir, step))]));
    steps[step] = wer(dir, step, new Map(ids.map((id) => [id, refs.get(id)])), h);
  }
  console.log(
    `batch after one step alone: Opus 32 kbit/s WER ${steps.opus.toFixed(1)} %, 16->48->16 kHz resampling WER ${steps.resample.toFixed(1)} %` +
      ' (a live loss beyond these lies in capture or in streamed segmentation)',
  );
  console.log(`anchor pocketsphinx_continuous (batch, same files and model): WER ${batchWer.toFixed(1)} % (${anchorSeconds.toFixed(1)} s)`);
  console.log(`live path (Chromium microphone -> worklet -> Opus 32 kbit/s -> stream -> stand-in): WER ${liveWer.toFixed(1)} %`);
  const ratio = batchWer > 0 ? liveWer / batchWer : liveWer === 0 ? 1 : Number.POSITIVE_INFINITY;
  console.log(`RESULT: live WER / batch WER = ${ratio.toFixed(2)} (target at most 1.10)`);
} finally {
  if (server) await closeServer(server);
  svc?.kill();
  rmSync(dir, { recursive: true, force: true });
}
