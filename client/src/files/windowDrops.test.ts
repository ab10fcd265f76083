import { afterEach, describe, expect, it, vi } from 'vitest';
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

  it('inside the host reads the announced files by token and keeps a file-less drop from navigating', async () => {
    const { handlers, unlisten } = fakeHost();
    const bytes = new Uint8Array([82, 73, 70, 70, 1, 2, 3]);
    const fetch = vi.fn(async (url: string) =>
      url === '/__dropped/t1' ? new Response(bytes) : new Response('', { status: 404 }),
    );
    vi.stubGlobal('fetch', fetch);
    const onFiles = vi.fn();
    const onUnreadable = vi.fn();
    const stop = watchWindowDrops(onFiles, onUnreadable);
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
      { token: 't1', name: 'talk.wav', size: 7, type: 'audio/x-wav' },
      { token: 'gone', name: 'old.mp3', size: 5, type: 'audio/mpeg' },
    ]);
    await vi.waitFor(() => expect(onFiles).toHaveBeenCalledTimes(1));
    expect(fetch.mock.calls.map((c) => c[0])).toEqual(['/__dropped/t1', '/__dropped/gone']);
    const [file] = onFiles.mock.calls[0][0] as File[];
    expect(onFiles.mock.calls[0][0]).toHaveLength(1);
    expect([file.name, file.type]).toEqual(['talk.wav', 'audio/x-wav']);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    expect(onUnreadable).toHaveBeenCalledWith(['old.mp3']);

    stop();
    expect(unlisten).toHaveBeenCalled();
  });

  it('takes the files of an ordinary drop and leaves other drags alone', () => {
    const onFiles = vi.fn();
    const stop = watchWindowDrops(onFiles, vi.fn());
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
