// Display formats shared by the record screens.
import dayjs from 'dayjs';
import utc from 'dayjs/plugin/utc';

dayjs.extend(utc);

const LEADING_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})\s(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** A title that is a UTC date-time ("YYYY-MM-DD HH:mm[:ss]") is shown in local time. */
export function formatTitleIfDateTime(title: string | null | undefined): string {
  if (!title) return title ?? '';
  const m = LEADING_DATE_TIME.exec(title);
  if (!m) return title;
  const [, y, mo, d, h, mi, s] = m;
  const date = new Date(Date.UTC(+y, +mo - 1, +d, +h, +mi, s ? +s : 0));
  // Reject values that roll over (2025-02-30 13:61 is not a date-time).
  if (
    date.getUTCFullYear() !== +y ||
    date.getUTCMonth() !== +mo - 1 ||
    date.getUTCDate() !== +d ||
    date.getUTCHours() !== +h ||
    date.getUTCMinutes() !== +mi ||
    (s !== undefined && date.getUTCSeconds() !== +s)
  ) {
    return title;
  }
  return dayjs(date).format('YYYY-MM-DD HH:mm');
}

/** Milliseconds of a record instant (numbers are taken as milliseconds, text is parsed). */
export function toMillis(v: number | string | undefined | null): number {
  if (v == null || v === '') return 0;
  if (typeof v === 'number') return v;
  const n = Number(v);
  if (Number.isFinite(n)) return n;
  const p = dayjs(v).valueOf();
  return Number.isFinite(p) ? p : 0;
}

export const formatDateTime = (v: number | string | undefined) =>
  dayjs(toMillis(v)).format('YYYY-MM-DD HH:mm');

/** Seconds as "HH:mm:ss". */
export function formatDuration(seconds: number | undefined | null): string {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return [h, m, s].map((x) => String(x).padStart(2, '0')).join(':');
}
