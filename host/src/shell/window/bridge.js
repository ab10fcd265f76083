/*
 * Lexora page API, injected by the desktop host into the top frame of the main window.
 *
 *   window.__LEXORA__.invoke(command, args?)  -> Promise<result>; rejects with the host's error text
 *   window.__LEXORA__.listen(event, handler)  -> Promise<unlisten>; handler(payload, eventName)
 *   window.__LEXORA__.emit(event, payload?)   -> Promise<void>; delivered to this page's listeners
 *   window.__LEXORA__.fetch(request)          -> Promise<{status, statusText, url, headers, body: ArrayBuffer}>
 *
 * Host commands: "get_auth_port", "get_updater_state", "start_update_install",
 * "restart_after_update", "start_system_audio_capture", "stop_system_audio_capture",
 * "pause_system_audio_capture", "resume_system_audio_capture" (no arguments).
 * Facility commands (granted origins only): "plugin:http|fetch" (= fetch above; a request may
 * name {file: {token, offset, length, at}} to have the host send that range of a file it holds),
 * "plugin:http|fetch_cancel" {rid}, "plugin:files|…" (the app's own page only, see
 * files/file_commands.h), and the table in facilities.cpp ("plugin:app|…",
 * "plugin:event|…", "plugin:window|…", "plugin:webview|…", "plugin:path|…", "plugin:image|…",
 * "plugin:resources|close", "plugin:deep-link|get_current", "plugin:clipboard|write_text" {text},
 * "plugin:opener|open_url" {url}, "plugin:opener|reveal_item_in_dir" {path}).
 * "plugin:image|rgba" resolves with a Uint8Array.
 * Host events include "download:finished" {url, file_name, path} and "download:failed"
 * {url, file_name, message} for the page's own downloads.
 *
 * Commands travel through the "lexora" script message handler with a reply; request and
 * response bodies of the HTTP bridge travel as raw bytes through the ipc scheme. Every message
 * carries this load's key, which sub-frames never see.
 */
(() => {
  if (window.top !== window || window.__LEXORA__) return;
  const KEY = '@LEXORA_KEY@';
  const IPC = '@LEXORA_IPC@';
  const channel = window.webkit?.messageHandlers?.lexora;
  if (!channel) return;

  const text = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

  async function call(cmd, args) {
    let reply;
    try {
      reply = await channel.postMessage(JSON.stringify({ key: KEY, cmd, args: args === undefined ? null : args }));
    } catch (e) {
      throw text(e);
    }
    const r = JSON.parse(reply);
    if (Object.hasOwn(r, 'bytes')) return Uint8Array.from(atob(r.bytes), (c) => c.charCodeAt(0));
    if (Object.hasOwn(r, 'err')) throw r.err;
    return r.ok;
  }

  function headerPairs(h) {
    if (!h) return [];
    if (h instanceof Headers) return [...h.entries()];
    if (Array.isArray(h)) return h.map(([k, v]) => [String(k), String(v)]);
    return Object.entries(h)
      .filter(([, v]) => v !== undefined && v !== null)
      .map(([k, v]) => [k, String(v)]);
  }

  // Blob bodies crash the web process when posted to a custom scheme, so every body becomes
  // an ArrayBuffer first; FormData gets its multipart encoding and boundary from Response.
  async function bodyBytes(body, headers) {
    if (body === undefined || body === null) return { bytes: new ArrayBuffer(0), headers };
    if (typeof FormData !== 'undefined' && body instanceof FormData) {
      const r = new Response(body);
      const type = r.headers.get('content-type');
      const given = headers.find(([k]) => k.toLowerCase() === 'content-type');
      if (!given || !/boundary=/i.test(given[1])) {
        headers = headers.filter(([k]) => k.toLowerCase() !== 'content-type').concat([['Content-Type', type]]);
      }
      return { bytes: await r.arrayBuffer(), headers };
    }
    if (typeof Blob !== 'undefined' && body instanceof Blob) return { bytes: await body.arrayBuffer(), headers };
    if (body instanceof URLSearchParams) body = body.toString();
    if (typeof body === 'string') return { bytes: new TextEncoder().encode(body).buffer, headers };
    if (body instanceof ArrayBuffer) return { bytes: body, headers };
    if (ArrayBuffer.isView(body)) {
      return { bytes: body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength), headers };
    }
    throw 'unsupported request body';
  }

  async function hostFetch(request) {
    if (!request || typeof request.url !== 'string') throw 'fetch needs a url';
    const { bytes, headers } = await bodyBytes(request.body, headerPairs(request.headers));
    const meta = {
      url: request.url,
      method: String(request.method || 'GET').toUpperCase(),
      headers,
      rid: request.rid === undefined ? null : String(request.rid),
      size: bytes.byteLength,
      // A file the host holds, sent from byte `at` of the body on (the page sends head and tail).
      file: request.file ?? null,
    };
    let res;
    try {
      res = await fetch(`${IPC}/http/fetch`, {
        method: 'POST',
        headers: { 'X-Lexora-Key': KEY, 'X-Lexora-Meta': encodeURIComponent(JSON.stringify(meta)) },
        body: bytes,
      });
    } catch (e) {
      throw text(e);
    }
    const buf = await res.arrayBuffer();
    if (res.status !== 200) throw new TextDecoder().decode(buf);
    const n = new DataView(buf).getUint32(0);
    const m = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
    return { status: m.status, statusText: m.statusText, url: m.url, headers: m.headers, body: buf.slice(4 + n) };
  }

  const listeners = new Map();
  let nextId = 1;

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set.values()]) {
      try {
        handler(payload, event);
      } catch (e) {
        console.error(e);
      }
    }
  }

  const api = {
    invoke(cmd, args) {
      if (cmd === 'plugin:http|fetch') return hostFetch(args);
      return call(String(cmd), args);
    },
    async listen(event, handler) {
      if (typeof handler !== 'function') throw 'listen needs a handler';
      await call('plugin:event|listen', { event: String(event) });
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        listeners.get(event)?.delete(id);
      };
    },
    async emit(event, payload) {
      await call('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
    },
    fetch: hostFetch,
  };
  Object.defineProperty(api, '__dispatch', { value: dispatch, enumerable: false });
  Object.defineProperty(window, '__LEXORA__', { value: Object.freeze(api), enumerable: false, writable: false });
})();
