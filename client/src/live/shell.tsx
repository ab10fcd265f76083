// How the live session plugs into the side bar: the "Live Translation" entry, the history
// entry, the stream message dispatcher, the "StartNewRecord" dialog, and the session's banner,
// language selector and record button on the record screens.
import { useEffect } from 'react';
import { registerLazyDialog } from '@/foundation/dialogs';
import type { ShellExtension } from '@/foundation/shell/extensions';
import { registerBusyWork } from '@/foundation/stores/busyWork';
import { useLayoutStore } from '@/foundation/stores/layout';
import { applyDefaultSourceLanguage } from './defaultSource';
import { LiveLanguageSelector } from './LiveLanguageSelector';
import { LiveSessionBanner } from './LiveSessionBanner';
import { RecordButton } from './RecordButton';
import { liveSessionWork } from './sessionActions';
import { attachStreamDispatcher, useTranscribingStore } from './store';
import { useRecordEntry } from './useStartRecord';

registerLazyDialog('StartNewRecord', () => import('./StartNewRecordDialog'));
registerBusyWork('live-session', liveSessionWork);

/** Keeps the dispatcher on the session's current socket while the side bar is shown. */
function StreamMessageDispatcher() {
  const socket = useTranscribingStore((s) => s.socket);
  useEffect(() => {
    attachStreamDispatcher(socket);
  }, [socket]);
  return null;
}

let liveEntry: (() => void) | null = null;

/** Holds the entry-point action, which needs the router's navigation and the audio-time query. */
function LiveEntryBinder() {
  const entry = useRecordEntry();
  useEffect(() => {
    liveEntry = entry;
    return () => {
      if (liveEntry === entry) liveEntry = null;
    };
  }, [entry]);
  return null;
}

/** A new user's first source language is one the service recognises live. */
function DefaultSourceLanguage() {
  useEffect(() => {
    void applyDefaultSourceLanguage();
  }, []);
  return null;
}

function SideBarMount() {
  return (
    <>
      <StreamMessageDispatcher />
      <LiveEntryBinder />
      <DefaultSourceLanguage />
    </>
  );
}

export const shellExtension: ShellExtension = {
  onLiveTranslation: ({ navigate }) => {
    if (liveEntry) liveEntry();
    else navigate('/transcribe');
  },
  onHistory: () => useLayoutStore.getState().setLayoutState({ historyOpen: true }),
  onLayoutNormal: () => useLayoutStore.getState().setLayoutState({ historyOpen: false }),
  SideBarMount,
  SessionBanner: LiveSessionBanner,
  SessionLanguages: LiveLanguageSelector,
  RecordButton,
};
