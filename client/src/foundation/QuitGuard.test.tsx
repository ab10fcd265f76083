import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';
import { t } from '@/i18n';
import { QUIT_REQUESTED_EVENT, QuitGuard } from './QuitGuard';
import { type BusyWork, registerBusyWork } from './stores/busyWork';

// The host's page API: commands are recorded, events are delivered by the test.
const invoked: string[] = [];
let handler: (() => void) | null = null;
const quitRequested = () => act(() => handler?.());

function work(finish: () => Promise<unknown>, active = true): BusyWork {
  return {
    active: () => active,
    text: () => 'A recording is in progress.',
    finish: vi.fn(finish),
    finishBoundMs: 5000,
    recording: true,
  };
}

describe('quitting while work runs', () => {
  let unregister: (() => void) | null = null;
  beforeEach(() => {
    invoked.length = 0;
    handler = null;
    window.__LEXORA__ = {
      invoke: async <T,>(command: string) => {
        invoked.push(command);
        return null as T;
      },
      listen: (event: string, h: () => void) => {
        if (event === QUIT_REQUESTED_EVENT) handler = h;
        return () => {
          handler = null;
        };
      },
    } as never;
  });
  afterEach(() => {
    unregister?.();
    window.__LEXORA__ = undefined;
    vi.useRealTimers();
  });

  it.each([
    ['nothing runs', false],
    ['the work is registered but idle', true],
  ])('quits at once when %s', async (_n, registered) => {
    if (registered)
      unregister = registerBusyWork(
        'rec',
        work(async () => {}, false),
      );
    render(<QuitGuard />);
    await quitRequested();
    expect(invoked).toEqual(['quit_proceed']);
    expect(screen.queryByTestId('quit-dialog')).toBeNull();
  });

  it('asks while a recording runs; "keep recording" stays, and asking again holds the host again', async () => {
    const w = work(async () => {});
    unregister = registerBusyWork('rec', w);
    render(<QuitGuard />);
    await quitRequested();
    expect(invoked).toEqual(['quit_hold']);
    expect(screen.getByText('A recording is in progress.')).toBeInTheDocument();
    await quitRequested(); // Quit again while the question is shown
    expect(invoked).toEqual(['quit_hold', 'quit_hold']);
    await userEvent.click(screen.getByRole('button', { name: t('common.quit_keep_working') }));
    expect(invoked).toEqual(['quit_hold', 'quit_hold', 'quit_cancel']);
    expect(w.finish).not.toHaveBeenCalled();
  });

  it.each([
    ['finishes', () => Promise.resolve(), 0],
    ['never finishes', () => new Promise(() => {}), 5000],
  ])('"stop and save" quits once the work %s (bounded)', async (_n, finish, waitMs) => {
    const w = work(finish);
    unregister = registerBusyWork('rec', w);
    render(<QuitGuard />);
    await quitRequested();
    vi.useFakeTimers();
    await act(async () => screen.getByRole('button', { name: t('common.quit_stop_and_save') }).click());
    expect(w.finish).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.max(0, waitMs - 1));
    });
    if (waitMs > 0) expect(invoked).not.toContain('quit_proceed');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(invoked).toEqual(['quit_hold', 'quit_proceed']);
  });

  it('speaks of pausing, not of a recording, when only uploads run', async () => {
    unregister = registerBusyWork('uploads', { ...work(async () => {}), recording: false });
    render(<QuitGuard />);
    await quitRequested();
    expect(screen.getByRole('button', { name: t('common.quit_pause_and_quit') })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: t('common.quit_stay') })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: t('common.quit_keep_working') })).toBeNull();
  });
});
