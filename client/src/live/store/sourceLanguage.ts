// Which source language a session starts with when the user has not picked one: the first
// preferred language the speech service can recognise live, learnt once the language list loads.

let chosenByUser = false;
let fallbackSource = 'zh';

/** The user picked a source language: it is never replaced by a default. */
export function markSourceChosen(): void {
  chosenByUser = true;
}

export function sourceChosenByUser(): boolean {
  return chosenByUser;
}

/** What `from` returns to after a session (the user's choice is kept). */
export function defaultSource(current: string): string {
  return chosenByUser ? current : fallbackSource;
}

export function setDefaultSource(code: string): void {
  fallbackSource = code;
}

/** Sign-out: the next user starts from the defaults again. */
export function forgetSourceChoice(): void {
  chosenByUser = false;
}

export interface LiveLanguage {
  code: string;
  live_speech?: boolean;
}

/**
 * The first of the user's preferred languages (exact tag, else its primary subtag) that the
 * service recognises live; else the first language it recognises live; else `fallback`.
 */
export function pickSourceLanguage(
  list: LiveLanguage[],
  preferred: readonly string[],
  fallback: string,
): string {
  const live = list.filter((l) => l?.live_speech === true && typeof l.code === 'string' && l.code);
  const primary = (tag: string) => tag.toLowerCase().split('-')[0];
  for (const tag of preferred) {
    const exact = live.find((l) => l.code.toLowerCase() === tag.toLowerCase());
    if (exact) return exact.code;
    const sameBase = live.find((l) => primary(l.code) === primary(tag));
    if (sameBase) return sameBase.code;
  }
  return live[0]?.code ?? fallback;
}
