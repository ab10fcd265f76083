// The floating toolbar of the live page: mode, AI pane, highlight mode, view, settings, full screen.
import { Check, ChevronUp, Eye, Settings } from 'lucide-react';
import { DropdownMenu, Popover, Switch } from 'radix-ui';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { AiPaneButton, FullScreenButton, HighlightModeButton } from '@/foundation/record/ToolbarButtons';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { SystemAudioIndicator } from './audio/SystemAudioIndicator';
import { ElapsedTime, PauseButton, ReconnectingNote, StopButton } from './LiveControlCard';
import { TranscribingType, useTranscribingStore, ViewMode } from './store';

const menuItem =
  'flex cursor-pointer items-center justify-between gap-6 rounded-md px-3 py-2 text-sm text-slate-700 outline-none data-[highlighted]:bg-slate-100';

function SettingSwitch({
  title,
  desc,
  checked,
  onChange,
  testId,
}: {
  title: string;
  desc: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  testId: string;
}) {
  return (
    <div className="flex items-start justify-between gap-4 py-2">
      <span>
        <span className="block text-sm font-medium text-slate-800" id={`${testId}-label`}>
          {title}
        </span>
        <span className="mt-0.5 block text-xs leading-5 text-slate-500">{desc}</span>
      </span>
      <Switch.Root
        aria-labelledby={`${testId}-label`}
        checked={checked}
        onCheckedChange={onChange}
        data-testid={testId}
        className="relative mt-0.5 h-5 w-9 shrink-0 rounded-full bg-slate-300 transition-colors data-[state=checked]:bg-blue-600"
      >
        <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px] rtl:-translate-x-0.5 rtl:data-[state=checked]:-translate-x-[18px]" />
      </Switch.Root>
    </div>
  );
}

/** A toolbar menu of exclusive choices; the current one carries a check mark. */
function ChoiceMenu<V>({
  trigger,
  choices,
  value,
  onChoose,
  className,
}: {
  trigger: ReactNode;
  choices: { value: V; label: string }[];
  value: V;
  onChoose: (choice: { value: V; label: string }) => void;
  className: string;
}) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>{trigger}</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          side="top"
          sideOffset={8}
          className={`z-50 rounded-xl border border-slate-100 bg-white p-1 shadow-xl ${className}`}
        >
          {choices.map((c) => (
            <DropdownMenu.Item key={String(c.value)} className={menuItem} onSelect={() => onChoose(c)}>
              {c.label}
              {c.value === value && <Check className="size-4 text-blue-600" />}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function LiveToolbar() {
  const { t } = useTranslation();
  const type = useTranscribingStore((s) => s.transcribingType);
  const viewMode = useTranscribingStore((s) => s.viewMode);
  const dual = useTranscribingStore((s) => s.dual_language_recognition);
  const highAccuracy = useTranscribingStore((s) => s.high_accuracy);
  const speakers = useTranscribingStore((s) => s.speaker_diarization);
  const layoutType = useLayoutStore((s) => s.layoutType);
  const store = useTranscribingStore.getState;
  const contentFull = layoutType === LayoutType.CONTENT_FULL_SCREEN;
  const modes = [
    { value: TranscribingType.TRANSLATION, label: t('record.switch_translation_mode') },
    { value: TranscribingType.TRANSCRIBE, label: t('record.switch_transcribe_mode') },
  ];
  const views = [
    { value: ViewMode.ORIGINAL, label: t('record.show_original') },
    { value: ViewMode.BOTH, label: t('record.show_both') },
    { value: ViewMode.TRANSLATION, label: t('record.show_translation') },
  ];

  return (
    <div
      className="flex h-[52px] items-center gap-1 rounded-full border border-slate-200 bg-white/95 px-2 shadow-lg backdrop-blur"
      data-testid="live-toolbar"
    >
      <ChoiceMenu
        className="min-w-40"
        choices={modes}
        value={type}
        onChoose={(m) => {
          store().switchRecordMode({ transcribingType: m.value });
          firebaseAnalytics.track(EventName.CO_TRANSCRIBE_MODE_CLICK, { type: m.label });
        }}
        trigger={
          <button
            type="button"
            data-testid="mode-menu"
            className="flex h-9 items-center gap-1 rounded-full px-3 text-sm font-medium text-slate-700 hover:bg-slate-100"
          >
            {modes.find((m) => m.value === type)?.label}
            <ChevronUp className="size-4 text-slate-400" />
          </button>
        }
      />
      <span className="mx-1 h-5 w-px bg-slate-200" />
      <AiPaneButton />
      <HighlightModeButton />
      <ChoiceMenu
        className="min-w-44"
        choices={views}
        value={viewMode}
        onChoose={(v) => store().setTranscribeState({ viewMode: v.value })}
        trigger={
          <button
            type="button"
            aria-label={t('a11y.view')}
            data-testid="view-menu"
            className="flex size-9 items-center justify-center rounded-full text-slate-600 hover:bg-slate-100"
          >
            <Eye className="size-4" />
          </button>
        }
      />
      <Popover.Root>
        <Popover.Trigger asChild>
          <button
            type="button"
            aria-label={t('record.honest_away_frog_bend')}
            data-testid="settings-button"
            className="flex size-9 items-center justify-center rounded-full text-slate-600 hover:bg-slate-100"
          >
            <Settings className="size-4" />
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            side="top"
            sideOffset={10}
            className="z-50 w-80 rounded-2xl border border-slate-100 bg-white p-4 shadow-xl"
          >
            <p className="pb-1 text-sm font-semibold text-slate-900">{t('record.honest_away_frog_bend')}</p>
            <SettingSwitch
              testId="switch-two-way"
              title={t('record.royal_white_slug_sew')}
              desc={t('record.gaudy_gray_rooster_soar')}
              checked={dual === 1}
              onChange={(on) => {
                store().switchRecordMode({ dual_language_recognition: on ? 1 : 0 });
                firebaseAnalytics.track(EventName.CO_TRANS_SETTING_TWOWAY_SWITCH, {
                  status: on ? 'on' : 'off',
                });
              }}
            />
            <SettingSwitch
              testId="switch-high-accuracy"
              title={t('record.high_accuracy')}
              desc={t('record.high_accuracy_desc')}
              checked={highAccuracy === 1}
              onChange={(on) => store().switchRecordMode({ high_accuracy: on ? 1 : 0 })}
            />
            <SettingSwitch
              testId="switch-speakers"
              title={t('record.speaker-labels')}
              desc={t('record.use-voiceprint-recognition')}
              checked={speakers === 1}
              onChange={(on) => {
                store().switchRecordMode({ speaker_diarization: on ? 1 : 0 });
                if (on) firebaseAnalytics.track(EventName.CO_TRANS_SETTING_SPEAKER_OPEN);
              }}
            />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <FullScreenButton />
      {contentFull && (
        <>
          <span className="mx-1 h-5 w-px bg-slate-200" />
          <ReconnectingNote className="max-w-40" />
          <SystemAudioIndicator className="max-w-40" />
          <ElapsedTime />
          <PauseButton compact />
          <StopButton />
        </>
      )}
    </div>
  );
}
