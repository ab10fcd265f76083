// Offers text as a file download. In a browser the browser saves it; inside the desktop host the
// host saves it into the download folder and reports back, and only then does the page say so.
import { toast } from 'sonner';
import { invoke, isHost, listen } from '@/foundation/host';
import { log } from '@/foundation/log';
import { t } from '@/i18n';

interface DownloadFinished {
  file_name: string;
  path: string;
}

interface DownloadFailed {
  file_name: string;
  message: string;
}

// The blob stays readable until the host has read it (or a minute has passed).
const BLOB_LIFETIME_MS = 60_000;
let hostListening: Promise<void> | null = null;
const pendingUrls = new Set<string>();

function revokeAll(): void {
  for (const url of pendingUrls) URL.revokeObjectURL(url);
  pendingUrls.clear();
}

/** Listens once, for the life of the page, to the host's download outcomes. */
function listenToHost(): Promise<void> {
  hostListening ??= (async () => {
    await listen<DownloadFinished>('download:finished', ({ file_name, path }) => {
      revokeAll();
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
    await listen<DownloadFailed>('download:failed', ({ file_name, message }) => {
      revokeAll();
      log.error('Download failed:', file_name, message);
      toast.error(t('record.download-failed', { name: file_name, message }));
    });
  })().catch((error) => {
    hostListening = null;
    throw error;
  });
  return hostListening;
}

/** Starts the download of `text` under `fileName`. */
export async function downloadText(fileName: string, text: string, type: string): Promise<void> {
  if (isHost()) await listenToHost();
  const url = URL.createObjectURL(new Blob([text], { type }));
  pendingUrls.add(url);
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
}
