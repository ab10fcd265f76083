// Spoken test audio: sentences said by espeak-ng, one WAV with pauses between them, for fake
// microphones (Chromium's capture file, the virtual PulseAudio microphone) and file uploads.
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** PCM data and format chunk of a canonical WAV file. */
function readWav(buf) {
  let off = 12;
  let fmt = null;
  while (off + 8 <= buf.length) {
    const id = buf.toString('ascii', off, off + 4);
    const size = buf.readUInt32LE(off + 4);
    if (id === 'fmt ') fmt = buf.subarray(off + 8, off + 8 + size);
    if (id === 'data') return { fmt, data: buf.subarray(off + 8, off + 8 + Math.min(size, buf.length - off - 8)) };
    off += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}

/**
 * Writes `dir`/`name`: the sentences one after another, each followed by `pauseSeconds` of silence.
 * A sentence is a text (said in US English) or [voice, text].
 */
export function speechWav(dir, sentences, { pauseSeconds = 1.5, name = 'speech.wav' } = {}) {
  const parts = [];
  let fmt;
  for (const s of sentences) {
    const [voice, text] = Array.isArray(s) ? s : ['en-us', s];
    const r = readWav(execFileSync('espeak-ng', ['-v', voice, '-s', '140', '--stdout', text]));
    fmt = r.fmt;
    const rate = fmt.readUInt32LE(4);
    parts.push(Buffer.from(r.data), Buffer.alloc(Math.round(rate * pauseSeconds) * 2));
  }
  const data = Buffer.concat(parts);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  fmt.copy(header, 20, 0, 16);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  const file = join(dir, name);
  writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

/**
 * Plays `file` into the virtual microphone of the test PulseAudio server (the sink whose monitor
 * is the default source, see scripts/lib/env.sh) over and over until the returned function is
 * called.
 */
export function playIntoMicrophone(file, env = process.env) {
  const loop = spawn('bash', ['-c', 'while paplay --device=lexora_mic_sink "$0"; do :; done', file], {
    env,
    stdio: 'ignore',
    detached: true,
  });
  return () => {
    try {
      process.kill(-loop.pid, 'SIGTERM');
    } catch {}
  };
}

/**
 * Plays `file` over and over into an output sink of the test PulseAudio server (by default the
 * server's default sink, as a video or call would), until the returned function is called.
 */
export function playIntoOutput(file, env = process.env, sink = null) {
  const device = sink ? `--device=${sink}` : '';
  const loop = spawn('bash', ['-c', `while paplay ${device} "$0"; do :; done`, file], {
    env,
    stdio: 'ignore',
    detached: true,
  });
  return () => {
    try {
      process.kill(-loop.pid, 'SIGTERM');
    } catch {}
  };
}
