// The one module that talks to the desktop host. The host injects its page API as
// `window.__LEXORA__` into the top frame; outside the host (an ordinary browser tab) it is absent
// and every caller falls back to the web view's own facilities.

export type Unlisten = () => void;

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export interface HostHttpRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: ArrayBuffer | string;
  /** Id for cancelling the transfer ("plugin:http|fetch_cancel"). */
  rid?: string;
  /** A range of a file the host holds, sent in place of the body's bytes from `at` on. */
  file?: { token: string; offset: number; length: number; at: number };
}

export interface HostHttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: ArrayBuffer;
}

// Shape of the injected page API as far as this client relies on it.
interface LexoraPageApi {
  invoke<T = unknown>(command: string, args?: unknown): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten | Promise<Unlisten>;
  fetch?: (request: HostHttpRequest) => Promise<HostHttpResponse>;
}

declare global {
  interface Window {
    __LEXORA__?: LexoraPageApi;
  }
}

function api(): LexoraPageApi | undefined {
  return typeof window === 'undefined' ? undefined : window.__LEXORA__;
}

/** True when the page runs inside the desktop host (its IPC bridge object is present). */
export function isHost(): boolean {
  return api() !== undefined;
}

/** Runs a host command; rejects with the host's error text, or when not inside the host. */
export async function invoke<T = unknown>(command: string, args?: unknown): Promise<T> {
  const bridge = api();
  if (!bridge) throw new Error(`host command "${command}" is only available inside the desktop app`);
  return bridge.invoke<T>(command, args);
}

/** Listens to a host event; returns the function that stops listening (a no-op outside the host). */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = api();
  if (!bridge) return () => {};
  return await bridge.listen<T>(event, handler);
}

/** Whether the host offers its HTTP bridge to this page. */
export function hasHostFetch(): boolean {
  return typeof api()?.fetch === 'function';
}

/** One HTTP exchange through the host's HTTP bridge (bytes in, bytes out). */
export async function hostFetch(request: HostHttpRequest): Promise<HostHttpResponse> {
  const bridge = api();
  if (!bridge?.fetch) throw new Error('the host HTTP bridge is not available');
  return bridge.fetch(request);
}

/**
 * A request body whose middle is a range of a file the host holds (by token): the page sends
 * only `head` and `tail`, and the host reads the range from disk while it sends the request.
 */
export class HostFileBody {
  constructor(
    readonly head: string,
    readonly file: { token: string; offset: number; length: number },
    readonly tail: string,
  ) {}
}

/** Opens an address in the system browser (host link opener). */
export async function openExternal(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
