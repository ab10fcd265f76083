// Offers text as a file download. In a browser the browser saves it; inside the desktop host the
// host saves it into the download folder and reports back, and only then does the page say so.
import { toast } from 'sonner';
import { invoke, isHost, listen } from '@/foundation/host';
import { log } from '@/foundation/log';
import { t } from '@/i18n';

interface DownloadFinished {
  url?: string;
  file_name: string;
  path: string;
}

interface DownloadFailed {
  url?: string;
  file_name: string;
  message: string;
}

/** The host could not save the file; it has told the user already. */
export class DownloadFailedError extends Error {
  readonly reported = true;
}

// Downloads waiting for the host's outcome, by the address the page offered.
const waiting = new Map<string, { resolve: () => void; reject: (e: Error) => void }>();

// The blob stays readable until the host has read it (or a minute has passed).
const BLOB_LIFETIME_MS = 60_000;
let hostListening: Promise<void> | null = null;
const pendingUrls = new Set<string>();

/** The host has read the blob at `url` (all of them when it does not say which). */
function release(url: string | undefined): void {
  for (const u of url ? [url] : [...pendingUrls]) {
    if (pendingUrls.delete(u)) URL.revokeObjectURL(u);
  }
}

/** Listens once, for the life of the page, to the host's download outcomes. */
function listenToHost(): Promise<void> {
  hostListening ??= (async () => {
    await listen<DownloadFinished>('download:finished', ({ url, file_name, path }) => {
      release(url);
      if (url) waiting.get(url)?.resolve();
      toast.success(t('record.download-saved', { name: file_name }), {
        action: {
          label: t('record.show-in-folder'),
          onClick: () =>
            void invoke('plugin:opener|reveal_item_in_dir', { path }).catch((error) => {
              log.error('Cannot show the file in its folder:', error);
              toast.error(t('record.show-in-folder-failed'));
            }),
        },
      });
    });
    await listen<DownloadFailed>('download:failed', ({ url, file_name, message }) => {
      release(url);
      if (url) waiting.get(url)?.reject(new DownloadFailedError(message));
      log.error('Download failed:', file_name, message);
      toast.error(t('record.download-failed', { name: file_name, message }));
    });
  })().catch((error) => {
    hostListening = null;
    throw error;
  });
  return hostListening;
}

/**
 * Offers `text` as a file named `fileName`. Inside the host it completes once the host has written
 * the file and fails (with a `DownloadFailedError`) when it could not, or did not answer within
 * the blob's lifetime; in a browser the browser takes it from here.
 */
export async function downloadText(fileName: string, text: string, type: string): Promise<void> {
  const host = isHost();
  if (host) await listenToHost();
  const url = URL.createObjectURL(new Blob([text], { type }));
  pendingUrls.add(url);
  const outcome = host
    ? new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => {
          waiting.delete(url);
          reject(new Error('the host did not report the saved file'));
        }, BLOB_LIFETIME_MS);
        const settle = () => {
          clearTimeout(timer);
          waiting.delete(url);
        };
        waiting.set(url, {
          resolve: () => {
            settle();
            resolve();
          },
          reject: (e) => {
            settle();
            reject(e);
          },
        });
      })
    : Promise.resolve();
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => {
    if (pendingUrls.delete(url)) URL.revokeObjectURL(url);
  }, BLOB_LIFETIME_MS);
  return outcome;
}
