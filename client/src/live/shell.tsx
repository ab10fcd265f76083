// How the live session plugs into the side bar: the "Live Translation" entry, the history
// entry, the stream message dispatcher and the "StartNewRecord" dialog.
import { useEffect } from 'react';
import { registerLazyDialog } from '@/foundation/dialogs';
import type { ShellExtension } from '@/foundation/shell/extensions';
import { attachStreamDispatcher, useTranscribingStore } from './store';
import { useRecordEntry } from './useStartRecord';

registerLazyDialog('StartNewRecord', () => import('./StartNewRecordDialog'));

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

function SideBarMount() {
  return (
    <>
      <StreamMessageDispatcher />
      <LiveEntryBinder />
    </>
  );
}

export const shellExtension: ShellExtension = {
  onLiveTranslation: ({ navigate }) => {
    if (liveEntry) liveEntry();
    else navigate('/transcribe');
  },
  onHistory: () => useTranscribingStore.getState().setTranscribeState({ sidePanelOpen: true }),
  onLayoutNormal: () => useTranscribingStore.getState().setTranscribeState({ sidePanelOpen: false }),
  SideBarMount,
};
