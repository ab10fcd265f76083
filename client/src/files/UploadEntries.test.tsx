import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';
import { defaultTransport, setUploadTransport, useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus, TranscribeStatus } from './types';
import { PROGRESS_REDRAW_MS, progressText, UploadEntries } from './UploadEntries';

vi.mock('@/foundation/api', () => ({ getTaskDetails: vi.fn(() => new Promise(() => {})) }));

function record(extra: Partial<FileRecord>): FileRecord {
  return {
    id: Math.floor(Math.random() * 1e9),
    file: new File([new Uint8Array(3 * 1048576)], 'talk.wav'),
    name: 'talk.wav',
    create_time: new Date(2026, 0, 2, 9, 5).getTime(),
    duration: 3725,
    format: 'wav',
    status: FileStatus.UPLOADING,
    progress: 50,
    chunk_size: 1048576,
    upload_key: 'k',
    upload_id: 'u',
    uploadedParts: [],
    parent_id: `file_${Math.random()}`,
    from: 'en',
    ...extra,
  };
}

function Where() {
  return <span data-testid="where">{useLocation().pathname + useLocation().search}</span>;
}

function show(records: FileRecord[], held: string[] = [], onOpened = vi.fn()) {
  useFileTranscribeStore.setState({ fileRecords: records });
  render(
    <MemoryRouter>
      <UploadEntries heldIds={new Set(held)} onOpened={onOpened} />
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  return onOpened;
}

afterEach(() => {
  cleanup();
  useFileTranscribeStore.setState({ fileRecords: [] });
});

describe('upload entries', () => {
  it.each([
    [{ status: FileStatus.UPLOADING, progress: 50 }, '1.50MB / 3.00MB...'],
    [{ status: FileStatus.PAUSED }, 'Continue'],
    [{ status: FileStatus.FAILED }, 'Upload failed · Retry'],
    [{ status: FileStatus.TRANSCRIBING }, 'Transcribing...'],
    [{ status: FileStatus.TRANSCRIBING, transcribeStatus: TranscribeStatus.TRANSCRIBING }, 'Transcribing...'],
    [{ status: FileStatus.TRANSCRIBING, transcribeStatus: TranscribeStatus.PARSE_FAIL }, 'Transcribe failed'],
    [
      { status: FileStatus.TRANSCRIBING, transcribeStatus: TranscribeStatus.TRANSCRIBE_FAIL },
      'Transcribe failed',
    ],
    [
      { status: FileStatus.TRANSCRIBING, transcribeStatus: TranscribeStatus.TRANSCRIBE_SUCCESS },
      'Transcribe succeed',
    ],
  ])('%o shows "%s"', (extra, text) => {
    show([record(extra)]);
    const chip = screen.getByTestId('upload-chip');
    expect(chip).toHaveTextContent(text);
    // No control inside another, and a button's name holds the text it shows (speech input).
    expect(chip.parentElement?.closest('button, [role="button"], [tabindex]')).toBeNull();
    if (chip.tagName === 'BUTTON')
      expect(chip.getAttribute('aria-label') ?? chip.textContent).toContain(text);
    expect(screen.getByTestId('upload-entry')).toHaveTextContent('2026-01-02 09:05');
    expect(screen.getByTestId('upload-entry')).toHaveTextContent('01:02:05');
  });

  it('formats the uploaded share of the size', () => {
    expect(progressText(0, 1048576 * 2.5)).toBe('0.00MB / 2.50MB...');
    expect(progressText(100, 1048576 * 2.5)).toBe('2.50MB / 2.50MB...');
  });

  it('hides an entry once the record list holds its record', () => {
    const r = record({});
    show([r], [r.parent_id]);
    expect(screen.queryByTestId('upload-entry')).toBeNull();
  });

  it('opens a finished entry: navigates, removes it and asks the list for the record', () => {
    const done = record({
      status: FileStatus.TRANSCRIBING,
      transcribeStatus: TranscribeStatus.TRANSCRIBE_SUCCESS,
    });
    const busy = record({ status: FileStatus.TRANSCRIBING, transcribeStatus: TranscribeStatus.TRANSCRIBING });
    const onOpened = show([busy, done]);
    const [first, second] = screen.getAllByTestId('upload-entry');
    const doneEntry = first.dataset.parentId === done.parent_id ? first : second;
    const busyEntry = doneEntry === first ? second : first;
    fireEvent.click(busyEntry);
    expect(onOpened).not.toHaveBeenCalled();
    // The keyboard's way in is the name's button, inside the card that opens on a click: once.
    expect(within(busyEntry).queryByTestId('upload-entry-open')).toBeNull();
    fireEvent.click(within(doneEntry).getByTestId('upload-entry-open'));
    expect(screen.getByTestId('where')).toHaveTextContent(`/transcribe/detail?parent_id=${done.parent_id}`);
    expect(onOpened).toHaveBeenCalledTimes(1);
    expect(onOpened).toHaveBeenCalledWith(done.parent_id);
    expect(useFileTranscribeStore.getState().fileRecords.map((r) => r.id)).toEqual([busy.id]);
  });

  it.each([
    ['the submission failed: Retry submits again', undefined, true],
    ['the task failed on the service: no retry', 12, false],
  ])('"Transcribe failed" when %s', (_name, task_id, retry) => {
    const original = useFileTranscribeStore.getState().retryTask;
    const retryTask = vi.fn(async () => {});
    useFileTranscribeStore.setState({ retryTask });
    try {
      const r = record({
        status: FileStatus.TRANSCRIBING,
        transcribeStatus: TranscribeStatus.TRANSCRIBE_FAIL,
        task_id,
      });
      show([r]);
      const chip = screen.getByTestId('upload-chip');
      expect(chip.tagName).toBe(retry ? 'BUTTON' : 'SPAN');
      fireEvent.click(chip);
      expect(retryTask).toHaveBeenCalledTimes(retry ? 1 : 0);
      // Only a file not yet handed over as a task can be cancelled.
      expect(screen.queryAllByTestId('upload-cancel')).toHaveLength(retry ? 1 : 0);
    } finally {
      useFileTranscribeStore.setState({ retryTask: original });
    }
  });

  it('cancel asks first, then removes the entry and abandons the service upload', async () => {
    const aborts: string[] = [];
    setUploadTransport({ ...defaultTransport, abort: async ({ upload_id }) => void aborts.push(upload_id) });
    try {
      const r = record({ status: FileStatus.PAUSED, upload_id: 'u9' });
      show([r]);
      fireEvent.click(screen.getByTestId('upload-cancel'));
      expect(useFileTranscribeStore.getState().fileRecords).toHaveLength(1);
      fireEvent.click(screen.getByTestId('upload-cancel-yes'));
      await waitFor(() => expect(aborts).toEqual(['u9']));
      expect(useFileTranscribeStore.getState().fileRecords).toEqual([]);
      expect(screen.queryByTestId('upload-entry')).toBeNull();
    } finally {
      setUploadTransport(defaultTransport);
    }
  });

  it('redraws progress at most every so often, and anything else at once', () => {
    vi.useFakeTimers();
    try {
      const r = record({ progress: 0 });
      show([r]);
      const chip = () => screen.getByTestId('upload-chip');
      const set = (extra: Partial<FileRecord>) =>
        act(() => {
          const now = useFileTranscribeStore.getState().fileRecords[0];
          useFileTranscribeStore.setState({ fileRecords: [{ ...now, ...extra }] });
        });
      // The first confirmed parts after a redraw wait for the next one; the newest shows then.
      set({ progress: 10, uploadedParts: [{ part_number: 1, etag: 'a' }] });
      set({ progress: 20 });
      expect(chip().textContent).toBe('0.00MB / 3.00MB...');
      act(() => vi.advanceTimersByTime(PROGRESS_REDRAW_MS));
      expect(chip().textContent).toBe('0.60MB / 3.00MB...');
      // A state change, or the last part, is not held back.
      set({ progress: 30 });
      set({ status: FileStatus.PAUSED });
      expect(chip().dataset.state).toBe('paused');
      set({ status: FileStatus.UPLOADING });
      set({ progress: 100 });
      expect(chip().textContent).toBe('3.00MB / 3.00MB...');
      // A new entry shows at once too.
      act(() =>
        useFileTranscribeStore.setState((s) => ({
          fileRecords: [...s.fileRecords, record({ name: 'b.wav' })],
        })),
      );
      expect(screen.getAllByTestId('upload-chip')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('the chip pauses an upload without opening the entry', () => {
    const r = record({});
    show([r]);
    fireEvent.click(screen.getByTestId('upload-chip'));
    expect(useFileTranscribeStore.getState().fileRecords[0].status).toBe(FileStatus.PAUSED);
  });
});
