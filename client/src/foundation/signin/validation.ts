import { z } from 'zod';

// Local part: letters, digits, _ ' + - and dots, not starting with a dot, ending in a letter, digit,
// _ + or -; domain labels ended by dots; a top-level label of two or more letters; never "..".
const EMAIL = /^(?!.*\.\.)(?!\.)[A-Za-z0-9_'+.-]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

// The 32 printable ASCII punctuation characters.
const ASCII_PUNCTUATION = /[!-/:-@[-`{-~]/;

export function isValidEmail(value: string): boolean {
  return EMAIL.test(value);
}

export function isValidName(value: string): boolean {
  return value.length >= 1 && !ASCII_PUNCTUATION.test(value);
}

export function isValidCode(value: string): boolean {
  return value.length >= 6;
}

export const emailSchema = z.object({
  email: z.string().refine(isValidEmail),
  consent: z.boolean(),
});

export const nameSchema = z.object({ name: z.string().refine(isValidName) });

/** Where a finished sign-in goes: the "redirect" query when it is a path of this app. */
export function redirectTarget(search: string): string {
  const redirect = new URLSearchParams(search).get('redirect');
  if (redirect && /^\/(?![/\\])/.test(redirect)) return redirect;
  return '/transcribe';
}

/** An account created less than a minute ago (or "in the future", clock skew) is new. */
export function isNewAccount(createTime: number | undefined, now = Date.now()): boolean {
  if (typeof createTime !== 'number' || !Number.isFinite(createTime)) return false;
  return now - createTime * 1000 < 60_000;
}
