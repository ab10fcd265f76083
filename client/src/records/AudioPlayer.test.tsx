import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
const { AudioPlayer } = await import('./AudioPlayer');

/** A player over a 100 s recording positioned at `at` seconds; returns the slider and the media element. */
function player(at: number, dir: 'ltr' | 'rtl' = 'ltr') {
  render(
    <MemoryRouter>
      <div dir={dir} style={{ direction: dir }}>
        <AudioPlayer url="blob:x" fallbackDuration={100} />
      </div>
    </MemoryRouter>,
  );
  const audio = document.querySelector('audio') as HTMLAudioElement;
  audio.currentTime = at;
  return { slider: screen.getByRole('slider', { name: 'Playback position' }), audio };
}

describe('audio player by keyboard', () => {
  afterEach(cleanup);

  it.each([
    ['ArrowRight', 'ltr', 45],
    ['ArrowLeft', 'ltr', 35],
    ['ArrowLeft', 'rtl', 45],
    ['ArrowUp', 'ltr', 45],
    ['PageDown', 'ltr', 10],
    ['Home', 'ltr', 0],
    ['End', 'ltr', 100],
  ] as const)('%s (%s) moves the position from 40 s to %i s', (key, dir, expected) => {
    const { slider, audio } = player(40, dir);
    fireEvent.keyDown(slider, { key });
    expect(audio.currentTime).toBe(expected);
  });

  it('never leaves the recording, and other keys are left to the page', () => {
    const { slider, audio } = player(3);
    fireEvent.keyDown(slider, { key: 'PageDown' });
    expect(audio.currentTime).toBe(0);
    audio.currentTime = 98;
    fireEvent.keyDown(slider, { key: 'PageUp' });
    expect(audio.currentTime).toBe(100);
    expect(fireEvent.keyDown(slider, { key: 'Tab' })).toBe(true);
    expect(slider.getAttribute('aria-valuemax')).toBe('100');
  });
});
