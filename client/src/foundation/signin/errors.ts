import { AxiosError } from 'axios';
import { redactCredentials } from '../log';

/** An error as JSON text for analytics, without request bodies or headers (they hold sign-in codes). */
export function errorReason(error: unknown): string {
  if (error instanceof AxiosError) {
    return JSON.stringify({
      name: error.name,
      message: error.message,
      code: error.code,
      status: error.status,
    });
  }
  if (error instanceof Error) return JSON.stringify({ name: error.name, message: error.message });
  try {
    return JSON.stringify(redactCredentials(error)) ?? String(error);
  } catch {
    return String(error);
  }
}
