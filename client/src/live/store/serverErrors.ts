// What the speech server's error replies and close codes mean for a live session.

/** Header "status" of a successful reply; anything else is an error. */
export const STATUS_OK = 20000000;
/** Close code of a connection the server refused (bad app key, signature or token). */
export const POLICY_CLOSE = 1008;

export type ServerErrorKind =
  /** The service will not run tasks for this user or record: the session cannot go on. */
  | 'refused'
  /** A sentence was recognised but could not be stored. */
  | 'storage'
  /** An audio chunk could not be decoded and was dropped. */
  | 'audio'
  /** "StartTranscription" while the previous task still runs. */
  | 'taskRunning'
  /** Audio, stop or status without a running task. */
  | 'noTask'
  | 'other';

export interface ServerError {
  kind: ServerErrorKind;
  status: number;
  text: string;
}

const KIND_BY_STATUS: Record<number, ServerErrorKind> = {
  40000004: 'audio',
  40000005: 'noTask',
  40000006: 'taskRunning',
  40100001: 'refused',
  40100002: 'refused',
  40100003: 'refused',
  40300001: 'refused',
  50000001: 'storage',
};

/** The catalogue key that tells the user what happened. */
export const ERROR_TEXT: Record<ServerErrorKind, string> = {
  refused: 'record.service_refused',
  storage: 'record.sentence_not_stored',
  audio: 'record.audio_rejected',
  taskRunning: 'record.service_error',
  noTask: 'record.service_error',
  other: 'record.service_error',
};

/** The error a server message carries ("TaskFailed", or any header with a failure status), or null. */
export function serverError(message: unknown): ServerError | null {
  const header = (message as { header?: Record<string, unknown> } | null)?.header;
  if (!header || typeof header !== 'object') return null;
  const status = typeof header.status === 'number' ? header.status : undefined;
  const failed = header.name === 'TaskFailed' || (status !== undefined && status !== STATUS_OK);
  if (!failed) return null;
  const code = status ?? 0;
  return {
    kind: KIND_BY_STATUS[code] ?? 'other',
    status: code,
    text: typeof header.status_text === 'string' ? header.status_text : '',
  };
}
