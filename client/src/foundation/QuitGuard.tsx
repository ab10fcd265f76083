// The host asks before quitting (tray, page menu, Ctrl+Q, update restart). With nothing running the
// answer is "go ahead"; otherwise the user chooses: finish the work properly and quit, or stay.
import { Dialog } from 'radix-ui';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogShell } from './DialogShell';
import { invoke, listen } from './host';
import { log } from './log';
import { activeBusyWork, finishBusyWork } from './stores/busyWork';

export const QUIT_REQUESTED_EVENT = 'app:quit-requested';

const answer = (command: 'quit_hold' | 'quit_proceed' | 'quit_cancel') =>
  invoke(command).catch((error) => log.warn(`Quit answer "${command}" failed:`, error));

export function QuitGuard() {
  const { t } = useTranslation();
  const [lines, setLines] = useState<string[] | null>(null);
  const [recording, setRecording] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const state = useRef({ asking: false, finishing: false });

  useEffect(() => {
    const onRequest = () => {
      // Already asking or finishing: keep the host waiting for that answer.
      if (state.current.asking || state.current.finishing) {
        void answer('quit_hold');
        return;
      }
      const running = activeBusyWork();
      if (running.length === 0) {
        void answer('quit_proceed');
        return;
      }
      state.current.asking = true;
      void answer('quit_hold');
      setRecording(running.some((w) => w.recording));
      setLines(running.map((w) => w.text()));
    };
    let stop: (() => void) | null = null;
    let gone = false;
    void listen(QUIT_REQUESTED_EVENT, onRequest).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const keep = () => {
    if (state.current.finishing) return;
    state.current.asking = false;
    setLines(null);
    void answer('quit_cancel');
  };

  const finishAndQuit = async () => {
    state.current = { asking: false, finishing: true };
    setFinishing(true);
    await finishBusyWork();
    await answer('quit_proceed');
  };

  return (
    <DialogShell
      open={lines !== null}
      onOpenChange={(open) => {
        if (!open) keep();
      }}
      title={t('common.quit_title')}
      testId="quit-dialog"
      closeLabel="Close"
      className="w-[420px] shadow-2xl"
      hasDescription
    >
      <Dialog.Description asChild>
        <div className="mt-4 space-y-1 text-sm text-slate-600">
          {(lines ?? []).map((line) => (
            <p key={line}>{line}</p>
          ))}
        </div>
      </Dialog.Description>
      <div className="mt-6 flex justify-end gap-2">
        <button
          type="button"
          onClick={keep}
          disabled={finishing}
          className="rounded-lg border border-slate-200 px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50"
        >
          {recording ? t('common.quit_keep_working') : t('common.quit_stay')}
        </button>
        <button
          type="button"
          onClick={() => void finishAndQuit()}
          disabled={finishing}
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {finishing
            ? t('common.quit_finishing')
            : recording
              ? t('common.quit_stop_and_save')
              : t('common.quit_pause_and_quit')}
        </button>
      </div>
    </DialogShell>
  );
}
