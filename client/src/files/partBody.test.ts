// The body of one part upload as it leaves the page through the host's bridge: a multipart form
// whose only field "file" holds the part's bytes unchanged.
import { describe, expect, it, vi } from 'vitest';
import type { HostHttpRequest } from '@/foundation/host';
import { defaultTransport } from './store';

// The transport is chosen when the request module loads, so the bridge must exist first.
const sent = vi.hoisted(() => {
  const requests: HostHttpRequest[] = [];
  window.__LEXORA__ = {
    invoke: async () => undefined as never,
    listen: () => () => {},
    fetch: async (r) => {
      requests.push(r);
      return {
        status: 200,
        statusText: 'OK',
        headers: { 'content-type': 'application/json' },
        body: new TextEncoder().encode('{"code":1000,"result":{"etag":"e7"}}').buffer as ArrayBuffer,
      };
    },
  };
  return requests;
});

// Browsers tag Blob objects as "Blob", which is how the HTTP client knows to send one untouched;
// the test DOM's Blob carries no tag.
if (Object.prototype.toString.call(new Blob()) !== '[object Blob]') {
  Object.defineProperty(Blob.prototype, Symbol.toStringTag, { value: 'Blob', configurable: true });
}

const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

describe('part upload body', () => {
  it('is one "file" field holding the slice byte for byte, between the stated boundary', async () => {
    // Bytes a careless encoder breaks: NUL, 0xFF, a bare CR and LF, and a line that looks like a
    // boundary.
    const payload = Uint8Array.from([0x00, 0xff, 0x0d, 0x0a, 0x2d, 0x2d, 0x0d, 0xfe, 0x0a, 0x00, 0x80, 0x7f]);
    const file = new File([ascii('HEAD'), payload, ascii('TAIL')], 'talk.wav', { type: 'audio/wav' });
    const part = file.slice(4, 4 + payload.length);

    const reply = await defaultTransport.sendPart(
      'http://storage.example/part?n=3',
      part,
      new AbortController().signal,
    );

    expect(reply).toEqual({ etag: 'e7' });
    expect(sent).toHaveLength(1);
    const { url, method, headers, body } = sent[0];
    expect(url).toBe('http://storage.example/part?n=3');
    expect(method).toBe('POST');
    const type = Object.entries(headers).find(([k]) => k.toLowerCase() === 'content-type')?.[1] ?? '';
    const boundary = /^multipart\/form-data; boundary=(\S+)$/.exec(type)?.[1];
    expect(boundary, type).toBeTruthy();
    const expected = new Uint8Array([
      ...ascii(
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="blob"\r\n` +
          'Content-Type: application/octet-stream\r\n\r\n',
      ),
      ...payload,
      ...ascii(`\r\n--${boundary}--\r\n`),
    ]);
    expect(typeof body).not.toBe('string');
    expect(Array.from(new Uint8Array(body as ArrayBuffer))).toEqual(Array.from(expected));

    // A standard multipart parser reads the same field back.
    const form = await new Response(body, { headers: { 'Content-Type': type } }).formData();
    expect([...form.keys()]).toEqual(['file']);
    const field = form.get('file') as File;
    expect(field.name).toBe('blob');
    expect(Array.from(new Uint8Array(await field.arrayBuffer()))).toEqual(Array.from(payload));
  });
});
