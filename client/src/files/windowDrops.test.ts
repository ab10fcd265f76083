import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostFile } from './hostFile';
import { checkFile } from './importCheck';
import { watchWindowDrops } from './windowDrops';

// A drag event as the web view hands it to the page (jsdom has no DataTransfer).
function dragEvent(type: string, types: string[], files: File[] = []): Event {
  const e = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: { types, files, dropEffect: 'none' } });
  return e;
}

function fakeHost() {
  const handlers: Record<string, (p: unknown) => void> = {};
  const unlisten = vi.fn();
  window.__LEXORA__ = {
    invoke: vi.fn() as never,
    listen: (async (event: string, handler: (p: unknown) => void) => {
      handlers[event] = handler;
      return unlisten;
    }) as never,
  };
  return { handlers, unlisten };
}

describe('files dropped on the window', () => {
  afterEach(() => {
    delete window.__LEXORA__;
    vi.unstubAllGlobals();
  });

  it('inside the host hands on the announced files as held files without reading them, and keeps a file-less drop from navigating', async () => {
    const { handlers, unlisten } = fakeHost();
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const onFiles = vi.fn();
    const stop = watchWindowDrops(onFiles);
    await vi.waitFor(() => expect(handlers['file-drop']).toBeDefined());

    // What the page sees of a drag from a file manager: addresses, no File.
    const over = dragEvent('dragover', ['text/uri-list', 'text/html']);
    const drop = dragEvent('drop', ['text/uri-list', 'text/html']);
    window.dispatchEvent(over);
    window.dispatchEvent(drop);
    expect(over.defaultPrevented).toBe(true);
    expect(drop.defaultPrevented).toBe(true);
    expect(onFiles).not.toHaveBeenCalled();

    handlers['file-drop']([
      { token: 't1', name: 'talk.wav', size: 600 * 1024 * 1024, type: 'audio/x-wav', lastModified: 5 },
      { name: 'no token.mp3' },
    ]);
    expect(onFiles).toHaveBeenCalledTimes(1);
    const [files] = onFiles.mock.calls[0] as [HostFile[]];
    expect(files.map((f) => [f instanceof HostFile, f.token, f.name, f.size])).toEqual([
      [true, 't1', 'talk.wav', 600 * 1024 * 1024],
    ]);
    // Too large for the import, and known without reading a byte.
    expect(await checkFile(files[0])).toEqual({ ok: false, error: 'too_large' });
    expect(fetch).not.toHaveBeenCalled();

    stop();
    expect(unlisten).toHaveBeenCalled();
  });

  it('reads a range of a held file from the host, and only that range', async () => {
    const bytes = Uint8Array.from({ length: 100 }, (_, i) => i);
    const seen: string[] = [];
    let honourRange = true;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const range = new Headers(init.headers).get('Range') ?? '';
      seen.push(`${url} ${range}`);
      const [, a, b] = /bytes=(\d+)-(\d+)/.exec(range) ?? [];
      if (url !== '/__files/t1') return new Response('', { status: 404 });
      if (!honourRange) return new Response(bytes, { status: 200 });
      return new Response(bytes.slice(Number(a), Number(b) + 1), { status: 206 });
    });
    const file = new HostFile({ token: 't1', name: 'a.wav', size: 100, type: '', lastModified: 0 });
    expect([...new Uint8Array(await file.slice(10, 14).arrayBuffer())]).toEqual([10, 11, 12, 13]);
    expect(seen).toEqual(['/__files/t1 bytes=10-13']);
    honourRange = false; // a whole-file answer is cut to the range asked for
    expect([...new Uint8Array(await file.slice(98, 200).arrayBuffer())]).toEqual([98, 99]);
    const gone = new HostFile({ token: 'gone', name: 'b.wav', size: 10, type: '', lastModified: 0 });
    await expect(gone.slice(0, 4).arrayBuffer()).rejects.toThrow('404');
  });

  it('takes the files of an ordinary drop and leaves other drags alone', () => {
    const onFiles = vi.fn();
    const stop = watchWindowDrops(onFiles);
    const file = new File(['x'], 'a.wav');
    const drop = dragEvent('drop', ['Files'], [file]);
    window.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(onFiles).toHaveBeenCalledWith([file]);

    // Outside the host a dragged link is not a file drop.
    const link = dragEvent('drop', ['text/uri-list']);
    window.dispatchEvent(link);
    expect(link.defaultPrevented).toBe(false);
    expect(onFiles).toHaveBeenCalledTimes(1);
    stop();
    window.dispatchEvent(dragEvent('drop', ['Files'], [file]));
    expect(onFiles).toHaveBeenCalledTimes(1);
  });
});
