// Screens of the records area, loaded on demand by the router.

export { CollectionPage } from './CollectionPage';
export { HistoryPanelLayout } from './HistoryPanel';
export { RecordDetailView } from './RecordDetailView';
export { RecordLoadingView } from './RecordLoadingView';
