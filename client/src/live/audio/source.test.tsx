// The source setting: how it is stored, where it is offered, and what a start does with it.
import { act, render, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '@/test/fakeHost';
import { FakeWebSocket } from '@/test/fakeWebSocket';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError, success: vi.fn() } }));
vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
vi.mock('@/foundation/api', () => ({ getAsrAudioTime: vi.fn(async () => ({ used_time: 0 })) }));
const made: { stream: MediaStream | null; input: { close(): void } | null }[] = [];
vi.mock('../audioRecorder', () => ({
  AudioRecorder: {
    destroyInstance: vi.fn(),
    getInstance: (stream: MediaStream | null, _a: unknown, _b: unknown, input: { close(): void } | null) => {
      made.push({ stream, input });
      return { start: vi.fn(async () => {}) };
    },
  },
  detectAudioEncoderSupport: async () => true,
}));

const { SETTINGS_STORAGE_KEY, useTranscribingStore } = await import('../store');
const { useStartRecord } = await import('../useStartRecord');
const { SourceChoice } = await import('./SourceChoice');
const i18n = await import('@/i18n');

const store = () => useTranscribingStore.getState();
const host = new FakeHost();
const wrapper = ({ children }: { children: ReactNode }) => <MemoryRouter>{children}</MemoryRouter>;

describe('audio source setting', () => {
  const track = { stop: vi.fn() };
  const getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }) as unknown as MediaStream);

  beforeEach(() => {
    made.length = 0;
    track.stop.mockClear();
    getUserMedia.mockClear();
    toastError.mockClear();
    host.calls.length = 0;
    host.startError = null;
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    vi.stubGlobal('AudioContext', class {});
    vi.stubGlobal('AudioWorkletNode', class {});
    vi.stubGlobal('WebSocket', FakeWebSocket);
    FakeWebSocket.instances.length = 0;
    store().destroy();
  });
  afterEach(async () => {
    // The recorder is a stand-in here, so its end does not reach the capture: end it as it would.
    for (const m of made) m.input?.close();
    store().destroy();
    await new Promise((r) => setTimeout(r, 0));
    host.uninstall();
    vi.unstubAllGlobals();
  });

  it.each([
    ['system', 'system'],
    ['both', 'both'],
    ['microphone', 'microphone'],
    ['speakers', 'microphone'],
    [42, 'microphone'],
    [undefined, 'microphone'],
  ])('a stored %j reads as %s, beside the other settings', async (stored, want) => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({ state: { speaker_diarization: 1, audio_source: stored }, version: 0 }),
    );
    await useTranscribingStore.persist.rehydrate();
    expect(store().audio_source).toBe(want);
    expect(store().speaker_diarization).toBe(1);
  });

  it('is written with the other live settings', () => {
    store().setTranscribeState({ audio_source: 'both' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? '{}').state).toMatchObject({
      audio_source: 'both',
      high_accuracy: 0,
    });
  });

  it('is offered only inside the host, and kept while a session runs', () => {
    const { unmount } = render(<SourceChoice />);
    expect(screen.queryByTestId('audio-source')).toBeNull();
    unmount();
    host.install();
    store().setTranscribeState({ audio_source: 'both' });
    render(<SourceChoice />);
    const select = screen.getByRole('combobox', { name: i18n.t('record.audio_source') });
    expect(select).toHaveValue('both');
    expect(screen.getByText(i18n.t('record.source_both_hint'))).toBeInTheDocument();
    act(() => store().setTranscribeState({ recordingStatus: 'recording' as never }));
    expect(select).toBeDisabled();
  });

  it.each([
    ['outside the host, a stored computer source records the microphone', false, 'system', true, false],
    ['computer audio: no microphone is asked for', true, 'system', false, true],
    ['both: microphone and computer audio', true, 'both', true, true],
  ])('%s', async (_, inHost, source, mic, system) => {
    if (inHost) host.install();
    store().setTranscribeState({ audio_source: source as 'system' });
    const { result } = renderHook(() => useStartRecord(), { wrapper });
    await act(async () => void (await result.current.start()));
    expect(getUserMedia).toHaveBeenCalledTimes(mic ? 1 : 0);
    expect(made).toHaveLength(1);
    expect(made[0].stream !== null).toBe(mic);
    expect(made[0].input !== null).toBe(system);
    expect(host.calls).toEqual(system ? ['start_system_audio_capture'] : []);
    expect(store().recordingStatus).toBe('recording');
  });

  it.each(['system', 'both'] as const)(
    'a refused computer-audio start (%s) is shown, starts no session and frees the microphone',
    async (source) => {
      host.install();
      host.startError = 'No default output device found';
      store().setTranscribeState({ audio_source: source });
      const { result } = renderHook(() => useStartRecord(), { wrapper });
      await act(async () => void (await result.current.start()));
      expect(toastError).toHaveBeenCalledWith(i18n.t('record.system_audio_no_output'));
      expect(made).toHaveLength(0);
      expect(FakeWebSocket.instances).toHaveLength(0);
      expect(store()).toMatchObject({ recordingStatus: '', starting: false });
      expect(track.stop.mock.calls.length > 0).toBe(source === 'both');
    },
  );
});
