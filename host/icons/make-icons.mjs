// Draws the application icon (a blue rounded square with white level bars) as RGBA PNGs.
// Run once after changing the design: node host/icons/make-icons.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

function draw(size) {
  const s = size / 128;
  const bars = [28, 52, 76, 52, 36, 60, 28];
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const u = (x + 0.5) / s;
      const v = (y + 0.5) / s;
      // rounded square, radius 24, margin 4
      const dx = Math.max(28 - u, 0, u - 100);
      const dy = Math.max(28 - v, 0, v - 100);
      const inside = dx * dx + dy * dy <= 24 * 24;
      let rgba = [0, 0, 0, 0];
      if (inside) {
        rgba = [37, 99, 235, 255];
        const i = Math.floor((u - 22) / 12);
        const cx = 22 + i * 12 + 6;
        if (i >= 0 && i < bars.length && Math.abs(u - cx) <= 3.5 && Math.abs(v - 64) <= bars[i] / 2) {
          rgba = [255, 255, 255, 255];
        }
      }
      raw.set(rgba, y * (size * 4 + 1) + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

writeFileSync(join(here, '128x128.png'), draw(128));
writeFileSync(join(here, '128x128@2x.png'), draw(256));
writeFileSync(join(here, '32x32.png'), draw(32));
