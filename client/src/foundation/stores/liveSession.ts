// What the screens outside the live area know of the running live session. The live area keeps
// it current; the others only read it.
import { create } from 'zustand';

export interface LiveSessionView {
  /** Recording or paused: a session the user can still add to. */
  live: boolean;
  recording: boolean;
  /** A recorder is running, so the live controls are shown above the record screens. */
  capturing: boolean;
  /** The session's transcript so far. */
  liveText: () => string;
}

export const useLiveSessionView = create<LiveSessionView>()(() => ({
  live: false,
  recording: false,
  capturing: false,
  liveText: () => '',
}));
