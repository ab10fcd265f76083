// Files dropped anywhere on the window. In a browser the drop event carries them. Inside the
// desktop host a drop from another application reaches the page without any File (only its
// addresses), so the host takes the files itself and announces each with a one-time token that
// the page reads from its own scheme.
import { isHost, listen, type Unlisten } from '@/foundation/host';
import { log } from '@/foundation/log';

/** What the host announces per dropped file. */
export interface HostDroppedFile {
  token: string;
  name: string;
  size: number;
  type: string;
}

export const HOST_DROP_EVENT = 'file-drop';

const typesOf = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])];

/** Reads the files the host announced; the names of those that could not be read come back apart. */
export async function readHostDrop(
  list: HostDroppedFile[],
): Promise<{ files: File[]; unreadable: string[] }> {
  const files: File[] = [];
  const unreadable: string[] = [];
  for (const item of list) {
    try {
      const res = await fetch(`/__dropped/${encodeURIComponent(item.token)}`);
      if (!res.ok) throw new Error(`status ${res.status}`);
      const blob = await res.blob();
      files.push(new File([blob], item.name, { type: item.type || blob.type }));
    } catch (error) {
      log.error('A dropped file could not be read:', item.name, error);
      unreadable.push(item.name);
    }
  }
  return { files, unreadable };
}

/**
 * Calls `onFiles` with the files of every drop on the window (from the drop event, or from the
 * host for drops from other applications) and `onUnreadable` with the names of dropped files
 * that could not be read. Returns the function that stops watching.
 */
export function watchWindowDrops(
  onFiles: (files: File[]) => void,
  onUnreadable: (names: string[]) => void,
): () => void {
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
    listen<HostDroppedFile[]>(HOST_DROP_EVENT, (list) => {
      if (!Array.isArray(list) || !list.length) return;
      void readHostDrop(list).then(({ files, unreadable }) => {
        if (stopped) return;
        if (unreadable.length) onUnreadable(unreadable);
        if (files.length) onFiles(files);
      });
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
