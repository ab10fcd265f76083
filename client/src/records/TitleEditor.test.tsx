import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
vi.mock('@/foundation/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  updateTask: vi.fn(async () => {
    throw new Error('offline');
  }),
}));
const errors: string[] = [];
vi.mock('sonner', () => ({ toast: { error: (m: string) => errors.push(m), success: vi.fn() } }));
const api = await import('@/foundation/api');
const { TitleEditor } = await import('./RecordDetailView');

afterEach(cleanup);

it('a failed title save sent with Enter is not sent again when the box loses focus', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <MemoryRouter>
      <Tooltip.Provider>
        <TitleEditor record={{ title: 'Old', create_time: 0 } as never} recordKey="trans_1" />
      </Tooltip.Provider>
    </MemoryRouter>,
  );
  fireEvent.click(screen.getByLabelText('Edit title'));
  const input = screen.getByTestId('title-input');
  fireEvent.change(input, { target: { value: 'New title' } });
  await act(async () => {
    fireEvent.keyDown(input, { key: 'Enter' });
  });
  await act(async () => {
    fireEvent.blur(input);
  });
  expect(api.updateTask).toHaveBeenCalledTimes(1);
  expect(errors).toHaveLength(1);
});
