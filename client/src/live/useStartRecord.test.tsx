import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakeWebSocket';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
vi.mock('@/foundation/api', () => ({ getAsrAudioTime: vi.fn(async () => ({ used_time: 0 })) }));
const recorders: { start: ReturnType<typeof vi.fn>; stream: MediaStream; pause: () => void }[] = [];
let startFails = false;
vi.mock('./audioRecorder', () => ({
  AudioRecorder: {
    destroyInstance: vi.fn(),
    getInstance: (stream: MediaStream) => {
      const r = {
        start: vi.fn(async () => {
          if (startFails) throw new DOMException('no worklet', 'AbortError');
        }),
        stream,
        pause: vi.fn(),
      };
      recorders.push(r);
      return r;
    },
  },
  detectAudioEncoderSupport: async () => true,
}));

const { useStartRecord, microphoneErrorKeys } = await import('./useStartRecord');
const { useTranscribingStore } = await import('./store');

const wrapper = ({ children }: { children: ReactNode }) => <MemoryRouter>{children}</MemoryRouter>;

describe('starting a record', () => {
  let release: (s: MediaStream) => void;
  const getUserMedia = vi.fn(
    () =>
      new Promise<MediaStream>((resolve) => {
        release = resolve;
      }),
  );
  beforeEach(() => {
    recorders.length = 0;
    getUserMedia.mockClear();
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    vi.stubGlobal('AudioContext', class {});
    vi.stubGlobal('AudioWorkletNode', class {});
    vi.stubGlobal('WebSocket', FakeWebSocket);
    useTranscribingStore.getState().destroy();
  });
  afterEach(() => {
    useTranscribingStore.getState().destroy();
    vi.unstubAllGlobals();
  });

  it('a second click while the microphone is requested starts nothing more', async () => {
    const { result } = renderHook(() => useStartRecord(), { wrapper });
    await act(async () => {
      void result.current.start();
      void result.current.start();
    });
    expect(useTranscribingStore.getState().starting).toBe(true);
    const stream = { getTracks: () => [] } as unknown as MediaStream;
    await act(async () => release(stream));
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    // The voice as the microphone hears it: no call processing in front of the recogniser.
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    expect(recorders).toHaveLength(1);
    expect(useTranscribingStore.getState()).toMatchObject({ starting: false, recordingStatus: 'recording' });
    // A click on a running session starts nothing either (the entry point opens the dialog).
    await act(async () => void result.current.start());
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('a recorder that fails to start pauses the session and tells the user instead of recording nothing', async () => {
    startFails = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = renderHook(() => useStartRecord(), { wrapper });
    await act(async () => void result.current.start());
    await act(async () => release({ getTracks: () => [] } as unknown as MediaStream));
    startFails = false;
    expect(recorders[0].start).toHaveBeenCalled();
    expect(useTranscribingStore.getState()).toMatchObject({
      recordingStatus: 'paused',
      microphoneLost: true,
    });
  });

  it.each([
    [
      'NotAllowedError',
      true,
      ['record.no_microphone_permission_tip_1', 'record.no_microphone_permission_tip_2'],
    ],
    ['NotFoundError', true, ['record.no_microphone_found']],
    ['NotReadableError', true, ['record.microphone_busy']],
    ['AbortError', true, ['record.microphone_busy']],
    ['TypeError', true, ['record.microphone_failed']],
    ['NotSupportedError', false, ['record.solid_bold_squid_believe']],
  ])('%s (audio APIs present: %s) is told as %j', (name, supported, keys) => {
    expect(microphoneErrorKeys(new DOMException('x', name), supported)).toEqual(keys);
  });
});
