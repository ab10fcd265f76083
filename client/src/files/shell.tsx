// How file transcription plugs into the shell: the "Import files" entry, its dialog, files
// dropped anywhere on the window, and the upload entries of the history panel.
import { FileUp } from 'lucide-react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { ShellExtension } from '@/foundation/shell/extensions';
import { NavEntry } from '@/foundation/shell/NavEntry';
import { ImportDialog } from './ImportDialog';
import { useFileTranscribeStore } from './store';
import { UploadEntries } from './UploadEntries';

const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');

/** Files dropped on the window open the import dialog with them. */
function WindowDropTarget() {
  useEffect(() => {
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      // Without this the web view would navigate to the dropped file.
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    };
    const drop = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      const files = [...(e.dataTransfer?.files ?? [])];
      if (!files.length) return;
      const s = useFileTranscribeStore.getState();
      s.setSettingState({ droppedFiles: [...s.droppedFiles, ...files] });
      s.changeOpen(true);
    };
    window.addEventListener('dragover', over);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('drop', drop);
    };
  }, []);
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
      <ImportDialog />
    </>
  );
}

export const shellExtension: ShellExtension = {
  NavEntries: ImportEntry,
  SideBarMount,
  HistoryEntries: UploadEntries,
};
