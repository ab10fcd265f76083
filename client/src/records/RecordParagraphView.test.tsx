import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
const { processParagraphs, useRecordStore } = await import('./recordStore');
const { RecordParagraphView } = await import('./RecordParagraphView');

const [paragraph] = processParagraphs([
  {
    sentences: [
      {
        sentence_id: 1,
        task_id: 't',
        text: 'Hello there.',
        result: 'Bonjour.',
        need_translate: 1,
        text_highlight: '0,5',
        begin_at: 2000,
        end_at: 4000,
        create_time: Date.UTC(2026, 0, 1, 8, 30, 15),
        speaker_origin_id: 'sp1',
        speaker_origin_name: 'Ann',
        speaker_origin_abbr: 'A',
      },
    ],
  },
]);

describe('record paragraph', () => {
  afterEach(cleanup);

  it.each([
    [false, { badge: true, marked: true }],
    [true, { badge: false, marked: false }],
  ])('plain=%s shows %j, the time and the translation', (plain, shown) => {
    render(
      <RecordParagraphView paragraph={paragraph} index={0} recordKey="k" currentTime={0} plain={plain} />,
    );
    expect(screen.queryByTestId('speaker-chip') !== null).toBe(shown.badge);
    const mark = screen.getByText('Hello');
    expect(mark.tagName).toBe('MARK');
    expect(mark.className.includes('bg-transparent')).toBe(!shown.marked);
    expect(screen.getByText(/^\d\d:30:15$/)).toBeInTheDocument();
    expect(screen.getByText('Bonjour.')).toBeInTheDocument();
  });

  it('a click on a sentence seeks the player to its start', () => {
    render(<RecordParagraphView paragraph={paragraph} index={0} recordKey="k" currentTime={0} />);
    fireEvent.mouseUp(screen.getByText('Bonjour.'));
    expect(useRecordStore.getState().audio.currentTime).toBe(2);
  });
});
