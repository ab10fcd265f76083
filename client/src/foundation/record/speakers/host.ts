// What a speaker badge needs from the view it sits in: the record key its requests carry, the
// paragraphs it names, and how that view catches up after a change (the record detail reads the
// record again; the live view changes its paragraphs by the shared rule).
import { createContext } from 'react';
import type { SpeakerInfo, SpeakerParagraph } from './rules';

export interface SpeakerNaming {
  paragraphIndex: number;
  /** "all" when the stored scope is 3 and the paragraph had a name. */
  bind_type: 'all' | 'current';
  /** The name the paragraph had ('' when none). */
  pre_speaker_id: string;
  /** The bind reply; none for an Untag. */
  speakerInfo?: SpeakerInfo;
  /** The detected speaker, when it is named for the first time. */
  speaker_origin_id?: string;
}

export interface SpeakerHost {
  recordKey: () => string;
  paragraphs: () => readonly SpeakerParagraph[];
  changed: (naming: SpeakerNaming) => void;
  deleted: (speakerId: string) => void;
}

/** Without a host the badge is shown but cannot be clicked (the highlights tab, previews). */
export const SpeakerHostContext = createContext<SpeakerHost | null>(null);

/** Key under which the suggestions of one record are cached. */
export const speakerListKey = (recordKey: string) => `/speaker-list/${recordKey}`;
