// Uploads of files the host holds survive a restart of the app. While such an upload runs, the
// host keeps a journal entry of it in its data folder (the server's upload, the part size, the
// confirmed parts, and beside them the file's path and identity, which the page never sees).
// After a restart every entry of the signed-in user comes back as a paused upload that continues
// from its confirmed parts, or, when the file changed or went away, as a notice that offers to
// start again. Entries go when the upload is handed to the server's task or removed.
import { invoke, isHost } from '@/foundation/host';
import { log } from '@/foundation/log';
import { useUserStore } from '@/foundation/user/store';
import { HostFile } from './hostFile';
import { partCount } from './planner';
import { type JournalOffer, useResumeProblems } from './resumeProblems';
import { newFileRecordId, useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus, type UploadedPart } from './types';

/** What the page keeps of an upload in the host's journal. */
export interface JournalState {
  uid: string;
  name: string;
  format: string;
  duration: number;
  create_time: number;
  chunk_size: number;
  upload_key: string;
  parent_id: string;
  from: string;
  to?: string;
  uploadedParts: UploadedPart[];
}

export { type JournalOffer, useResumeProblems };

const journalled = (r: FileRecord) =>
  r.file instanceof HostFile &&
  (r.status === FileStatus.UPLOADING || r.status === FileStatus.PAUSED || r.status === FileStatus.FAILED);

function stateOf(r: FileRecord, uid: string): JournalState {
  return {
    uid,
    name: r.name,
    format: r.format,
    duration: r.duration,
    create_time: r.create_time,
    chunk_size: r.chunk_size,
    upload_key: r.upload_key,
    parent_id: r.parent_id,
    from: r.from,
    to: r.to,
    uploadedParts: r.uploadedParts,
  };
}

export const dropJournalEntry = (upload_id: string) =>
  invoke('plugin:files|journal_drop', { upload_id }).catch((e) => log.warn('Journal entry not dropped:', e));

/**
 * How often an upload's entry is written again at most while parts are confirmed. Each write is
 * a file the host syncs to disk, and an upload at disk speed confirms dozens of parts a second;
 * on a restart, Continue asks the service which parts it holds, so the list is only a head start.
 */
export const JOURNAL_PARTS_EVERY_MS = 500;

/** Keeps the host's journal in step with the store; returns the function that stops it. */
export function keepJournal(): () => void {
  // Record id → upload id, the number of confirmed parts last written, and when.
  const written = new Map<number, { upload_id: string; parts: number; at: number }>();
  let later: ReturnType<typeof setTimeout> | undefined;
  const sync = (records: FileRecord[]) => {
    const now = performance.now();
    const user = useUserStore.getState().user;
    // Signing out empties the store without ending any upload: the entries stay for next time.
    if (!user) return written.clear();
    const live = new Set<number>();
    for (const r of records) {
      if (!journalled(r) || !(r.file instanceof HostFile)) continue;
      live.add(r.id);
      const seen = written.get(r.id);
      if (seen?.parts === r.uploadedParts.length) continue;
      if (seen?.upload_id === r.upload_id && now - seen.at < JOURNAL_PARTS_EVERY_MS) {
        later ??= setTimeout(
          () => {
            later = undefined;
            sync(useFileTranscribeStore.getState().fileRecords);
          },
          seen.at + JOURNAL_PARTS_EVERY_MS - now,
        );
        continue;
      }
      written.set(r.id, { upload_id: r.upload_id, parts: r.uploadedParts.length, at: now });
      invoke('plugin:files|journal_put', {
        token: r.file.token,
        upload_id: r.upload_id,
        state: stateOf(r, String(user.uid)),
      }).catch((e) => log.warn('The upload could not be kept for a restart:', e));
    }
    // Handed to the task, or removed: nothing to resume any more.
    for (const [id, { upload_id }] of written) {
      if (live.has(id)) continue;
      written.delete(id);
      void dropJournalEntry(upload_id);
    }
  };
  sync(useFileTranscribeStore.getState().fileRecords);
  const unsubscribe = useFileTranscribeStore.subscribe((s, before) => {
    if (s.fileRecords !== before.fileRecords) sync(s.fileRecords);
  });
  return () => {
    unsubscribe();
    clearTimeout(later);
  };
}

/** Brings back the signed-in user's unfinished uploads (once per page load). */
export async function restoreUnfinished(uid: string): Promise<void> {
  if (!isHost()) return;
  const offers = await invoke<JournalOffer[]>('plugin:files|journal_list');
  const store = useFileTranscribeStore.getState();
  const known = new Set(store.fileRecords.map((r) => r.upload_id));
  const problems: JournalOffer[] = [];
  for (const offer of Array.isArray(offers) ? offers : []) {
    const s = offer.state;
    if (!s || s.uid !== uid || known.has(offer.upload_id)) continue;
    if (!offer.file) {
      problems.push(offer);
      continue;
    }
    const file = new HostFile(offer.file);
    let n = 0;
    try {
      n = partCount(file.size, s.chunk_size);
    } catch {
      problems.push({ ...offer, problem: 'changed' });
      continue;
    }
    store.addFileRecord({
      id: newFileRecordId(),
      file,
      name: s.name,
      create_time: s.create_time,
      duration: s.duration,
      format: s.format,
      // The user continues it from the history panel, as any paused upload.
      status: FileStatus.PAUSED,
      restored: true,
      progress: n ? (new Set(s.uploadedParts.map((p) => p.part_number)).size / n) * 100 : 0,
      chunk_size: s.chunk_size,
      upload_key: s.upload_key,
      upload_id: offer.upload_id,
      uploadedParts: s.uploadedParts,
      parent_id: s.parent_id,
      from: s.from,
      to: s.to,
    });
  }
  useResumeProblems.setState({ problems });
}

/** Forgets an unfinished upload that cannot continue (the user starts again or lets it go). */
export function dismissProblem(upload_id: string): void {
  useResumeProblems.setState((s) => ({ problems: s.problems.filter((p) => p.upload_id !== upload_id) }));
  void dropJournalEntry(upload_id);
}
