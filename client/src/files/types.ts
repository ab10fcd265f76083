// A file being transcribed: uploaded in parts, completed, then handed to the server as a task.
import type { HostFileRange } from './hostFile';

export enum FileStatus {
  UPLOADING = 'uploading',
  PAUSED = 'paused',
  TRANSCRIBING = 'transcribing',
  COMPLETED = 'completed',
  FAILED = 'failed',
}

/** State of the server's task as the task endpoint reports it. */
export enum TranscribeStatus {
  UPLOAD_SUCCESS = 1,
  TRANSCRIBING = 2,
  PARSE_FAIL = 3,
  TRANSCRIBE_SUCCESS = 4,
  TRANSCRIBE_FAIL = 5,
}

export interface UploadedPart {
  part_number: number;
  etag: string;
}

/** What the upload reads of a file (a browser File or one the host holds): name, size, ranges. */
export interface FileLike {
  name: string;
  size: number;
  slice(start?: number, end?: number): Blob | HostFileRange;
}

export interface FileRecord {
  id: number;
  file: FileLike;
  name: string;
  /** Milliseconds since the epoch. */
  create_time: number;
  /** Seconds. */
  duration: number;
  format: string;
  status: FileStatus;
  transcribeStatus?: TranscribeStatus;
  progress: number;
  chunk_size: number;
  upload_key: string;
  upload_id: string;
  uploadedParts: UploadedPart[];
  parent_id: string;
  url?: string;
  from: string;
  to?: string;
  task_id?: string | number;
  /** A completion request went out: a retry asks the service where the upload stands first. */
  completionSent?: boolean;
  /** Why the upload failed, for the log and the entry's tooltip. */
  error?: string;
  /**
   * Brought back from the host's journal after a restart: its confirmed parts are the journal's
   * word, so the service is asked which parts it holds before the upload continues.
   */
  restored?: boolean;
}

/** The task ended on the server, one way or the other: no more polling. */
export const isTaskFinished = (s: TranscribeStatus | undefined) =>
  s === TranscribeStatus.TRANSCRIBE_SUCCESS ||
  s === TranscribeStatus.TRANSCRIBE_FAIL ||
  s === TranscribeStatus.PARSE_FAIL;
