// Spoken announcements for screen readers: two visually hidden live regions that the root layout
// renders once. The transcript region is a log (each finished sentence is appended, the reader
// speaks additions only); the status region holds the latest state change.
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';

/** Messages kept in the log region: enough for a reader that lags a few sentences behind. */
export const LOG_LIMIT = 30;

interface Message {
  id: number;
  text: string;
}

interface AnnouncerState {
  log: Message[];
  status: Message | null;
}

const useAnnouncerStore = create<AnnouncerState>(() => ({ log: [], status: null }));

let nextId = 1;
/** Keys already spoken in the log since the last reset. */
const spoken = new Set<string>();

/**
 * Appends `text` to the log region once per `key`: a sentence that is updated, re-rendered or
 * seen again after a page change is not read a second time.
 */
export function announceOnce(key: string, text: string): void {
  if (spoken.has(key)) return;
  spoken.add(key);
  if (!text.trim()) return;
  useAnnouncerStore.setState((s) => ({ log: [...s.log, { id: nextId++, text }].slice(-LOG_LIMIT) }));
}

/** Marks `key` as spoken without saying it (content that was already on screen). */
export function markSpoken(key: string): void {
  spoken.add(key);
}

/** Says a state change; the same text twice in a row is said once. */
export function announceStatus(text: string): void {
  if (!text.trim() || useAnnouncerStore.getState().status?.text === text) return;
  useAnnouncerStore.setState({ status: { id: nextId++, text } });
}

/** Forgets what was said (a new session starts with nothing spoken). */
export function resetAnnouncer(): void {
  spoken.clear();
  useAnnouncerStore.setState({ log: [], status: null });
}

const HIDDEN = 'absolute -m-px h-px w-px overflow-hidden whitespace-nowrap border-0 p-0 [clip:rect(0,0,0,0)]';

export function LiveAnnouncer() {
  const { t } = useTranslation();
  const log = useAnnouncerStore((s) => s.log);
  const status = useAnnouncerStore((s) => s.status);
  return (
    <>
      <div
        role="log"
        aria-live="polite"
        aria-label={t('a11y.new_sentences')}
        className={HIDDEN}
        data-testid="announcer-log"
      >
        {log.map((m) => (
          <p key={m.id}>{m.text}</p>
        ))}
      </div>
      <div role="status" aria-live="polite" className={HIDDEN} data-testid="announcer-status">
        {status && <p key={status.id}>{status.text}</p>}
      </div>
    </>
  );
}
