// Fake-microphone input for the specs: sentences spoken by espeak-ng, 1.5 s of silence after each,
// as one canonical WAV file.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

/** PCM data and format of a canonical WAV file. */
export function readWav(buf) {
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

/** Writes `file` with each [voice, sentence] spoken in turn. */
export function writeSpeechWav(file, spoken) {
  const parts = [];
  let fmt;
  for (const [voice, text] of spoken) {
    const r = readWav(execFileSync('espeak-ng', ['-v', voice, '-s', '140', '--stdout', text]));
    fmt = r.fmt;
    parts.push(Buffer.from(r.data), Buffer.alloc(Math.round(fmt.readUInt32LE(4) * 1.5) * 2));
  }
  const data = Buffer.concat(parts);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  fmt.copy(header, 20, 0, 16);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

