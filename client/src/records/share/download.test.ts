import { afterEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';

const toast = { success: vi.fn(), error: vi.fn() };
vi.mock('sonner', () => ({ toast }));
const { DownloadFailedError, downloadText } = await import('./download');

describe('downloads inside the host', () => {
  afterEach(() => {
    delete window.__LEXORA__;
  });

  it('says "saved" only when the host reports the file, and reveals it on request', async () => {
    const handlers: Record<string, (p: unknown) => void> = {};
    const invoke = vi.fn(async () => undefined);
    window.__LEXORA__ = {
      invoke: invoke as never,
      listen: ((event: string, handler: (p: unknown) => void) => {
        handlers[event] = handler;
        return () => {};
      }) as never,
    };
    const clicked: { download: string; href: string }[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ download: this.download, href: this.href });
    });

    let saved = false;
    const first = downloadText('Weekly sync.txt', 'text', 'text/plain;charset=utf-8').then(() => {
      saved = true;
    });
    await vi.waitFor(() => expect(clicked).toHaveLength(1));
    expect(clicked).toEqual([{ download: 'Weekly sync.txt', href: expect.stringMatching(/^blob:/) }]);
    // Not done until the host has written the file (the export dialog stays busy meanwhile).
    const second = downloadText('x.txt', 'text', 'text/plain;charset=utf-8');
    await vi.waitFor(() => expect(clicked).toHaveLength(2));
    await Promise.resolve();
    expect(saved).toBe(false);
    expect(toast.success).not.toHaveBeenCalled();

    handlers['download:finished']({
      url: clicked[0].href,
      file_name: 'Weekly sync (2).txt',
      path: '/home/u/Downloads/Weekly sync (2).txt',
    });
    await first;
    expect(toast.success).toHaveBeenCalledWith('Saved Weekly sync (2).txt', {
      action: { label: 'Show in folder', onClick: expect.any(Function) },
    });
    toast.success.mock.calls[0][1].action.onClick();
    expect(invoke).toHaveBeenCalledWith('plugin:opener|reveal_item_in_dir', {
      path: '/home/u/Downloads/Weekly sync (2).txt',
    });

    // The outcome of the other download is its own: it fails.
    handlers['download:failed']({
      url: clicked[1].href,
      file_name: 'x.txt',
      message: 'No space left on device',
    });
    await expect(second).rejects.toBeInstanceOf(DownloadFailedError);
    expect(toast.error).toHaveBeenCalledWith('Could not save x.txt: No space left on device');
    click.mockRestore();
  });
});
