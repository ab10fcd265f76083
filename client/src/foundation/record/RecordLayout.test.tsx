import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
// The live session's parts come from the live area; the layout only places them.
vi.mock('@/foundation/session', () => ({ SessionLanguages: () => null, SessionBanner: () => null }));
const { LayoutType, useLayoutStore } = await import('@/foundation/stores/layout');
const { RecordLayout } = await import('./RecordLayout');

const chat = {
  key: 'k',
  scene: 401 as const,
  transcript: () => '',
  liveText: () => '',
  analyticsScene: () => 'history' as const,
};

function view(loadingTestId?: string) {
  return (
    <MemoryRouter>
      {/* the app's root layout provides the tooltips */}
      <Tooltip.Provider>
        <RecordLayout
          loadingTestId={loadingTestId}
          paneTop={<p data-testid="pane-top" />}
          closes="panel"
          chat={chat}
          paneClassName=""
        >
          <main data-testid="content" />
        </RecordLayout>
      </Tooltip.Provider>
    </MemoryRouter>
  );
}

const present = (id: string) => screen.queryByTestId(id) !== null;

describe('record layout', () => {
  beforeEach(() => useLayoutStore.setState({ layoutType: LayoutType.NORMAL }));
  afterEach(cleanup);

  it.each([
    [LayoutType.NORMAL, { content: true, divider: true, pane: true, chatOnly: false }],
    [LayoutType.CONTENT_FULL_SCREEN, { content: true, divider: false, pane: false, chatOnly: false }],
    [LayoutType.CHAT_FULL_SCREEN, { content: false, divider: false, pane: false, chatOnly: true }],
  ])('%s shows %j', (layoutType, shown) => {
    useLayoutStore.setState({ layoutType });
    render(view());
    expect({
      content: present('content'),
      divider: present('divider'),
      pane: present('pane-top'),
      chatOnly: screen.queryByRole('button', { name: 'Close' }) !== null,
    }).toEqual(shown);
    expect(present('ai-chat')).toBe(layoutType !== LayoutType.CONTENT_FULL_SCREEN);
  });

  it('the pane and chat buttons switch the layout', () => {
    render(view());
    fireEvent.click(screen.getByRole('button', { name: 'Expand chat' }));
    expect(useLayoutStore.getState().layoutType).toBe(LayoutType.CHAT_FULL_SCREEN);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(useLayoutStore.getState().layoutType).toBe(LayoutType.NORMAL);
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    expect(useLayoutStore.getState().layoutType).toBe(LayoutType.CONTENT_FULL_SCREEN);
    expect(present('content')).toBe(true);
  });

  it('shows only the spinner while loading, and the pane keeps a dragged width across it', () => {
    const { rerender } = render(view());
    const pane = () => screen.getByTestId('pane-top').closest('aside') as HTMLElement;
    fireEvent.mouseDown(screen.getByTestId('divider'));
    act(() => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: window.innerWidth - 420 }));
      window.dispatchEvent(new MouseEvent('mouseup'));
    });
    expect(pane().style.width).toBe('420px');

    rerender(view('page-loading'));
    expect(present('page-loading')).toBe(true);
    expect(present('content')).toBe(false);
    expect(present('ai-chat')).toBe(false);

    rerender(view());
    expect(pane().style.width).toBe('420px');
  });
});
