// Every operation of the API service as a one-line wrapper over `request`. Field shapes belong to
// the screens that use them; callers pass the typed payload and name the reply type.
import { HostFileBody } from '../host';
import type { User } from '../user/store';
import { generateUUID } from '../uuid';
import { request } from './request';

type Body = Record<string, unknown>;
type Query = Record<string, string | number | boolean | null | undefined>;

// Account
export interface LoginWithEmailReply {
  status: number;
  msg?: string;
}
export const loginWithEmail = (body: { email: string; language: string }) =>
  request.post<LoginWithEmailReply>('/lexoracenter/account/loginwithemail', body);
export const login = (body: Body) => request.post<User>('/lexoracenter/account/login', body);
export const setName = (body: { uid: string | number; name: string; token: string }) =>
  request.post<unknown>('/lexoracenter/account/name/set', body);

// Languages ("to" goes in unescaped, as the service expects it)
export interface SpeechLanguage {
  code: string;
  name: string;
  /** Whether the service can transcribe live speech in this language. */
  live_speech?: boolean;
}
export const getLanguageList = (to: string) =>
  request.get<SpeechLanguage[]>(
    `/v1/language_list/audio/speech_translate?to=${to}&package_name=com.vesk.translate&version_code=11&version_name=11`,
  );

// Transcription time used so far
export const getAsrAudioTime = () =>
  request.get<{ used_time: number }>('/enhance/asr/audio-time', { params: { scene: 4 } });

// Records
export const getRecordList = <T = unknown>(params: Query) => request.get<T>('/enhance/asr/list', { params });
export const recordDetail = <T = unknown>(params: Query) => request.get<T>('/enhance/asr/detail', { params });
export const updateTask = <T = unknown>(body: Body) => request.post<T>('/enhance/asr/update', body);
export const highlightTranscribeText = <T = unknown>(body: Body) =>
  request.post<T>('/enhance/asr/sentence', body);
export const deleteTranscribe = <T = unknown>(body: Body) => request.post<T>('/enhance/asr/delete', body);
export const getShareLink = <T = unknown>(body: Body) => request.post<T>('/enhance/asr/share', body);

// AI summary and chat
export const summaryTask = <T = unknown>(body: Body) => request.post<T>('/enhance/text/summary/task', body);
export const summaryResult = <T = unknown>(params: Query) =>
  request.get<T>('/enhance/text/summary/result', { params });
export const chatCompletions = <T = unknown>(body: Body) =>
  request.post<T>('/enhance/v1/chat/completions', body);

// Speakers
export const bindSpeaker = <T = unknown>(body: Body) => request.post<T>('/enhance/asr/speaker/bind', body);
export const unbindSpeaker = <T = unknown>(body: Body) =>
  request.post<T>('/enhance/asr/speaker/unbind', body);
export const deleteSpeaker = <T = unknown>(body: Body) =>
  request.post<T>('/enhance/asr/speaker/delete', body);
export const getSpeakerBindList = <T = unknown>(params: Query) =>
  request.get<T>('/enhance/asr/speaker/bind-list', { params });
export const searchSpeakers = <T = unknown>(params: Query) =>
  request.get<T>('/enhance/asr/speaker/search', { params });

// Uploads and file transcription
export const initUpload = <T = unknown>(body: Body) => request.post<T>('/enhance/uploader/init', body);
export const getUploadUrl = <T = unknown>(body: Body) => request.post<T>('/enhance/uploader/url', body);
/**
 * One part as the multipart field "file"; `signal` cancels it (in the host too). The body is
 * composed as a Blob around the file slice: WebKit cannot encode a FormData that holds a file
 * slice, and the slice is read only once, when the body is sent.
 */
export const uploadPart = <T = unknown>(
  url: string,
  part: Blob,
  signal?: AbortSignal,
  onProgress?: (loaded: number) => void,
) => {
  const { head, tail, type } = partForm();
  const body = new Blob([head, part, tail], { type });
  return request.post<T>(url, body, {
    signal,
    headers: { 'Content-Type': type },
    onUploadProgress: onProgress && ((e) => onProgress(e.loaded)),
  });
};
/** The same part, its bytes read by the host from a file it holds (never by the page). */
export const uploadHostFilePart = <T = unknown>(
  url: string,
  file: { token: string; offset: number; length: number },
  signal?: AbortSignal,
) => {
  const { head, tail, type } = partForm();
  // Kept as it is: the host transport encodes it, not the JSON request transform.
  return request.post<T>(url, new HostFileBody(head, file, tail), {
    signal,
    headers: { 'Content-Type': type },
    transformRequest: [(data: unknown) => data],
  });
};
function partForm() {
  const boundary = `----LexoraPart${generateUUID().replace(/-/g, '')}`;
  return {
    head: `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="blob"\r\nContent-Type: application/octet-stream\r\n\r\n`,
    tail: `\r\n--${boundary}--\r\n`,
    type: `multipart/form-data; boundary=${boundary}`,
  };
}
export const completeUpload = <T = unknown>(body: Body) =>
  request.post<T>('/enhance/uploader/complete', body);
export const uploadStatus = <T = unknown>(body: Body) => request.post<T>('/enhance/uploader/status', body);
export const abortUpload = <T = unknown>(body: Body) => request.post<T>('/enhance/uploader/abort', body);
export const submitTask = <T = unknown>(form: FormData) => request.post<T>('/enhance/media/task', form);
export const getTaskDetails = <T = unknown>(params: Query) =>
  request.get<T>('/enhance/media/task', { params });
