// The transcript as plain text (copy, "Text content", TXT) and the name a saved file gets.
import dayjs from 'dayjs';
import { toMillis } from '@/foundation/record/format';
import { isSpaceDelimited } from '@/foundation/text/sentenceText';

export interface TranscriptSentence {
  text: string;
  begin_at: number;
  /** The languages of the sentence's task (the original's and the translation's). */
  from?: string;
  to?: string;
}

export interface TranscriptParagraph {
  originSentences: TranscriptSentence[];
  translateSentences: TranscriptSentence[];
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A paragraph's start as "mm:ss"; minutes are not carried into hours (125:03). */
export function paragraphStamp(beginAtMs: number): string {
  const s = Math.max(0, Math.floor((Number(beginAtMs) || 0) / 1000));
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

/**
 * Per paragraph: the stamp line when asked, every original sentence followed by a space, a line
 * feed, every translation followed by a space, two line feeds. A sentence that already ends with
 * its own space (as the speech service writes them) gets no second one, and languages written
 * without spaces (Chinese, Japanese, Thai) get none.
 */
const withSpace = (text: string, language: string | undefined) =>
  !isSpaceDelimited(language) || /\s$/.test(text) ? text : `${text} `;

export function transcriptText(
  paragraphs: readonly TranscriptParagraph[],
  opts: { timestamp: boolean; from?: string; to?: string },
): string {
  let out = '';
  for (const p of paragraphs) {
    if (opts.timestamp) out += `${paragraphStamp(p.originSentences[0]?.begin_at ?? 0)}\n`;
    for (const s of p.originSentences) out += withSpace(s.text, s.from ?? opts.from);
    out += '\n';
    for (const s of p.translateSentences) out += withSpace(s.text ?? '', s.to ?? opts.to);
    out += '\n\n';
  }
  return out;
}

/** The name the dialogs show: the title as stored, else the creation time. */
export function recordFileName(record: { title?: string; create_time: number | string }): string {
  if (record.title) return record.title;
  return dayjs(toMillis(record.create_time)).format('YYYY-MM-DD HH:mm');
}

// Separators and the characters Windows refuses in names, and every control character.
// biome-ignore lint/suspicious/noControlCharactersInRegex: control characters are what it removes
const UNSAFE = /[/\\:*?"<>|\u0000-\u001f\u007f-\u009f]/g;
// Bytes left for the name itself: file systems cap a name at 255 bytes, and " (99)" plus an
// extension must still fit.
export const MAX_NAME_BYTES = 200;

/**
 * A title made safe as one file name: no separators, control or reserved characters (each becomes
 * "_"), no leading dots or spaces, no trailing dots or spaces, at most MAX_NAME_BYTES of UTF-8
 * without cutting a character. Empty when nothing usable is left.
 */
export function safeFileName(name: string): string {
  let s = name.replace(UNSAFE, '_').replace(/^[\s.]+/, '');
  const encoder = new TextEncoder();
  if (encoder.encode(s).length > MAX_NAME_BYTES) {
    let bytes = 0;
    let cut = '';
    for (const ch of s) {
      bytes += encoder.encode(ch).length;
      if (bytes > MAX_NAME_BYTES) break;
      cut += ch;
    }
    s = cut;
  }
  return s.replace(/[\s.]+$/, '');
}

/** The download's name: the safe file name (else "transcription") and the extension. */
export function downloadFileName(name: string, extension: string): string {
  return `${safeFileName(name) || 'transcription'}${extension}`;
}
