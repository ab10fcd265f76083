// How the records area plugs into the side bar: first list load, the recent records group and the
// record dialogs.
import { registerLazyDialog } from '@/foundation/dialogs';
import { useRecordListStore } from '@/foundation/record/listStore';
import type { ShellExtension } from '@/foundation/shell/extensions';
import { RecentRecords } from './RecentRecords';
import { useSummaryTaskStore } from './summaryTaskStore';

registerLazyDialog('CopyRecord', () => import('./share/CopyRecordDialog'));
registerLazyDialog('Export', () => import('./share/ExportDialog'));
registerLazyDialog('DeleteRecord', () => import('./share/DeleteRecordDialog'));

export const shellExtension: ShellExtension = {
  onSideBarShown: () => void useRecordListStore.getState().fetchInitialRecords(),
  RecentRecords,
  startSummary: (req) => useSummaryTaskStore.getState().startSummaryTask(req),
};
