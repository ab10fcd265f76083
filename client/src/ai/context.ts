// What a chat question sends: the question alone, or the question inside the context layout
// that carries the transcript.

/** The question wrapped with the transcript it is asked about. */
export function contextTemplate(question: string, transcript: string): string {
  return [
    '',
    '## User Question',
    question,
    '',
    '## Context Information',
    "The following is transcribed audio content that may be relevant to the user's question:",
    '',
    '---',
    transcript,
    '---',
    '',
    '## Instructions',
    "Please answer the user's question above.",
    '- If the question is related to the transcribed content, use it as context to provide a comprehensive answer.',
    '- If the question is unrelated to the transcribed content, ignore the transcription and answer the question directly.',
  ].join('\n');
}

/**
 * The content of a new question: with the context when the model has not seen the transcript
 * yet (no question of this conversation reached it), while a live session is running (its text
 * grows), or when asked to (suggested questions); the bare question otherwise.
 */
export function questionContent(
  question: string,
  opts: { transcript: string; contextSent: boolean; liveText: string; forceContext?: boolean },
): string {
  const withContext = opts.forceContext || !opts.contextSent || opts.liveText !== '';
  return withContext ? contextTemplate(question, opts.transcript) : question;
}
