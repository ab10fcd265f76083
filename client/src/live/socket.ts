// Wrapper of the speech-stream WebSocket: one base envelope merged into every outgoing frame,
// ordered listeners guarded one by one, and a keepalive timer.

import { log } from '@/foundation/log';

export type SocketEvent = 'connect' | 'message' | 'error' | 'disconnect';
// biome-ignore lint/suspicious/noExplicitAny: listeners receive parsed server JSON or raw text
export type SocketListener = (data?: any) => void;

export interface StreamMessage {
  header?: Record<string, unknown>;
  payload?: Record<string, unknown>;
  type?: string;
}

export interface SocketOptions {
  pingInterval?: number;
}

export const NOT_CONNECTED_WARNING = '⚠️ WebSocket 未连接，无法发送消息';
export const MANUAL_CLOSE_REASON = '手动关闭连接';

export class Socket {
  readonly url: string;
  baseMessage: StreamMessage;
  options: Required<SocketOptions>;
  pingTimer: ReturnType<typeof setInterval> | null = null;
  eventListeners = new Map<SocketEvent, SocketListener[]>();
  ws: WebSocket | null = null;
  /** Told of every keepalive sent (the session matches the service's answers to them). */
  onPing: (() => void) | null = null;

  constructor(url: string, baseMessage: StreamMessage = {}, options: SocketOptions = {}) {
    this.url = url;
    this.baseMessage = baseMessage;
    this.options = { pingInterval: options.pingInterval ?? 15000 };
    this.connect();
  }

  get isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
  }

  connect(): void {
    if (this.isOpen) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.url);
    } catch (err) {
      log.error('WebSocket creation failed:', err);
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      log.info('WebSocket connected');
      this.startPing();
      this.emit('connect');
    };
    ws.onmessage = (ev: MessageEvent) => {
      const text = typeof ev.data === 'string' ? ev.data : String(ev.data);
      let data: unknown;
      try {
        data = JSON.parse(text);
      } catch {
        log.warn('Non-JSON frame from speech server:', text);
        data = text;
      }
      this.emit('message', data);
    };
    ws.onerror = (ev: Event) => {
      log.error('WebSocket error', ev);
      this.emit('error', ev);
    };
    ws.onclose = (ev: CloseEvent) => {
      log.info('WebSocket closed', ev.code, ev.reason);
      this.stopPing();
      this.emit('disconnect', { code: ev.code, reason: ev.reason });
    };
  }

  updateBaseMessage(message: StreamMessage): void {
    this.baseMessage = message;
  }

  /** Builds the frame text: the base header overlaid with the message's header, same for payload. */
  buildFrame(message: StreamMessage): string {
    const frame: StreamMessage = {
      header: { ...this.baseMessage.header, ...message.header },
      payload: { ...this.baseMessage.payload, ...message.payload },
    };
    const type = message.type ?? this.baseMessage.type;
    if (type !== undefined) frame.type = type;
    return JSON.stringify(frame);
  }

  send(message: StreamMessage): void {
    const ws = this.ws;
    if (!ws || ws.readyState !== WebSocket.OPEN) {
      log.warn(NOT_CONNECTED_WARNING);
      return;
    }
    ws.send(this.buildFrame(message));
  }

  on(event: SocketEvent, listener: SocketListener): void {
    const list = this.eventListeners.get(event) ?? [];
    list.push(listener);
    this.eventListeners.set(event, list);
  }

  off(event: SocketEvent, listener?: SocketListener): void {
    if (!listener) {
      this.eventListeners.delete(event);
      return;
    }
    const list = this.eventListeners.get(event);
    if (!list) return;
    const i = list.indexOf(listener);
    if (i >= 0) list.splice(i, 1);
  }

  private emit(event: SocketEvent, data?: unknown): void {
    const list = this.eventListeners.get(event);
    if (!list) return;
    // A copy, so a listener that removes itself does not make the next one skip its turn.
    for (const listener of [...list]) {
      try {
        listener(data);
      } catch (err) {
        log.error(`Socket listener for "${event}" failed:`, err);
      }
    }
  }

  startPing(): void {
    this.stopPing();
    this.pingTimer = setInterval(() => this.ping(), this.options.pingInterval);
  }

  /** Sends one keepalive now (when open). */
  ping(): void {
    if (!this.isOpen) return;
    this.send({ type: 'ping' });
    this.onPing?.();
  }

  stopPing(): void {
    if (this.pingTimer !== null) {
      clearInterval(this.pingTimer);
      this.pingTimer = null;
    }
  }

  disconnect(): void {
    this.stopPing();
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      try {
        ws.close(1000, MANUAL_CLOSE_REASON);
      } catch (err) {
        log.error('WebSocket close failed:', err);
      }
    }
    this.eventListeners.clear();
  }
}
