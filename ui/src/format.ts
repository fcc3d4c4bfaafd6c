// Texts and date arithmetic that the cards and the dialog show. Pure functions of their
// inputs (and of the computer's time zone), so they are tested without a page.
import type { CheckStatus, Schedule } from './types';

export const STATUS_LABELS: Record<CheckStatus, string> = {
  ok: 'Всё в порядке',
  warning: 'Стоит проверить',
  error: 'Проблема',
  pending: 'Ещё не проверялся',
};

/** In the order the add dialog offers them. */
export const SCHEDULES: readonly Schedule[] = ['daily', 'weekly', 'monthly'];

export const SCHEDULE_LABELS: Record<Schedule, string> = {
  daily: 'Каждый день',
  weekly: 'Каждую неделю',
  monthly: 'Раз в месяц',
};

/** A monthly period is 30 days, not a calendar month: the native scheduler counts the same way. */
export const SCHEDULE_DAYS: Record<Schedule, number> = {
  daily: 1,
  weekly: 7,
  monthly: 30,
};

/**
 * How old a backup's newest file may get before a check calls the backup stale: the native
 * side's limit (kStaleAfter in src/core/check_verdict.h), 2, 14 and 60 days.
 */
export const STALE_AFTER_TEXT: Record<Schedule, string> = {
  daily: 'двух дней',
  weekly: 'двух недель',
  monthly: '60 дней',
};

/** What the period means for the backup itself, said under the period's field. */
export function staleHint(schedule: Schedule): string {
  return `Бэкап считается устаревшим, если самый свежий файл старше ${STALE_AFTER_TEXT[normalizeSchedule(schedule)]}`;
}

/** The native side reads unknown status words as pending; the page does the same. */
export function normalizeStatus(status: string): CheckStatus {
  return Object.hasOwn(STATUS_LABELS, status) ? (status as CheckStatus) : 'pending';
}

/** The native side reads unknown schedule words as daily; the page does the same. */
export function normalizeSchedule(schedule: string): Schedule {
  return Object.hasOwn(SCHEDULE_LABELS, schedule) ? (schedule as Schedule) : 'daily';
}

export const NO_TIME = '—';

/**
 * The native scheduler's pause between its passes over the backups (`kPassPause` in
 * src/core/scheduler.h): a backup never checked is due, and the next pass checks it.
 */
export const SCHEDULER_PASS_MINUTES = 15;
export const FIRST_CHECK_SOON = `в ближайшие ${SCHEDULER_PASS_MINUTES} ${plural(SCHEDULER_PASS_MINUTES, 'минуту', 'минуты', 'минут')}`;

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/**
 * Reads an RFC 3339 instant into epoch milliseconds, or null when the text is not one.
 * Parsed by hand because the native clock writes up to 9 fraction digits, which
 * `Date.parse` is not required to accept; digits below a millisecond are dropped.
 */
export function parseTimestamp(text: string): number | null {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac = '', , sign, oh, om] = m;
  const ms = Number((frac + '000').slice(0, 3));
  const utc = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), ms);
  const offsetMinutes = sign ? (sign === '-' ? -1 : 1) * (Number(oh) * 60 + Number(om)) : 0;
  const value = utc - offsetMinutes * 60_000;
  return Number.isNaN(value) ? null : value;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "dd.mm.yyyy" in local time, the ru-RU short form. */
export function formatLocalDate(date: Date): string {
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${String(date.getFullYear()).padStart(4, '0')}`;
}

/** "dd.mm.yyyy, hh:mm" in local time, the ru-RU short form. */
export function formatLocal(date: Date): string {
  return `${formatLocalDate(date)}, ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** A stored time for display; absent or empty shows a dash, an unreadable one shows as it came. */
export function formatDateTime(text: string | null | undefined): string {
  if (!text) return NO_TIME;
  const ms = parseTimestamp(text);
  return ms === null ? text : formatLocal(new Date(ms));
}

/**
 * When the next scheduled check is due: the last check plus the period in local calendar
 * days, so that the clock time stays put across a daylight-saving change.
 */
export function nextCheckDate(lastCheckAt: string, schedule: Schedule): Date | null {
  const ms = parseTimestamp(lastCheckAt);
  if (ms === null) return null;
  const date = new Date(ms);
  date.setDate(date.getDate() + SCHEDULE_DAYS[normalizeSchedule(schedule)]);
  return date;
}

export function formatNextCheck(lastCheckAt: string | null, schedule: Schedule): string {
  if (!lastCheckAt) return FIRST_CHECK_SOON;
  const next = nextCheckDate(lastCheckAt, schedule);
  return next ? formatLocal(next) : NO_TIME;
}

/**
 * The name offered for a picked folder: its last path segment, with either separator
 * and any trailing ones allowed. A drive root ("D:\") gives "D:"; a path with no
 * segment at all (such as "/") is taken whole.
 */
export function nameFromPath(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : path;
}

/** Between digit groups, as ru-RU writes them, and before a unit: a figure never wraps apart. */
const NO_BREAK_SPACE = '\u00a0';

/**
 * A whole count with its digits in groups of three from four digits up: "950",
 * "1 234", "12 345". Written out here rather than by `Intl`, so that the page and its
 * tests do not depend on the locale data of the browser they run in.
 */
export function formatCount(count: number): string {
  const digits = String(Math.round(Math.max(0, count)));
  return digits.replace(/\B(?=(\d{3})+$)/g, NO_BREAK_SPACE);
}

/** A count of files as a sentence's subject says it: "1 файл", "3 файла", "11 файлов". */
export function filesCount(count: number): string {
  return `${formatCount(count)} ${plural(count, 'файл', 'файла', 'файлов')}`;
}

/** "файлов" in "из N файлов": "из 1 файла", "из 21 файла", but "из 11 файлов". */
export function filesOf(count: number): string {
  return count % 10 === 1 && count % 100 !== 11 ? 'файла' : 'файлов';
}

/**
 * The form of a noun after a count: `one` after 1, 21, 101…, `few` after 2–4, 22–24…, `many`
 * after the rest and after 11–14 ("1 бэкап", "3 бэкапа", "11 бэкапов").
 */
export function plural(count: number, one: string, few: string, many: string): string {
  const tens = count % 100;
  const ones = count % 10;
  return tens >= 11 && tens <= 14 ? many : ones === 1 ? one : ones >= 2 && ones <= 4 ? few : many;
}

const SIZE_UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'] as const;

/**
 * A size in the largest unit (steps of 1024) that keeps it at 1 or more: whole bytes under
 * 1 КБ; otherwise one decimal, after a comma, below 10 ("1,0 МБ", "9,5 ГБ") and none from
 * 10 up ("12 ГБ", "1 000 МБ"), rounded half up. A figure that rounds up to the next unit
 * is written in it ("1,0 ГБ", not "1 024 МБ"); past the terabytes the count keeps growing.
 * The unit follows after a no-break space.
 */
export function formatBytes(bytes: number): string {
  let value = Math.max(0, Math.round(bytes));
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && value >= 1024) {
    value /= 1024;
    unit += 1;
  }
  const withUnit = (figure: string, at: number) => `${figure}${NO_BREAK_SPACE}${SIZE_UNITS[at]}`;
  if (unit === 0) return withUnit(formatCount(value), 0);
  const tenths = Math.round(value * 10);
  if (tenths < 100) return withUnit(`${Math.floor(tenths / 10)},${tenths % 10}`, unit);
  const whole = Math.round(value);
  if (whole >= 1024 && unit < SIZE_UNITS.length - 1) return withUnit('1,0', unit + 1);
  return withUnit(formatCount(whole), unit);
}

/**
 * A path cut before its last name, separator included: "D:\\Backups" and "\\Documents". A
 * path of one name, or one that ends with its separator, keeps the separator's side whole.
 */
export function pathParts(path: string): [string, string] {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut <= 0 ? [path, ''] : [path.slice(0, cut), path.slice(cut)];
}
