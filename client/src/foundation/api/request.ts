// The one HTTP client of the app. Every API call goes through `request`: it stamps tracing,
// identity and device headers, picks the transport (the host's HTTP bridge inside the desktop app,
// the web view's own stack elsewhere), unwraps the reply envelope and turns an expired sign-in
// (HTTP 401) into a sign-out.
import axios, {
  AxiosError,
  AxiosHeaders,
  type AxiosResponse,
  CanceledError,
  type InternalAxiosRequestConfig,
  type RawAxiosHeaders,
} from 'axios';
import { HostFileBody, type HostHttpRequest, hasHostFetch, hostFetch, invoke, isHost } from '../host';
import { log, redactCredentials } from '../log';
import { signOutExpired } from '../user/store';
import { generateUUID } from '../uuid';

declare module 'axios' {
  interface AxiosRequestConfig {
    /** sourceResponse: hand back the reply body without envelope handling. */
    meta?: { sourceResponse?: boolean };
  }
}

export const API_BASE: string = import.meta.env.VITE_API_BASE;
export const LOGIN_PATH = '/lexoracenter/account/login';
const SUCCESS_CODE = 1000;

/** The API server's reply wrapper. */
export interface ApiEnvelope<T = unknown> {
  code: number;
  result?: T;
  data?: T;
  message?: string;
  msg?: string;
}

export type Scalar = string | number | boolean | null | undefined;

export interface RequestOptions {
  params?: Record<string, Scalar>;
  headers?: Record<string, Scalar>;
  meta?: { sourceResponse?: boolean };
  /** Cancels the request (through the host's HTTP bridge too). */
  signal?: AbortSignal;
  /** Replaces the body encoding (a body only the host transport knows how to send). */
  transformRequest?: ((data: unknown) => unknown)[];
  /** Bytes of the body sent so far (the browser's own stack only). */
  onUploadProgress?: (event: { loaded: number }) => void;
}

/** An absolute address (an upload part's storage host) is not the API server. */
const isAbsolute = (url: string | undefined) => (url ?? '').startsWith('http');

/** The reply body was not a JSON object. */
export class ApiDecodeError extends Error {
  constructor(readonly body: unknown) {
    super('reply body is not a JSON object');
    this.name = 'ApiDecodeError';
  }
}

/** uid and token of the stored user, read on every request (a sign-in between two calls counts). */
function storedIdentity(): { uid: string; token: string } | null {
  // A damaged entry makes the request fail before it is sent (JSON.parse throws).
  const stored = JSON.parse(localStorage.getItem('user') ?? '{}') as {
    state?: { user?: { uid?: unknown; token?: unknown } | null };
  };
  const user = stored?.state?.user;
  if (!user) return null;
  const uid = user.uid == null ? '' : String(user.uid);
  const token = user.token == null ? '' : String(user.token);
  return uid && token ? { uid, token } : null;
}

/**
 * The system's time zone, looked up again at most once a minute. A date formatter holds some
 * 50 KB of native memory until the script engine collects it, which can be many seconds later;
 * one per request piled up to megabytes in the web process during an upload (two requests a part).
 */
let zone: { name: string; at: number } | null = null;
const ZONE_TTL_MS = 60_000;

export function timeZone(now = Date.now()): string {
  if (zone && now >= zone.at && now - zone.at < ZONE_TTL_MS) return zone.name;
  let name = '';
  try {
    name = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    // No zone known: the header goes empty.
  }
  zone = { name, at: now };
  return name;
}

function prepare(config: InternalAxiosRequestConfig): InternalAxiosRequestConfig {
  const given = AxiosHeaders.from(config.headers);
  const headers = new AxiosHeaders();
  headers.set('X-Trace-Id', generateUUID());
  // Identity goes to the API server only, never to an absolute (storage) address.
  const identity = isAbsolute(config.url) ? null : storedIdentity();
  if (identity) {
    headers.set('X-Uid', identity.uid);
    headers.set('X-Token', identity.token);
    headers.set('Authorization', `Bearer ${identity.token}`);
  }
  headers.set('X-Device', navigator.userAgent || 'web-unknown');
  headers.set('X-Device-Language', navigator.language ?? '');
  headers.set('X-TimeZone', timeZone());
  headers.set('X-Version-Name', import.meta.env.VITE_VERSION_NAME);
  headers.set('X-Version-Code', import.meta.env.VITE_VERSION_CODE);
  for (const [name, value] of Object.entries(given.toJSON())) {
    if (value != null && !headers.has(name)) headers.set(name, value as string);
  }
  config.headers = headers;
  config.method = (config.method ?? 'get').toUpperCase();
  return config;
}

/** Path of a request, for the 401 rule (relative paths are resolved against the base). */
function requestPath(config: InternalAxiosRequestConfig | undefined): string {
  const url = config?.url ?? '';
  try {
    return new URL(url, `${API_BASE}/`).pathname;
  } catch {
    return url;
  }
}

// ---------------------------------------------------------------------------------------------
// Host transport

function bodyForLog(text: string): string {
  try {
    return JSON.stringify(redactCredentials(JSON.parse(text)));
  } catch {
    return text;
  }
}

/** Full address for the host: base + url (unless absolute) + non-null params, form-encoded. */
export function buildHostUrl(url: string, params?: Record<string, unknown>): string {
  let address = url.startsWith('http') ? url : `${API_BASE}${url}`;
  const query = Object.entries(params ?? {})
    .filter(([, v]) => v != null)
    .map(([k, v]) => new URLSearchParams([[k, String(v)]]).toString())
    .join('&');
  if (query) address += (address.includes('?') ? '&' : '?') + query;
  return address;
}

async function encodeHostBody(
  data: unknown,
  headers: Record<string, string>,
): Promise<{ body?: ArrayBuffer | string; log?: string; file?: HostHttpRequest['file'] }> {
  if (data == null) return {};
  if (data instanceof HostFileBody) {
    const head = new TextEncoder().encode(data.head);
    const tail = new TextEncoder().encode(data.tail);
    const bytes = new Uint8Array(head.length + tail.length);
    bytes.set(head);
    bytes.set(tail, head.length);
    return {
      body: bytes.buffer,
      file: { ...data.file, at: head.length },
      log: `[file range ${data.file.offset}+${data.file.length}]`,
    };
  }
  if (typeof FormData !== 'undefined' && data instanceof FormData) {
    // WebKit cannot take a Blob or FormData through the bridge: encode the multipart body here and
    // send the boundary the encoder chose.
    const encoded = new Response(data);
    for (const name of Object.keys(headers)) if (name.toLowerCase() === 'content-type') delete headers[name];
    headers['Content-Type'] = encoded.headers.get('content-type') ?? 'multipart/form-data';
    return { body: await encoded.arrayBuffer(), log: '[FormData]' };
  }
  if (typeof Blob !== 'undefined' && data instanceof Blob) {
    return { body: await data.arrayBuffer(), log: `[binary ${data.size} bytes]` };
  }
  if (data instanceof ArrayBuffer) return { body: data, log: `[binary ${data.byteLength} bytes]` };
  if (ArrayBuffer.isView(data)) {
    const copy = new Uint8Array(data.byteLength);
    copy.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    return { body: copy.buffer, log: `[binary ${data.byteLength} bytes]` };
  }
  const text = typeof data === 'string' ? data : JSON.stringify(data);
  return { body: text, log: bodyForLog(text) };
}

export async function hostAdapter(config: InternalAxiosRequestConfig): Promise<AxiosResponse> {
  const address = buildHostUrl(config.url ?? '', config.params);
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(AxiosHeaders.from(config.headers).toJSON())) {
    if (value != null && typeof value !== 'object') headers[name] = String(value);
  }
  const method = (config.method ?? 'GET').toUpperCase();
  const { body, log: bodyLog, file } = await encodeHostBody(config.data, headers);
  const signal = config.signal as AbortSignal | undefined;
  if (signal?.aborted) throw new CanceledError(undefined, undefined, config);
  // A cancellable request carries an id the host can stop it by (its thread is freed at once).
  const rid = signal ? generateUUID() : undefined;
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel);
  let reply: Awaited<ReturnType<typeof hostFetch>>;
  try {
    reply = await hostFetch({ url: address, method, headers, body, rid, file });
  } catch (error) {
    if (signal?.aborted) throw new CanceledError(undefined, undefined, config);
    // The bridge rejects with the host's error text (scope refusal, connection refused…).
    throw new AxiosError(String(error), AxiosError.ERR_NETWORK, config);
  } finally {
    signal?.removeEventListener('abort', cancel);
  }

  let data: unknown;
  const text = new TextDecoder().decode(reply.body);
  if (config.responseType === 'arraybuffer') data = reply.body;
  else if (config.responseType === 'blob') data = new Blob([reply.body]);
  else {
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
  }

  let entry = `[HostHttpTransport] ${method} ${address}\n  Status: ${reply.status} ${reply.statusText}`;
  if (bodyLog !== undefined) entry += `\n  Body: ${bodyLog}`;
  log.log(`${entry}\n  Response:`, data);

  const response: AxiosResponse = {
    data,
    status: reply.status,
    statusText: reply.statusText,
    headers: reply.headers,
    config,
    request: null,
  };
  if (reply.status >= 200 && reply.status < 300) return response;
  throw new AxiosError(
    `Request failed with status code ${reply.status}`,
    reply.status >= 500 ? AxiosError.ERR_BAD_RESPONSE : AxiosError.ERR_BAD_REQUEST,
    config,
    null,
    response,
  );
}

// ---------------------------------------------------------------------------------------------
// The client

export const http = axios.create({ baseURL: API_BASE, timeout: 0 });

// Chosen once: the bridge object is injected before any page script runs. In the host, requests
// go to the bridge through `hostRequest`; axios serves the browser only.
const direct = isHost() && hasHostFetch();
http.interceptors.request.use(prepare);
http.interceptors.response.use(unwrapReply, onFailure);

/** The payload of a successful envelope; anything else is an error. */
function unwrapReply(response: AxiosResponse): never {
  const body: unknown = response.data;
  if (response.config.meta?.sourceResponse) return body as never;
  if (typeof body !== 'object' || body === null) throw new ApiDecodeError(body);
  if ('code' in body) {
    const envelope = body as ApiEnvelope;
    if (envelope.code === SUCCESS_CODE) {
      if ('result' in envelope) return envelope.result as never;
      if ('data' in envelope) return envelope.data as never;
      return body as never;
    }
    log.error('responseDataProcessing reject:', body);
    throw body;
  }
  return body as never;
}

/** An expired sign-in (401 from the API server) signs out and completes without a value. */
function onFailure(error: unknown): undefined {
  const status = error instanceof AxiosError ? error.response?.status : undefined;
  log.log('🚀 ~ responseRejected ~ error:', error);
  if (error instanceof AxiosError) {
    if (status === 401 && !isAbsolute(error.config?.url) && requestPath(error.config) !== LOGIN_PATH) {
      signOutExpired();
      window.location.assign('/signin');
      return undefined;
    }
    if (status !== undefined) error.status = status;
  }
  throw error;
}

/**
 * A request through the host's bridge without axios's own pipeline (merging the config with the
 * defaults, normalising headers again, a promise per stage): that made some 30 KB of script
 * garbage a call, and an upload makes two calls a part. The steps are axios's, in its order: the
 * default headers and body encoding, `prepare`, the host transport, then the reply handling.
 */
export async function hostRequest(
  method: 'GET' | 'POST',
  url: string,
  data: unknown,
  options: RequestOptions,
): Promise<unknown> {
  let response: AxiosResponse;
  try {
    // Axios's own defaults: its common headers, then its body encoding (JSON, URL parameters).
    const headers = AxiosHeaders.from(http.defaults.headers.common as RawAxiosHeaders);
    for (const [name, value] of Object.entries(options.headers ?? {})) {
      if (value != null) headers.set(name, String(value));
    }
    const config = {
      url,
      method,
      headers,
      data,
      params: options.params,
      signal: options.signal,
      meta: options.meta,
      env: http.defaults.env,
    } as InternalAxiosRequestConfig;
    for (const transform of [options.transformRequest ?? http.defaults.transformRequest ?? []].flat()) {
      config.data = transform.call(config, config.data, headers);
    }
    response = await hostAdapter(prepare(config));
  } catch (error) {
    return onFailure(error);
  }
  // As in axios, a refused envelope is not handed to the failure step.
  return unwrapReply(response);
}

/** `request`: get/post complete with the unwrapped payload or fail with the error value. */
export const request = {
  get<T = unknown>(url: string, options: RequestOptions = {}): Promise<T> {
    if (direct) return hostRequest('GET', url, undefined, options) as Promise<T>;
    return http.get(url, options as never) as unknown as Promise<T>;
  },
  post<T = unknown>(url: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    if (direct) return hostRequest('POST', url, body, options) as Promise<T>;
    return http.post(url, body, options as never) as unknown as Promise<T>;
  },
};
