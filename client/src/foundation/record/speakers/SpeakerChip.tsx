// The speaker badge at the head of a paragraph and its popover: search or type a name, pick a
// suggestion, untag, delete a named speaker, and choose how far a rename reaches.
import { Search, Trash2 } from 'lucide-react';
import { Popover, RadioGroup } from 'radix-ui';
import { useContext, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import useSWR from 'swr';
import {
  bindSpeaker,
  deleteSpeaker,
  getSpeakerBindList,
  searchSpeakers,
  unbindSpeaker,
} from '@/foundation/api';
import { readableOnWhite } from '@/foundation/contrast';
import { focusMarked } from '@/foundation/focus';
import { log } from '@/foundation/log';
import { type SpeakerHost, SpeakerHostContext, speakerListKey } from './host';
import {
  type Badge,
  type BindScope,
  BindType,
  badgeOf,
  bindTargets,
  bindTypeFor,
  isBound,
  namedId,
  type SpeakerFields,
  type SpeakerInfo,
  sentenceParams,
} from './rules';
import { useBindScope } from './scope';

export interface SuggestedSpeaker {
  id: string;
  name: string;
  abbr: string;
  color: string;
  bind: boolean;
}

export const SEARCH_REST_MS = 400;

/** The value once it has rested for `ms` (trailing). */
function useRested<T>(value: T, ms: number): T {
  const [rested, setRested] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setRested(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return rested;
}

function Dot({ color, label, size = 22 }: { color: string; label: string; size?: number }) {
  return (
    <span
      className="flex shrink-0 items-center justify-center rounded-full text-[10px] font-semibold text-white"
      style={{ background: readableOnWhite(color), width: size, height: size }}
    >
      {label}
    </span>
  );
}

function BadgeFace({ badge }: { badge: Badge }) {
  return (
    <>
      <Dot color={badge.color || badge.originColor} label={badge.id ? badge.abbr : badge.originAbbr} />
      <span
        className="text-xs"
        style={{ color: readableOnWhite(badge.originColor) }}
        data-testid="speaker-name"
      >
        {badge.id ? badge.name : badge.originName}
      </span>
    </>
  );
}

/** The badge of a paragraph whose first original sentence is `sentence`; none without a detected speaker. */
export function SpeakerChip({
  sentence,
  paragraphIndex,
}: {
  sentence?: SpeakerFields;
  paragraphIndex: number;
}) {
  const { t } = useTranslation();
  const host = useContext(SpeakerHostContext);
  const [open, setOpen] = useState(false);
  const badge = badgeOf(sentence);
  if (!badge) return null;
  if (!host) {
    return (
      <span className="flex items-center gap-1.5" data-testid="speaker-chip">
        <BadgeFace badge={badge} />
      </span>
    );
  }
  return (
    <Popover.Root open={open} onOpenChange={setOpen} modal>
      <Popover.Trigger asChild>
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-full pe-1 hover:bg-slate-100"
          data-testid="speaker-chip"
        >
          <BadgeFace badge={badge} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="bottom"
          align="start"
          sideOffset={4}
          hideWhenDetached
          className="z-50 flex h-[310px] w-[298px] flex-col overscroll-contain rounded-xl border border-slate-200 bg-white p-3 shadow-xl"
          data-testid="speaker-popover"
          onOpenAutoFocus={focusMarked}
          aria-label={t('a11y.speaker')}
        >
          {open && <SpeakerPanel host={host} paragraphIndex={paragraphIndex} />}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function SpeakerPanel({ host, paragraphIndex }: { host: SpeakerHost; paragraphIndex: number }) {
  const { t } = useTranslation();
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  const composing = useRef(false);
  const rested = useRested(search, SEARCH_REST_MS);
  const [scope, setScope] = useBindScope();
  const [confirming, setConfirming] = useState<SuggestedSpeaker | null>(null);
  const [busy, setBusy] = useState(false);

  const recordKey = host.recordKey();
  const paragraph = host.paragraphs()[paragraphIndex];
  const own = paragraph?.originSentences ?? [];
  const own_params = sentenceParams(own);
  const params = { parent_id: recordKey, ...own_params, search: rested };
  const listKey = [speakerListKey(recordKey), own_params.sentence_id, own_params.task_id, rested] as const;
  const { data, mutate } = useSWR(
    recordKey && own.length ? listKey : null,
    async () => {
      const read = rested ? searchSpeakers : getSpeakerBindList;
      const reply = await read<{ speakers?: SuggestedSpeaker[] }>(params);
      return reply?.speakers ?? [];
    },
    { revalidateOnFocus: false, onError: (e) => log.error('Speaker suggestions failed:', e) },
  );
  const suggestions = data ?? [];
  const bound = isBound(paragraph);

  /** Runs one speaker request; on failure says so and changes nothing. */
  const act = async (request: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await request();
      void mutate();
    } catch (error) {
      log.error('Speaker action failed:', error);
      toast.error(t('record.speaker-action-failed'));
    } finally {
      setBusy(false);
    }
  };

  const name = (speakerName: string, speakerId?: string) =>
    act(async () => {
      const paragraphs = host.paragraphs();
      const p = paragraphs[paragraphIndex];
      const sentences = bindTargets(paragraphs, paragraphIndex);
      if (!p || sentences.length === 0) return;
      const wasBound = isBound(p);
      const bindType = bindTypeFor(p, scope);
      const reply = await bindSpeaker<SpeakerInfo>({
        parent_id: recordKey,
        ...sentenceParams(sentences),
        speaker_name: speakerName,
        bind_type: bindType,
        ...(speakerId ? { speaker_id: speakerId } : {}),
      });
      host.changed({
        paragraphIndex,
        bind_type: bindType === BindType.CURRENT_SESSION_ALL ? 'all' : 'current',
        pre_speaker_id: namedId(p.originSentences[0]),
        speakerInfo: reply,
        speaker_origin_id: wasBound ? undefined : String(p.originSentences[0]?.speaker_origin_id ?? ''),
      });
      setTyped('');
      setSearch('');
    });

  const untag = (s: SuggestedSpeaker) =>
    act(async () => {
      const p = host.paragraphs()[paragraphIndex];
      if (!p) return;
      await unbindSpeaker({ parent_id: recordKey, speaker_id: s.id, ...sentenceParams(p.originSentences) });
      host.changed({
        paragraphIndex,
        bind_type: bindTypeFor(p, scope) === BindType.CURRENT_SESSION_ALL ? 'all' : 'current',
        pre_speaker_id: s.id,
      });
    });

  const remove = (s: SuggestedSpeaker) =>
    act(async () => {
      await deleteSpeaker({ parent_id: recordKey, speaker_id: s.id });
      setConfirming(null);
      host.deleted(s.id);
    });

  const typedName = typed.trim();
  return (
    <>
      <div className="flex items-center gap-2">
        <label className="flex h-8 min-w-0 flex-1 items-center gap-1.5 rounded-lg border border-slate-200 px-2 focus-within:border-blue-400 focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-blue-600">
          <Search className="size-4 shrink-0 text-slate-400" aria-hidden />
          <input
            value={typed}
            placeholder={t('record.add-or-search-speakers')}
            data-testid="speaker-search"
            data-autofocus
            aria-label={t('record.add-or-search-speakers')}
            className="min-w-0 flex-1 bg-transparent text-sm outline-none"
            onChange={(e) => {
              setTyped(e.target.value);
              if (!composing.current) setSearch(e.target.value.trim());
            }}
            onCompositionStart={() => {
              composing.current = true;
            }}
            onCompositionEnd={(e) => {
              composing.current = false;
              setSearch(e.currentTarget.value.trim());
            }}
            onKeyDown={(e) => {
              // WebKit ends the composition before the Enter that commits it arrives, marked only by
              // key code 229; other engines flag that Enter as composing.
              const imeEnter = composing.current || e.nativeEvent.isComposing || e.keyCode === 229;
              if (e.key === 'Enter' && !imeEnter && typedName) void name(typedName);
            }}
          />
        </label>
        <button
          type="button"
          disabled={!typedName || busy}
          onClick={() => void name(typedName)}
          data-testid="speaker-tag"
          className="h-8 shrink-0 rounded-lg bg-blue-600 px-3 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50"
        >
          {t('record.tag')}
        </button>
      </div>
      <hr className="my-3 border-slate-100" />
      {confirming ? (
        <div className="flex flex-1 flex-col gap-3 text-sm" data-testid="speaker-delete-confirm">
          <p className="text-slate-700">{t('record.delete-speaker-confirm', { name: confirming.name })}</p>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              onClick={() => setConfirming(null)}
              className="rounded-lg border border-slate-200 px-3 py-1 text-slate-700 hover:bg-slate-50"
            >
              {t('common.cancel')}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => void remove(confirming)}
              data-testid="speaker-delete-ok"
              className="rounded-lg bg-red-600 px-3 py-1 text-white hover:bg-red-700 disabled:opacity-50"
            >
              {t('common.delete')}
            </button>
          </div>
        </div>
      ) : (
        suggestions.length > 0 && (
          <div className="flex min-h-0 flex-1 flex-col">
            <p className="mb-1 text-xs text-slate-400">{t('record.suggested-speakers')}</p>
            <ul
              className="overflow-y-auto overscroll-contain"
              style={{ height: bound ? 144 : 186 }}
              data-testid="speaker-suggestions"
            >
              {suggestions.map((s) => (
                <li
                  key={s.id}
                  data-testid="speaker-suggestion"
                  data-bound={s.bind}
                  className="group flex h-9 items-center gap-2 rounded-lg px-1.5 hover:bg-slate-50"
                >
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => {
                      if (!s.bind) void name(s.name, s.id);
                    }}
                    className={`flex min-w-0 flex-1 items-center gap-2 text-start text-sm ${s.bind ? 'cursor-default' : ''}`}
                  >
                    <Dot color={s.color} label={s.abbr} />
                    <span className="truncate text-slate-800">{s.name}</span>
                  </button>
                  {s.bind && (
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void untag(s)}
                      data-testid="speaker-untag"
                      className="shrink-0 text-xs text-blue-600 hover:underline"
                    >
                      {t('record.untag')}
                    </button>
                  )}
                  <button
                    type="button"
                    aria-label={t('common.delete')}
                    onClick={() => setConfirming(s)}
                    data-testid="speaker-delete"
                    className="shrink-0 rounded p-1 text-slate-400 hover:bg-slate-100 hover:text-red-600"
                  >
                    <Trash2 className="size-4" />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )
      )}
      {bound && !confirming && (
        <RadioGroup.Root
          value={scope}
          onValueChange={(v) => setScope(v === '3' ? '3' : '2')}
          className="mt-auto flex flex-col gap-1.5 border-t border-slate-100 pt-2 text-xs text-slate-700"
          data-testid="speaker-scope"
        >
          <ScopeChoice value="2" label={t('record.apply-to-current-paragraph')} />
          <ScopeChoice value="3" label={t('record.apply-to-all-paragraphs-of-this-speaker')} />
        </RadioGroup.Root>
      )}
    </>
  );
}

function ScopeChoice({ value, label }: { value: BindScope; label: string }) {
  const id = useId();
  return (
    <div className="flex items-center gap-2">
      <RadioGroup.Item
        id={id}
        value={value}
        data-testid={`speaker-scope-${value}`}
        className="flex size-3.5 items-center justify-center rounded-full border border-slate-300 data-[state=checked]:border-blue-600"
      >
        <RadioGroup.Indicator className="size-2 rounded-full bg-blue-600" />
      </RadioGroup.Item>
      <label htmlFor={id} className="cursor-pointer">
        {label}
      </label>
    </div>
  );
}
