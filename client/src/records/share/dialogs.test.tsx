import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { HttpResponse, http } from 'msw';
import { setupServer } from 'msw/node';
import { MemoryRouter, useLocation } from 'react-router';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '@/foundation/api';
import '@/i18n';

const copyText = vi.fn(async (_text: string) => {});
const toast = { success: vi.fn(), error: vi.fn() };
vi.mock('@/foundation/clipboard', () => ({ copyText: (t: string) => copyText(t) }));
vi.mock('sonner', () => ({ toast }));
vi.mock('@/foundation/analytics', () => ({
  firebaseAnalytics: { track: vi.fn() },
  EventName: { CO_TRANSCRIBLE_HISTORY_OUTPUT_SHOW: 'CO_transcrible_history_output_show' },
}));
const { useRecordStore } = await import('../recordStore');
const { useRecordListStore } = await import('@/foundation/record/listStore');
const { default: CopyRecordDialog } = await import('./CopyRecordDialog');
const { default: DeleteRecordDialog } = await import('./DeleteRecordDialog');
const { default: ExportDialog } = await import('./ExportDialog');
const { firebaseAnalytics } = await import('@/foundation/analytics');

const shown = {
  id: 1,
  parent_id: 'trans_shown',
  title: 'Shown',
  create_time: 0,
  paragraphs: [
    {
      sentences: [{ sentence_id: 1, task_id: 't', text: 'Shown text.', result: '', begin_at: 0, end_at: 1 }],
    },
  ],
};
const other = {
  id: 2,
  parent_id: 'trans_other',
  title: 'Other',
  create_time: 0,
  paragraphs: [
    {
      sentences: [
        { sentence_id: 1, task_id: 't', text: 'Other text.', result: 'Autre.', begin_at: 0, end_at: 1 },
      ],
    },
  ],
};

let releaseDetail: () => void = () => {};
let detailReply: () => Response = () => HttpResponse.json({ code: 1000, result: other });
let deleteReply: object = { code: 1000 };
const server = setupServer(
  http.get(`${API_BASE}/enhance/asr/detail`, async () => {
    await new Promise<void>((r) => {
      releaseDetail = r;
    });
    return detailReply();
  }),
  http.post(`${API_BASE}/enhance/asr/delete`, () => HttpResponse.json(deleteReply)),
);
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

function Where() {
  const l = useLocation();
  return <output data-testid="where">{l.pathname}</output>;
}

const onOpenChange = vi.fn();
function show(dialog: React.ReactNode) {
  render(
    <MemoryRouter initialEntries={['/history/detail?parent_id=trans_shown']}>
      {dialog}
      <Where />
    </MemoryRouter>,
  );
}
const action = () => screen.getByTestId('dialog-action');

describe('record dialogs', () => {
  beforeEach(() => {
    const st = useRecordStore.getState();
    st.init(shown.parent_id, shown);
    st.setParagraphs(shown.paragraphs);
    copyText.mockClear();
    toast.success.mockClear();
    toast.error.mockClear();
    onOpenChange.mockClear();
    detailReply = () => HttpResponse.json({ code: 1000, result: other });
    deleteReply = { code: 1000 };
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(cleanup);

  it('opening Export is counted once per opening', async () => {
    const track = vi.mocked(firebaseAnalytics.track);
    track.mockClear();
    show(<ExportDialog open onOpenChange={onOpenChange} record={shown} />);
    await waitFor(() => expect(track).toHaveBeenCalledWith('CO_transcrible_history_output_show'));
    expect(track).toHaveBeenCalledTimes(1);
  });

  it('copies the shown record from the store at once', async () => {
    show(<CopyRecordDialog open onOpenChange={onOpenChange} record={shown} />);
    fireEvent.click(action());
    await waitFor(() => expect(copyText).toHaveBeenCalledWith('Shown text. \n \n\n'));
    expect(toast.success).toHaveBeenCalledWith('Copied to clipboard');
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('reads another record first; the button waits until it has arrived', async () => {
    show(<CopyRecordDialog open onOpenChange={onOpenChange} record={other} />);
    await waitFor(() => expect(action()).toHaveAttribute('aria-busy', 'true'));
    fireEvent.click(action());
    expect(copyText).not.toHaveBeenCalled();
    releaseDetail();
    await waitFor(() => expect(action()).toHaveAttribute('aria-busy', 'false'));
    fireEvent.click(action());
    await waitFor(() => expect(copyText).toHaveBeenCalledWith('Other text. \nAutre. \n\n'));
  });

  it('a failed read shows an error and copies nothing', async () => {
    detailReply = () => HttpResponse.json({ code: 1004, message: 'no such record' });
    show(<CopyRecordDialog open onOpenChange={onOpenChange} record={other} />);
    await waitFor(() => expect(screen.getByTestId('dialog-action')).toBeInTheDocument());
    releaseDetail();
    await screen.findByTestId('dialog-read-failed');
    fireEvent.click(action());
    expect(copyText).not.toHaveBeenCalled();
    expect(toast.success).not.toHaveBeenCalled();
    expect(onOpenChange).not.toHaveBeenCalled();
  });

  it.each([
    ['the bare success envelope deletes and leaves the detail page', { code: 1000 }, true],
    ['a success with a payload is not the confirmation', { code: 1000, result: { ok: true } }, false],
    ['a refusal', { code: 1004, message: 'no such record' }, false],
  ])('%s', async (_, reply, done) => {
    deleteReply = reply;
    const refresh = vi.spyOn(useRecordListStore.getState(), 'refreshSingleRecord').mockResolvedValue();
    show(<DeleteRecordDialog open onOpenChange={onOpenChange} parentId="trans_other" />);
    fireEvent.click(action());
    if (done) {
      await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
      expect(toast.success).toHaveBeenCalledWith('Deleted successfully');
      expect(refresh).toHaveBeenCalledWith('trans_other', 'delete');
      await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/transcribe'));
    } else {
      await waitFor(() => expect(toast.error).toHaveBeenCalled());
      expect(onOpenChange).not.toHaveBeenCalled();
      expect(refresh).not.toHaveBeenCalled();
      expect(screen.getByTestId('where')).toHaveTextContent('/history/detail');
    }
  });
});
