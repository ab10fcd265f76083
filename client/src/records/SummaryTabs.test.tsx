import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  summaryTask: vi.fn(async () => ({})),
  summaryResult: vi.fn(async () => ({ status: 'completed', text: 'Done while loading.' })),
}));
const api = await import('@/foundation/api');
const { SummaryTab } = await import('./SummaryTabs');
const { useSummaryTaskStore } = await import('./summaryTaskStore');
const { useRecordStore } = await import('./recordStore');

afterEach(cleanup);

/** The tab as the detail view shows it: fed from the record store. */
function Shown() {
  const record = useRecordStore((s) => s.record);
  return record ? <SummaryTab record={record} recordKey="trans_1" /> : null;
}

it('a summary that finished while the record was loading is shown, not asked for again', async () => {
  // The task ends before the record is shown, so it cannot be merged yet.
  await useSummaryTaskStore.getState().startSummaryTask({ parent_id: 'trans_1', to: 'en' });
  // The detail read before the task ended comes without the summary.
  useRecordStore.getState().init('trans_1', { parent_id: 'trans_1', summary: '', todo_list: [] } as never);
  await act(async () => {
    render(<Shown />);
  });
  expect(api.summaryTask).toHaveBeenCalledTimes(1);
  expect(useRecordStore.getState().record?.summary).toBe('Done while loading.');
  expect(screen.getByTestId('summary').textContent).toContain('Done while loading.');
});

it.each([
  ['fails', { status: 'failed' }],
  ['finishes without a summary', { status: 'completed', text: '', actions: [] }],
])('a task started elsewhere (Templates) that %s shows the failure view with Retry', async (_n, reply) => {
  useSummaryTaskStore.getState().reset();
  vi.mocked(api.summaryTask).mockClear();
  let answer: (r: unknown) => void = () => {};
  vi.mocked(api.summaryResult).mockImplementationOnce(() => new Promise((r) => (answer = r)));
  useRecordStore.getState().init('trans_1', { parent_id: 'trans_1', summary: '', todo_list: [] } as never);
  const generate = useSummaryTaskStore
    .getState()
    .startSummaryTask({ parent_id: 'trans_1', to: 'en', template_id: 'meeting' });
  await act(async () => {
    render(<Shown />);
  });
  expect(screen.getByTestId('summary-waiting')).toBeInTheDocument();
  await act(async () => {
    answer(reply);
    await generate;
  });
  expect(screen.queryByTestId('summary-waiting')).toBeNull();
  expect(screen.getByTestId('no-summary')).toBeInTheDocument();
  // Retry starts a task of its own.
  await act(async () => {
    screen.getByRole('button', { name: 'Retry' }).click();
  });
  expect(api.summaryTask).toHaveBeenCalledTimes(2);
});
