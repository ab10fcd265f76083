import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';
import { HostFile } from './hostFile';
import { ResumeNotices } from './ResumeNotices';
import { type JournalOffer, useResumeProblems } from './resumeProblems';
import { useFileTranscribeStore } from './store';

const file = { token: 'tok', name: 'talk.wav', size: 10, type: 'audio/wav', lastModified: 1 };
const offer = (problem: JournalOffer['problem'], withFile: boolean): JournalOffer => ({
  upload_id: 'up1',
  state: { name: 'talk.wav' } as JournalOffer['state'],
  file: withFile ? file : null,
  problem,
});

// Outside the host the journal entry cannot be dropped: that warning is expected here.
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  useResumeProblems.setState({ problems: [] });
  useFileTranscribeStore.getState().destroyStore();
});

describe('notices of uploads that cannot continue', () => {
  it.each([
    ['changed', false, /talk\.wav changed after its upload began/, []],
    ['missing', false, /talk\.wav is no longer where it was/, []],
    ['unknown', true, /The service no longer has the upload of talk\.wav/, ['tok']],
  ] as const)(
    '%s: says why; Start again opens the import dialog (with the same file when it is unchanged)',
    (problem, withFile, text, dropped) => {
      useResumeProblems.setState({ problems: [offer(problem, withFile)] });
      render(<ResumeNotices />);
      expect(screen.getByTestId('resume-notice').textContent).toMatch(text);
      fireEvent.click(screen.getByTestId('resume-start-again'));
      const s = useFileTranscribeStore.getState();
      expect(s.dialogOpen).toBe(true);
      expect(s.droppedFiles.map((f) => f instanceof HostFile && f.token)).toEqual(dropped);
      expect(useResumeProblems.getState().problems).toEqual([]);
    },
  );
});
