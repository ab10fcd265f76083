// The console, for every part of the client. A raw HTTP error carries its request config, whose
// headers hold the user's token, and the web inspector shows every field of a logged object; so
// nothing reaches the console before `forLog` has turned errors into plain summaries, blanked
// credential fields and masked tokens inside texts.
import { isAxiosError } from 'axios';

const REDACTED = '[redacted]';
const CREDENTIAL_KEY = /token|authori[sz]ation|authcode|secret|password|credential|cookie|signature/i;
const MAX_DEPTH = 8;

// "Bearer abc", "token=abc" (queries, cookies) and "token":"abc" (JSON text) inside a text.
const TEXT_PATTERNS: [RegExp, string][] = [
  [/\bBearer\s+[^\s"',;]+/gi, `Bearer ${REDACTED}`],
  [/\b([\w-]*(?:token|authcode|secret|password|signature)[\w-]*)=[^&\s"',;]*/gi, `$1=${REDACTED}`],
  [
    /("[\w-]*(?:token|authori[sz]ation|authcode|secret|password|signature)[\w-]*"\s*:\s*)"(?:[^"\\]|\\.)*"/gi,
    `$1"${REDACTED}"`,
  ],
];

/** A text with bearer tokens and credential parameters masked. */
export function redactText(text: string): string {
  let out = text;
  for (const [pattern, replacement] of TEXT_PATTERNS) out = out.replace(pattern, replacement);
  return out;
}

/** Copy of a JSON-like value with credential fields blanked and texts masked. */
export function redactCredentials(value: unknown): unknown {
  return redact(value, 0, new WeakSet());
}

function redact(value: unknown, depth: number, seen: WeakSet<object>): unknown {
  if (typeof value === 'string') return redactText(value);
  if (!value || typeof value !== 'object') return value;
  if (seen.has(value)) return '[circular]';
  if (depth >= MAX_DEPTH) return '[…]';
  seen.add(value);
  if (value instanceof Error || isAxiosError(value)) return summariseError(value, depth, seen);
  if (typeof Event !== 'undefined' && value instanceof Event) return { event: value.type };
  if (Array.isArray(value)) return value.map((item) => redact(item, depth + 1, seen));
  if (value instanceof Date) return value;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    out[key] = CREDENTIAL_KEY.test(key) ? REDACTED : redact(item, depth + 1, seen);
  }
  return out;
}

// An HTTP error keeps what tells the fault apart (status, method, address, server reply), never
// its config or request object.
function summariseError(error: Error, depth: number, seen: WeakSet<object>): Record<string, unknown> {
  const summary: Record<string, unknown> = { name: error.name, message: redactText(String(error.message)) };
  if (isAxiosError(error)) {
    summary.code = error.code;
    summary.status = error.response?.status ?? error.status;
    summary.method = error.config?.method;
    summary.url = redactText(error.config?.url ?? '');
    if (error.response) summary.response = redact(error.response.data, depth + 1, seen);
    return summary;
  }
  if (error.stack) summary.stack = redactText(error.stack);
  if (error.cause !== undefined) summary.cause = redact(error.cause, depth + 1, seen);
  return summary;
}

/** What may be written to the console in place of `value`. */
export function forLog(value: unknown): unknown {
  return redactCredentials(value);
}

type Level = 'error' | 'warn' | 'info' | 'log';

function write(level: Level, message: string, details: unknown[]): void {
  // biome-ignore lint/suspicious/noConsole: the one place that writes to the console
  console[level](redactText(message), ...details.map(forLog));
}

/** Console entries with credentials taken out; use this instead of `console`. */
export const log = {
  error: (message: string, ...details: unknown[]) => write('error', message, details),
  warn: (message: string, ...details: unknown[]) => write('warn', message, details),
  info: (message: string, ...details: unknown[]) => write('info', message, details),
  log: (message: string, ...details: unknown[]) => write('log', message, details),
};
