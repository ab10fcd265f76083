// After a restart: unfinished uploads whose file changed or went away, each with the way on.
import { CircleAlert } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { isHost } from '@/foundation/host';
import { log } from '@/foundation/log';
import { useUserStore } from '@/foundation/user/store';
import { HostFile } from './hostFile';
import { dismissProblem, keepJournal, restoreUnfinished, useResumeProblems } from './resume';
import { useFileTranscribeStore } from './store';

let restoredFor: string | undefined;

/** Keeps the journal of held files' uploads and brings them back once per sign-in. */
export function UnfinishedUploads() {
  const uid = useUserStore((s) => (s.user ? String(s.user.uid) : undefined));
  useEffect(() => (isHost() ? keepJournal() : undefined), []);
  useEffect(() => {
    if (!uid || !isHost() || restoredFor === uid) return;
    restoredFor = uid;
    restoreUnfinished(uid).catch((e) => log.error('Unfinished uploads could not be restored:', e));
  }, [uid]);
  return null;
}

const noticeKey = {
  changed: 'fileTranscribe.resume_changed',
  missing: 'fileTranscribe.resume_missing',
  unknown: 'fileTranscribe.resume_unknown',
} as const;

export function ResumeNotices() {
  const { t } = useTranslation();
  const problems = useResumeProblems((s) => s.problems);
  if (!problems.length) return null;
  return (
    <ul className="mb-3 space-y-1" data-testid="resume-notices">
      {problems.map((p) => (
        <li key={p.upload_id} data-testid="resume-notice" className="rounded-xl px-3 py-3 text-sm">
          <div className="flex items-start gap-2 text-slate-700">
            <CircleAlert className="mt-0.5 size-4 shrink-0 text-amber-500" aria-hidden />
            <span>{t(noticeKey[p.problem ?? 'changed'], { name: p.state.name })}</span>
          </div>
          <div className="mt-2 flex gap-2 pl-6">
            <button
              type="button"
              data-testid="resume-start-again"
              className="rounded-full bg-slate-100 px-2.5 py-1 text-xs text-slate-700 hover:bg-white"
              onClick={() => {
                dismissProblem(p.upload_id);
                const store = useFileTranscribeStore.getState();
                // A file that is still as it was goes straight into the import dialog.
                if (p.problem === 'unknown' && p.file)
                  store.setSettingState({ droppedFiles: [new HostFile(p.file)] });
                store.changeOpen(true);
              }}
            >
              {t('fileTranscribe.resume_start_again')}
            </button>
            <button
              type="button"
              data-testid="resume-dismiss"
              className="rounded-full px-2.5 py-1 text-xs text-slate-500 hover:bg-slate-100"
              onClick={() => dismissProblem(p.upload_id)}
            >
              {t('fileTranscribe.resume_dismiss')}
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}
