// How file transcription plugs into the shell: the "Import files" entry, its dialog, files
// dropped anywhere on the window, and the upload entries of the history panel.
import { FileUp } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { HistoryEntriesProps, ShellExtension } from '@/foundation/shell/extensions';
import { NavEntry } from '@/foundation/shell/NavEntry';
import { registerBusyWork } from '@/foundation/stores/busyWork';
import { t } from '@/i18n';
import { ImportDialog } from './ImportDialog';
import { ResumeNotices, UnfinishedUploads } from './ResumeNotices';
import { uploadsWork, useFileTranscribeStore } from './store';
import { UploadEntries } from './UploadEntries';
import { watchWindowDrops } from './windowDrops';

registerBusyWork('file-uploads', uploadsWork(t));

/** Files dropped on the window open the import dialog with them. */
function WindowDropTarget() {
  useEffect(
    () =>
      watchWindowDrops((files) => {
        const s = useFileTranscribeStore.getState();
        s.setSettingState({ droppedFiles: [...s.droppedFiles, ...files] });
        s.changeOpen(true);
      }),
    [],
  );
  return null;
}

function ImportEntry({ collapsed }: { collapsed: boolean }) {
  const { t } = useTranslation();
  return (
    <NavEntry
      testId="nav-import"
      icon={<FileUp className="size-5" />}
      label={t('fileTranscribe.best_lazy_panda_bask')}
      current={false}
      collapsed={collapsed}
      onClick={() => useFileTranscribeStore.getState().changeOpen(true)}
    />
  );
}

function SideBarMount() {
  return (
    <>
      <WindowDropTarget />
      <UnfinishedUploads />
      <ImportDialog />
    </>
  );
}

function HistoryEntries(props: HistoryEntriesProps) {
  return (
    <>
      <ResumeNotices />
      <UploadEntries {...props} />
    </>
  );
}

export const shellExtension: ShellExtension = {
  NavEntries: ImportEntry,
  SideBarMount,
  HistoryEntries: HistoryEntries,
};
