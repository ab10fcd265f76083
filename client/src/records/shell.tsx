// How the records area plugs into the side bar: first list load and the recent records group.
import type { ShellExtension } from '@/foundation/shell/extensions';
import { useRecordListStore } from './listStore';
import { RecentRecords } from './RecentRecords';

export const shellExtension: ShellExtension = {
  onSideBarShown: () => void useRecordListStore.getState().fetchInitialRecords(),
  RecentRecords,
};
