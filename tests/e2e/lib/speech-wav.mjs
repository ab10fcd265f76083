// A WAV file of sentences spoken by espeak-ng, for Chromium's fake microphone.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** PCM data and format of a canonical WAV file. */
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

/** The sentences spoken one after another with 1.5 s of silence between, as `dir`/speech.wav. */
export function makeSpeechWav(dir, sentences) {
  const parts = [];
  let fmt;
  for (const s of sentences) {
    const wav = execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '--stdout', s]);
    const r = readWav(wav);
    fmt = r.fmt;
    const rate = fmt.readUInt32LE(4);
    parts.push(Buffer.from(r.data), Buffer.alloc(Math.round(rate * 1.5) * 2));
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
  const file = join(dir, 'speech.wav');
  writeFileSync(file, Buffer.concat([header, data]));
  return file;
}
