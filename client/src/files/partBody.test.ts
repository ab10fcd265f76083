// The body of one part upload as it leaves the page through the host's bridge: a multipart form
// whose only field "file" holds the part's bytes unchanged.
import { describe, expect, it, vi } from 'vitest';
import type { HostHttpRequest } from '@/foundation/host';
import { MD5_READ_ERROR } from './digest';
import { HostFile } from './hostFile';
import { defaultTransport } from './store';

// The transport is chosen when the request module loads, so the bridge must exist first.
const { sent, invoked } = vi.hoisted(() => {
  const requests: HostHttpRequest[] = [];
  const invoked: [string, unknown][] = [];
  window.__LEXORA__ = {
    invoke: async (cmd: string, args?: unknown) => {
      invoked.push([cmd, args]);
      if (cmd === 'plugin:files|md5') {
        if ((args as { token: string }).token === 'gone') throw 'The file "x.wav" is no longer there';
        return 'd41d8cd98f00b204e9800998ecf8427e' as never;
      }
      return undefined as never;
    },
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
  return { sent: requests, invoked };
});

// Browsers tag Blob objects as "Blob", which is how the HTTP client knows to send one untouched;
// the test DOM's Blob carries no tag.
if (Object.prototype.toString.call(new Blob()) !== '[object Blob]') {
  Object.defineProperty(Blob.prototype, Symbol.toStringTag, { value: 'Blob', configurable: true });
}

const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

/** The body the host sends for a file part: the page's bytes with the file's range put in at `at`. */
function hostComposed(r: HostHttpRequest, fileBytes: Uint8Array): Uint8Array {
  const page = new Uint8Array(r.body as ArrayBuffer);
  const f = r.file;
  if (!f) throw new Error('no file range in the request');
  const range = fileBytes.subarray(f.offset, f.offset + f.length);
  return new Uint8Array([...page.subarray(0, f.at), ...range, ...page.subarray(f.at)]);
}

const boundaryOf = (r: HostHttpRequest) =>
  /boundary=(\S+)$/.exec(
    Object.entries(r.headers).find(([k]) => k.toLowerCase() === 'content-type')?.[1] ?? '',
  )?.[1] ?? '';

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

  it('of a file the host holds names the range instead of carrying it, and is the same form once the host fills it in', async () => {
    sent.length = 0;
    const bytes = Uint8Array.from({ length: 64 }, (_, i) => (i * 37) & 0xff);
    const browser = new File([bytes], 'talk.wav');
    const held = new HostFile({
      token: 't9',
      name: 'talk.wav',
      size: 64,
      type: 'audio/x-wav',
      lastModified: 1,
    });
    const signal = new AbortController().signal;
    await defaultTransport.sendPart('http://storage.example/p', browser.slice(10, 30), signal);
    await defaultTransport.sendPart('http://storage.example/p', held.slice(10, 30), signal);

    const [fromPage, fromHost] = sent;
    expect(fromHost.file).toMatchObject({ token: 't9', offset: 10, length: 20 });
    // The page sent only the form's head and tail: none of the file's bytes.
    expect((fromHost.body as ArrayBuffer).byteLength).toBe(
      (fromPage.body as ArrayBuffer).byteLength -
        20 +
        boundaryOf(fromHost).length -
        boundaryOf(fromPage).length,
    );
    const text = (b: Uint8Array, boundary: string) =>
      Array.from(b)
        .join(',')
        .replaceAll(Array.from(ascii(boundary)).join(','), 'B');
    expect(text(hostComposed(fromHost, bytes), boundaryOf(fromHost))).toBe(
      text(new Uint8Array(fromPage.body as ArrayBuffer), boundaryOf(fromPage)),
    );
    expect(fromHost.url).toBe(fromPage.url);
    expect(fromHost.method).toBe(fromPage.method);
    expect(Object.keys(fromHost.headers).sort()).toEqual(Object.keys(fromPage.headers).sort());
  });

  it('digest: the host hashes a file it holds, the page a browser file; a host failure keeps the read-error text', async () => {
    invoked.length = 0;
    const held = new HostFile({ token: 't9', name: 'a.wav', size: 5, type: '', lastModified: 1 });
    await expect(defaultTransport.md5(held)).resolves.toBe('d41d8cd98f00b204e9800998ecf8427e');
    expect(invoked).toEqual([
      ['plugin:files|md5', { token: 't9', rid: expect.stringMatching(/^[0-9a-f-]{36}$/) }],
    ]);

    invoked.length = 0;
    await expect(defaultTransport.md5(new File(['abc'], 'b.wav'))).resolves.toBe(
      '900150983cd24fb0d6963f7d28e17f72',
    );
    expect(invoked).toEqual([]);

    const gone = new HostFile({ token: 'gone', name: 'x.wav', size: 5, type: '', lastModified: 1 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(defaultTransport.md5(gone)).rejects.toThrow(
      `${MD5_READ_ERROR} The file "x.wav" is no longer there`,
    );
  });
});
