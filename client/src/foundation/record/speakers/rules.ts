// Which sentences a speaker action names, and how a transcript held in the page changes with it.
// The stand-in service applies the same rule to the stored sentences:
// - Naming a detected speaker whose paragraph has no name yet names every sentence of that
//   detected speaker that has no name yet; names given earlier stay.
// - Naming a named paragraph with scope 3 renames the paragraph's sentences and every sentence of
//   the record that carries one of their previous names; with scope 2 only the paragraph's.
// - Untag removes the name from the paragraph's sentences only (the request carries no scope).
// - Deleting a named speaker removes it from every sentence.

export interface SpeakerFields {
  speaker_origin_id?: unknown;
  speaker_origin_name?: unknown;
  speaker_origin_abbr?: unknown;
  speaker_origin_color?: unknown;
  speaker_id?: unknown;
  speaker_name?: unknown;
  speaker_abbr?: unknown;
  speaker_color?: unknown;
}

export interface SpeakerSentence extends SpeakerFields {
  sentence_id: number;
  task_id: string | number;
}

export interface SpeakerParagraph<S extends SpeakerSentence = SpeakerSentence> {
  originSentences: S[];
}

/** The bind reply: the named speaker the sentences now carry. */
export interface SpeakerInfo {
  speaker_id: string;
  speaker_name: string;
  speaker_abbr: string;
  speaker_color: string;
}

export enum BindType {
  CURRENT_SESSION_UNKNOWN = 1,
  CURRENT_SENTENCE = 2,
  CURRENT_SESSION_ALL = 3,
}

export type BindScope = '2' | '3';

const present = (v: unknown) => v !== undefined && v !== null && v !== '';
const text = (v: unknown) => (present(v) ? String(v) : '');

/** The named speaker's id of a sentence, '' when it has none. */
export const namedId = (s: SpeakerFields | undefined) => text(s?.speaker_id);

export interface Badge {
  originId: string;
  originName: string;
  originAbbr: string;
  originColor: string;
  id: string;
  name: string;
  abbr: string;
  color: string;
}

/** The badge of a paragraph's first original sentence; none without a detected speaker. */
export function badgeOf(s: SpeakerFields | undefined): Badge | null {
  if (!s || !present(s.speaker_origin_id)) return null;
  return {
    originId: text(s.speaker_origin_id),
    originName: text(s.speaker_origin_name),
    originAbbr: text(s.speaker_origin_abbr),
    originColor: text(s.speaker_origin_color) || '#06f',
    id: namedId(s),
    name: text(s.speaker_name),
    abbr: text(s.speaker_abbr),
    color: text(s.speaker_color),
  };
}

/** The sentences a naming of paragraph `index` sends. */
export function bindTargets<S extends SpeakerSentence>(
  paragraphs: readonly SpeakerParagraph<S>[],
  index: number,
): S[] {
  const p = paragraphs[index];
  if (!p) return [];
  const first = p.originSentences[0];
  if (namedId(first)) return p.originSentences;
  const origin = text(first?.speaker_origin_id);
  return paragraphs.flatMap((q) =>
    q.originSentences.filter((s) => text(s.speaker_origin_id) === origin && !namedId(s)),
  );
}

/** Whether the paragraph has a named speaker (read from the paragraph itself, not the suggestions). */
export const isBound = (p: SpeakerParagraph | undefined) => Boolean(namedId(p?.originSentences[0]));

/** The scope a naming sends: the stored one once the paragraph is named, else "this paragraph". */
export function bindTypeFor(p: SpeakerParagraph | undefined, scope: BindScope): BindType {
  return isBound(p) && scope === '3' ? BindType.CURRENT_SESSION_ALL : BindType.CURRENT_SENTENCE;
}

/**
 * The request form of a sentence list: numbers and their task ids, both joined by ",". Numbers
 * repeat across the tasks of one record, so the task ids say which sentence is meant.
 */
export function sentenceParams(sentences: readonly SpeakerSentence[]): {
  sentence_id: string;
  task_id: string;
} {
  return {
    sentence_id: sentences.map((s) => s.sentence_id).join(','),
    task_id: sentences.map((s) => String(s.task_id)).join(','),
  };
}

function withoutName<S extends SpeakerFields>(s: S): S {
  const { speaker_id: _i, speaker_name: _n, speaker_abbr: _a, speaker_color: _c, ...rest } = s;
  return rest as S;
}

function mapSentences<S extends SpeakerSentence, P extends SpeakerParagraph<S>>(
  paragraphs: readonly P[],
  fn: (s: S, paragraphIndex: number) => S,
): P[] {
  return paragraphs.map((p, i) => {
    let changed = false;
    const originSentences = p.originSentences.map((s) => {
      const next = fn(s, i);
      if (next !== s) changed = true;
      return next;
    });
    return changed ? { ...p, originSentences } : p;
  });
}

export interface SpeakerChange {
  paragraphIndex: number;
  /** "all" renames every sentence with the paragraph's previous name too. */
  bind_type: 'all' | 'current';
  pre_speaker_id?: unknown;
  /** The new name; none removes the name (Untag). */
  speakerInfo?: SpeakerFields;
  /** Given when a detected speaker is named for the first time. */
  speaker_origin_id?: unknown;
}

/** The transcript after a naming or an Untag, by the rule above. */
export function applySpeakerChange<S extends SpeakerSentence, P extends SpeakerParagraph<S>>(
  paragraphs: readonly P[],
  change: SpeakerChange,
): P[] {
  const { paragraphIndex, speakerInfo } = change;
  const target = paragraphs[paragraphIndex];
  if (!target) return paragraphs.slice();
  if (!speakerInfo) {
    const pre = text(change.pre_speaker_id);
    return mapSentences<S, P>(paragraphs, (s, i) =>
      i === paragraphIndex && namedId(s) && (!pre || namedId(s) === pre) ? withoutName(s) : s,
    );
  }
  if (present(change.speaker_origin_id)) {
    const origin = text(change.speaker_origin_id);
    return mapSentences<S, P>(paragraphs, (s) =>
      text(s.speaker_origin_id) === origin && !namedId(s) ? { ...s, ...speakerInfo } : s,
    );
  }
  const previous = new Set(target.originSentences.map(namedId).filter(Boolean));
  if (present(change.pre_speaker_id)) previous.add(text(change.pre_speaker_id));
  return mapSentences<S, P>(paragraphs, (s, i) =>
    i === paragraphIndex || (change.bind_type === 'all' && previous.has(namedId(s)))
      ? { ...s, ...speakerInfo }
      : s,
  );
}

/** The transcript after a named speaker was deleted from the account. */
export function removeSpeaker<S extends SpeakerSentence, P extends SpeakerParagraph<S>>(
  paragraphs: readonly P[],
  speakerId: unknown,
): P[] {
  const id = text(speakerId);
  return mapSentences<S, P>(paragraphs, (s) => (id && namedId(s) === id ? withoutName(s) : s));
}
