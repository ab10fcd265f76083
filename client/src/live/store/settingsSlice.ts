// Languages, mode and recognition settings; a change while a session runs restarts its task.
import type { StateCreator } from 'zustand';
import { TranscribingType, ViewMode } from '../types';
import { currentSession } from './sessionSlice';
import { markSourceChosen } from './sourceLanguage';
import type { SessionSettings, SettingsSlice, TranscribingState } from './types';

export const defaultSettings = (): SessionSettings => ({
  transcribingType: TranscribingType.TRANSLATION,
  speaker_diarization: 0,
  high_accuracy: 0,
  audio_source: 'microphone',
});

export const defaultSessionSettings = () => ({
  from: 'zh',
  to: 'en',
  viewMode: ViewMode.BOTH,
});

export const createSettingsSlice: StateCreator<
  TranscribingState,
  [['zustand/persist', unknown]],
  [],
  SettingsSlice
> = (set) => ({
  ...defaultSettings(),
  ...defaultSessionSettings(),

  changeLanguage: ({ from, to }) => {
    if (from !== undefined) markSourceChosen();
    set((s) => ({ from: from ?? s.from, to: to ?? s.to }));
    currentSession()?.requestRestart(false);
  },

  switchRecordMode: (settings) => {
    const patch: Partial<SessionSettings> = {};
    if (settings.transcribingType !== undefined) patch.transcribingType = settings.transcribingType;
    if (settings.dual_language_recognition !== undefined)
      patch.dual_language_recognition = settings.dual_language_recognition;
    if (settings.speaker_diarization !== undefined) patch.speaker_diarization = settings.speaker_diarization;
    if (settings.high_accuracy !== undefined) patch.high_accuracy = settings.high_accuracy;
    set(patch);
    currentSession()?.requestRestart(true);
  },
});
