// Export formats beyond plain text: subtitles (SRT, WebVTT) with one cue per sentence, and a
// Markdown document with the summary, the action items and the transcript.
import { joinSentences } from '@/foundation/text/sentenceText';
import { paragraphStamp } from './transcript';

export interface ExportSentence {
  sentence_id: number;
  text: string;
  begin_at: number;
  end_at: number;
  need_translate?: 0 | 1;
  speaker_origin_name?: unknown;
  speaker_name?: unknown;
  /** The languages of the sentence's task (the original's and the translation's). */
  from?: string;
  to?: string;
}

export interface ExportParagraph {
  originSentences: ExportSentence[];
  translateSentences: ExportSentence[];
}

export interface Cue {
  begin: number;
  end: number;
  lines: string[];
}

/** A line break inside a sentence would end a cue (or a paragraph) early. */
const oneLine = (s: string | undefined) => (s ?? '').replace(/\s*[\r\n]+\s*/g, ' ').trim();

/** The translation entry of an original sentence (its negated number). */
function translationOf(p: ExportParagraph, s: ExportSentence, i: number): string {
  const byId = p.translateSentences.find((t) => t.sentence_id === -s.sentence_id);
  return oneLine((byId ?? p.translateSentences[i])?.text);
}

/** One cue per sentence: its original line and, for a bilingual file, its translation below. */
export function subtitleCues(paragraphs: readonly ExportParagraph[], opts: { bilingual: boolean }): Cue[] {
  const cues: Cue[] = [];
  for (const p of paragraphs) {
    p.originSentences.forEach((s, i) => {
      const lines = [oneLine(s.text)];
      if (opts.bilingual) lines.push(translationOf(p, s, i));
      const kept = lines.filter(Boolean);
      if (kept.length === 0) return;
      const begin = Math.max(0, Math.round(Number(s.begin_at) || 0));
      const end = Math.max(begin, Math.round(Number(s.end_at) || 0));
      cues.push({ begin, end, lines: kept });
    });
  }
  return cues;
}

/** Milliseconds as "HH:MM:SS" + separator + "mmm"; hours keep counting past 99. */
export function subtitleTime(ms: number, separator: ',' | '.'): string {
  const total = Math.max(0, Math.round(ms));
  const h = Math.floor(total / 3_600_000);
  const m = Math.floor((total % 3_600_000) / 60_000);
  const s = Math.floor((total % 60_000) / 1000);
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(h)}:${pad(m)}:${pad(s)}${separator}${pad(total % 1000, 3)}`;
}

export function toSrt(paragraphs: readonly ExportParagraph[], opts: { bilingual: boolean }): string {
  return subtitleCues(paragraphs, opts)
    .map(
      (c, i) =>
        `${i + 1}\n${subtitleTime(c.begin, ',')} --> ${subtitleTime(c.end, ',')}\n${c.lines.join('\n')}\n`,
    )
    .join('\n');
}

// Cue text is markup in WebVTT: "<" opens a tag and "&" an entity.
const vttEscape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function toVtt(paragraphs: readonly ExportParagraph[], opts: { bilingual: boolean }): string {
  const cues = subtitleCues(paragraphs, opts).map(
    (c) =>
      `${subtitleTime(c.begin, '.')} --> ${subtitleTime(c.end, '.')}\n${c.lines.map(vttEscape).join('\n')}\n`,
  );
  return ['WEBVTT\n', ...cues].join('\n');
}

/** Text that reads as itself in Markdown (no emphasis, links, headings or lists by accident). */
export function escapeMarkdown(s: string): string {
  return oneLine(s)
    .replace(/[\\`*_[\]<>#|~]/g, '\\$&')
    .replace(/^(\d+)\. /, '$1\\. ')
    .replace(/^([-+]) /, '\\$1 ');
}

export interface MarkdownInput {
  title: string;
  /** Creation time and length, already formatted for the reader. */
  dateLine: string;
  summary?: string;
  actions?: readonly { task: string; done?: boolean }[];
  paragraphs: readonly ExportParagraph[];
  timestamp: boolean;
  /** Section headings in the UI language. */
  labels: { summary: string; actionItems: string; transcript: string };
}

function speakerName(s: ExportSentence | undefined): string {
  const name = s?.speaker_name || s?.speaker_origin_name;
  return typeof name === 'string' ? name : '';
}

export function toMarkdown(input: MarkdownInput): string {
  const out: string[] = [`# ${escapeMarkdown(input.title)}`, input.dateLine];
  const summary = input.summary?.trim();
  if (summary) out.push(`## ${input.labels.summary}`, summary);
  if (input.actions?.length) {
    out.push(
      `## ${input.labels.actionItems}`,
      input.actions.map((a) => `- [${a.done ? 'x' : ' '}] ${escapeMarkdown(a.task)}`).join('\n'),
    );
  }
  out.push(`## ${input.labels.transcript}`);
  for (const p of input.paragraphs) {
    const first = p.originSentences[0];
    const head = [
      speakerName(first) && `**${escapeMarkdown(speakerName(first))}**`,
      input.timestamp && first && paragraphStamp(first.begin_at),
    ].filter(Boolean);
    if (head.length) out.push(head.join(' · '));
    // Sentences run on as text: spaces between them only where the language uses them.
    const origin = p.originSentences.map((s) => oneLine(s.text)).filter(Boolean);
    if (origin.length) out.push(escapeMarkdown(joinSentences(origin, first?.from)));
    const translation = p.translateSentences.map((s) => oneLine(s.text)).filter(Boolean);
    if (translation.length && p.translateSentences[0]?.need_translate !== 0)
      out.push(`> ${escapeMarkdown(joinSentences(translation, p.translateSentences[0]?.to))}`);
  }
  return `${out.join('\n\n')}\n`;
}
