// Computer audio in the page: from a host "system-audio-pcm" event to the encoded chunk handed to
// the session (median and 99th percentile), against the microphone path (worklet frame → chunk)
// in the same run, for computer audio alone and mixed with the microphone; and the page's CPU
// time per minute of mixed audio. The recorder, mixer and capture modules are the client's own,
// loaded through vite; the host bridge, worklet and audio context are stand-ins that deliver
// frames on a simulated 20 ms clock (the microphone and the host at independent phases with a few
// ms of jitter), so a mixed frame's latency is its wait for the other input plus the measured work.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const client = join(dirname(fileURLToPath(import.meta.url)), '..', 'client');
const require = createRequire(join(client, 'package.json'));
const { createServer } = await import(require.resolve('vite'));

const storage = new Map();
globalThis.localStorage = {
  getItem: (k) => storage.get(k) ?? null,
  setItem: (k, v) => storage.set(k, String(v)),
  removeItem: (k) => storage.delete(k),
};
globalThis.window = globalThis;
globalThis.addEventListener ??= () => {};
const listeners = new Map();
window.__LEXORA__ = {
  invoke: async () => null,
  listen: async (event, handler) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  },
};
class Node_ {
  connect() {}
  disconnect() {}
}
let worklet;
globalThis.AudioContext = class {
  state = 'running';
  destination = new Node_();
  audioWorklet = { addModule: async () => {} };
  createMediaStreamSource = () => new Node_();
  close = async () => {};
  resume = async () => {};
};
globalThis.AudioWorkletNode = class extends Node_ {
  port = { onmessage: null, postMessage() {} };
  constructor() {
    super();
    worklet = this;
  }
};
globalThis.AudioEncoder = { isConfigSupported: async () => ({ supported: false }) };

const server = await createServer({
  configFile: join(client, 'vite.config.ts'),
  root: client,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
const { AudioRecorder } = await server.ssrLoadModule('/src/live/audioRecorder.ts');
const { openSources } = await server.ssrLoadModule('/src/live/audio/openSources.ts');

const FRAMES = 3000; // one minute of 20 ms frames
const stream = { getTracks: () => [] };
const pcmText = (k) => {
  const s = new Int16Array(320).map((_, i) => Math.round(8000 * Math.sin((k * 320 + i) / 7)));
  return Buffer.from(s.buffer).toString('base64');
};
const texts = Array.from({ length: 64 }, (_, k) => pcmText(k));
const micFrame = (k) => new Int16Array(320).map((_, i) => Math.round(6000 * Math.sin((k * 320 + i) / 11)));

/** Runs one minute of audio in `mode`; returns per-chunk latencies (ms) of host events and mic frames. */
async function run(mode, phase = 10) {
  AudioRecorder.destroyInstance();
  const sources =
    mode === 'microphone' ? { stream, input: null } : await openSources(mode, async () => stream);
  let sentAt = 0;
  const r = AudioRecorder.getInstance(sources.stream, () => {
    sentAt = performance.now();
  }, () => {}, sources.input);
  await r.start(1);
  // Arrival times on the simulated clock: each input at its own phase, with jitter.
  const jitter = () => Math.random() * 4;
  const events = [];
  for (let k = 0; k < FRAMES; k++) {
    if (mode !== 'system') events.push({ at: 20 * k + jitter(), kind: 'mic', k });
    if (mode !== 'microphone') events.push({ at: 20 * k + phase + jitter(), kind: 'host', k });
  }
  events.sort((a, b) => a.at - b.at);
  const hostLatency = [];
  const micLatency = [];
  // Frames whose chunk has not left yet, by simulated arrival.
  const waiting = { host: [], mic: [] };
  const cpu0 = process.cpuUsage();
  for (const e of events) {
    sentAt = 0;
    const t0 = performance.now();
    if (e.kind === 'mic') worklet.port.onmessage({ data: { type: 'audioData', data: micFrame(e.k) } });
    else listeners.get('system-audio-pcm')(texts[e.k % texts.length]);
    waiting[e.kind].push(e.at);
    if (!sentAt) continue;
    const work = sentAt - t0;
    if (waiting.host.length > 0) hostLatency.push(e.at - waiting.host.shift() + work);
    if (waiting.mic.length > 0) micLatency.push(e.at - waiting.mic.shift() + work);
  }
  const cpu = process.cpuUsage(cpu0);
  AudioRecorder.destroyInstance();
  return { hostLatency, micLatency, cpuMs: (cpu.user + cpu.system) / 1000 };
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const fmt = (x) => `${x.toFixed(3)} ms`;

await run('system'); // warm-up: compiled paths for every mode
await run('both');
await run('microphone');
const mic = await run('microphone');
const system = await run('system');
// The host's frames arrive `phase` ms after the microphone's (negative: before). Whichever input
// comes first in a 20 ms period waits for the other one's frame.
const mixed = [];
for (const phase of [2, 10, 18, -2, -10, -18]) mixed.push([phase, await run('both', phase)]);
const both = mixed[1][1];
const micMed = pct(mic.micLatency, 50);
const micP99 = pct(mic.micLatency, 99);
console.log(`microphone path (anchor): median ${fmt(micMed)}, p99 ${fmt(micP99)}`);
const rows = [['computer audio', system]];
for (const [phase, r] of mixed) rows.push([`microphone + computer audio, host ${phase} ms after the microphone`, r]);
for (const [name, r] of rows) {
  const med = pct(r.hostLatency, 50);
  const p99 = pct(r.hostLatency, 99);
  console.log(
    `${name}: host event → chunk median ${fmt(med)}, p99 ${fmt(p99)} ` +
      `(p99 − anchor p99 = ${fmt(p99 - micP99)}; target ≤ 20 ms) over ${r.hostLatency.length} chunks` +
      (r.micLatency.length ? `; microphone frame → chunk median ${fmt(pct(r.micLatency, 50))}, p99 ${fmt(pct(r.micLatency, 99))}` : ''),
  );
}
console.log(
  `CPU per minute of mixed audio: ${both.cpuMs.toFixed(1)} ms = ${((100 * both.cpuMs) / 60000).toFixed(3)} % of one core ` +
    `(microphone alone: ${((100 * mic.cpuMs) / 60000).toFixed(3)} %; target < 1 %)`,
);
await server.close();
process.exit(0);
