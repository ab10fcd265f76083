// Files dropped anywhere on the window. In a browser the drop event carries them. Inside the
// desktop host a drop from another application reaches the page without any File (only its
// addresses), so the host takes the files itself and announces each with a token: the page gets
// a file the host holds, and never reads it whole (the host reads it for the upload).
import { isHost, listen, type Unlisten } from '@/foundation/host';
import { log } from '@/foundation/log';
import { type HostFileInfo, hostFilesFrom, type ImportFile } from './hostFile';

export const HOST_DROP_EVENT = 'file-drop';

const typesOf = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])];

/**
 * Calls `onFiles` with the files of every drop on the window (from the drop event, or from the
 * host for drops from other applications). Returns the function that stops watching.
 */
export function watchWindowDrops(onFiles: (files: ImportFile[]) => void): () => void {
  const inHost = isHost();
  // Inside the host a drag from another application shows only its addresses; it is taken too,
  // or the web view would open the dropped file in place of the app.
  const accepts = (e: DragEvent) => {
    const types = typesOf(e);
    return types.includes('Files') || (inHost && types.includes('text/uri-list'));
  };
  const over = (e: DragEvent) => {
    if (!accepts(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  };
  const drop = (e: DragEvent) => {
    if (!accepts(e)) return;
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    // Without files the host brings them, if they were files at all.
    if (files.length) onFiles(files);
  };
  window.addEventListener('dragover', over);
  window.addEventListener('drop', drop);

  let stopped = false;
  let unlisten: Unlisten | undefined;
  if (inHost) {
    listen<HostFileInfo[]>(HOST_DROP_EVENT, (list) => {
      const files = hostFilesFrom(list);
      if (!stopped && files.length) onFiles(files);
    })
      .then((u) => {
        if (stopped) u();
        else unlisten = u;
      })
      .catch((error) => log.error('Cannot listen to files dropped on the window:', error));
  }
  return () => {
    stopped = true;
    unlisten?.();
    window.removeEventListener('dragover', over);
    window.removeEventListener('drop', drop);
  };
}
