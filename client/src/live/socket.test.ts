import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakeWebSocket';
import { MANUAL_CLOSE_REASON, NOT_CONNECTED_WARNING, Socket } from './socket';

describe('Socket', () => {
  const realWs = globalThis.WebSocket;
  beforeEach(() => {
    FakeWebSocket.install();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    globalThis.WebSocket = realWs;
  });

  const base = { header: { task_id: 'aitranslateweb@1', namespace: 'SpeechTranscriber' } };

  it('merges the base header and always sends a payload object', () => {
    const s = new Socket('ws://x/v1/audio/speech2text/multi-stream', base);
    const ws = FakeWebSocket.last();
    ws.open();
    s.send({ header: { name: 'StopTranscription' } });
    s.send({ header: { name: 'StartTranscription', task_id: 'override' }, payload: { a: 1 } });
    expect(ws.frames).toEqual([
      {
        header: { task_id: 'aitranslateweb@1', namespace: 'SpeechTranscriber', name: 'StopTranscription' },
        payload: {},
      },
      {
        header: { task_id: 'override', namespace: 'SpeechTranscriber', name: 'StartTranscription' },
        payload: { a: 1 },
      },
    ]);
  });

  it('keepalive runs every interval while open and carries only the replaced base after a restart', () => {
    const s = new Socket('ws://x', base);
    const ws = FakeWebSocket.last();
    vi.advanceTimersByTime(30000);
    expect(ws.sent).toHaveLength(0); // not open yet: no timer
    ws.open();
    vi.advanceTimersByTime(14999);
    expect(ws.sent).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(ws.frames[0]).toEqual({ header: base.header, payload: {}, type: 'ping' });
    s.updateBaseMessage({ header: { task_id: 'new-task' } });
    vi.advanceTimersByTime(15000);
    expect(ws.frames[1]).toEqual({ header: { task_id: 'new-task' }, payload: {}, type: 'ping' });
    // startPing restarts from zero
    vi.advanceTimersByTime(10000);
    s.startPing();
    vi.advanceTimersByTime(10000);
    expect(ws.sent).toHaveLength(2);
    vi.advanceTimersByTime(5000);
    expect(ws.sent).toHaveLength(3);
    s.stopPing();
    vi.advanceTimersByTime(60000);
    expect(ws.sent).toHaveLength(3);
  });

  it('drops sends while not open with the warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = new Socket('ws://x', base);
    s.send({ header: { name: 'TranscriptionAudioPush' } });
    expect(warn).toHaveBeenCalledWith(NOT_CONNECTED_WARNING);
    expect(FakeWebSocket.last().sent).toHaveLength(0);
  });

  it('runs listeners in order, isolating a throwing one, and parses or passes raw frames', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = new Socket('ws://x', base);
    const seen: unknown[] = [];
    s.on('message', () => {
      throw new Error('boom');
    });
    s.on('message', (m) => seen.push(m));
    const ws = FakeWebSocket.last();
    ws.open();
    ws.receive({ header: { name: 'TranscriptionStarted' } });
    ws.receive('not json');
    expect(seen).toEqual([{ header: { name: 'TranscriptionStarted' } }, 'not json']);
    expect(err).toHaveBeenCalledTimes(2);
  });

  it('off removes one listener or all of an event; a self-removing listener does not skip the next', () => {
    const s = new Socket('ws://x', base);
    const calls: string[] = [];
    const a = () => {
      calls.push('a');
      s.off('message', a);
    };
    const b = () => calls.push('b');
    s.on('message', a);
    s.on('message', b);
    const ws = FakeWebSocket.last();
    ws.open();
    ws.receive({});
    ws.receive({});
    expect(calls).toEqual(['a', 'b', 'b']);
    s.off('message');
    ws.receive({});
    expect(calls).toHaveLength(3);
  });

  it('disconnect closes with 1000 and the manual reason, stops the keepalive and forgets listeners', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = new Socket('ws://x', base);
    const ws = FakeWebSocket.last();
    const onMsg = vi.fn();
    s.on('message', onMsg);
    ws.open();
    s.disconnect();
    expect(ws.closedWith).toEqual({ code: 1000, reason: MANUAL_CLOSE_REASON });
    vi.advanceTimersByTime(60000);
    expect(ws.sent).toHaveLength(0);
    ws.receive({});
    expect(onMsg).not.toHaveBeenCalled();
    s.send({});
    expect(ws.sent).toHaveLength(0);
  });

  it('a server close stops the keepalive and emits disconnect', () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const s = new Socket('ws://x', base);
    const ws = FakeWebSocket.last();
    const onClose = vi.fn();
    s.on('disconnect', onClose);
    ws.open();
    ws.serverClose(1006, 'gone');
    vi.advanceTimersByTime(60000);
    expect(ws.sent).toHaveLength(0);
    expect(onClose).toHaveBeenCalledWith({ code: 1006, reason: 'gone' });
  });
});
