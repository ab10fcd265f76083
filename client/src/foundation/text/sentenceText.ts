// Joining sentence texts into running text. The speech service ends each finished sentence with
// its own punctuation and, for languages written with spaces, a trailing space, so sentences are
// normally concatenated as they come. Where a view or an export puts its own separator between
// sentences, it goes through here: a space only for languages that use spaces between sentences,
// and never a second one.

/** Languages written without spaces between words or sentences. */
const NO_SPACE_LANGUAGES = new Set(['zh', 'ja', 'th', 'yue', 'lo', 'km', 'my', 'bo']);

/** Whether sentences of `language` ("en", "zh-CN", "pt_BR") are separated by spaces. */
export function isSpaceDelimited(language: string | undefined): boolean {
  const base = (language ?? '').split(/[-_]/)[0].toLowerCase();
  return !NO_SPACE_LANGUAGES.has(base);
}

const ENDS_BLANK = /\s$/;
const STARTS_BLANK = /^\s/;

/** Appends one sentence to running text, adding the separator the language needs. */
export function appendSentence(text: string, sentence: string, language: string | undefined): string {
  if (!sentence) return text;
  if (!text || !isSpaceDelimited(language) || ENDS_BLANK.test(text) || STARTS_BLANK.test(sentence)) {
    return text + sentence;
  }
  return `${text} ${sentence}`;
}

/** The sentences as one text (trailing blanks trimmed), separated as the language needs. */
export function joinSentences(sentences: readonly string[], language: string | undefined): string {
  let text = '';
  for (const s of sentences) text = appendSentence(text, s, language);
  return text.trimEnd();
}
