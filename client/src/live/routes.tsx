// Screens of the live session, loaded on demand by the router.
export { LiveRecordView } from './LiveRecordView';
export { TranscribePage } from './TranscribePage';
