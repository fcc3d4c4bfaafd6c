import { describe, expect, it } from 'vitest';
import {
  SCHEDULES,
  SCHEDULE_LABELS,
  STATUS_LABELS,
  formatBytes,
  formatCount,
  filesCount,
  filesOf,
  formatDateTime,
  formatLocalDate,
  formatNextCheck,
  nameFromPath,
  normalizeSchedule,
  normalizeStatus,
  parseTimestamp,
  pathParts,
  plural,
  SCHEDULER_PASS_MINUTES,
  STALE_AFTER_TEXT,
  staleHint,
} from '../../src/format';
import { readFileSync } from 'node:fs';
import type { Schedule } from '../../src/types';

describe('time zone of the run', () => {
  it('is one with a daylight-saving change, or the cases below prove nothing', () => {
    const winter = new Date(Date.UTC(2026, 2, 25, 12)).getTimezoneOffset();
    const summer = new Date(Date.UTC(2026, 3, 1, 12)).getTimezoneOffset();
    expect([winter, summer]).toEqual([-60, -120]);
  });
});

describe('parseTimestamp', () => {
  const whole = Date.UTC(2024, 10, 5, 8, 30, 0);
  it.each([
    ['2024-11-05T08:30:00+00:00', whole],
    ['2024-11-05T08:30:00.250+00:00', whole + 250],
    ['2024-11-05T08:30:00.250125+00:00', whole + 250],
    ['2024-11-05T08:30:00.250125300+00:00', whole + 250],
    ['2024-11-05T08:30:00.999999999+00:00', whole + 999],
    ['2024-11-05T08:30:00Z', whole],
    ['2024-11-05T11:30:00+03:00', whole],
    ['2024-11-05T03:00:00-05:30', whole],
  ])('%s', (text, expected) => {
    expect(parseTimestamp(text)).toBe(expected);
  });

  it.each(['', 'вчера', '2024-11-05', '2024-11-05T08:30+00:00', '2024-11-05T08:30:00.+00:00', '2024-13-45T08:30:00'])(
    'rejects %j',
    (text) => {
      expect(parseTimestamp(text)).toBeNull();
    },
  );
});

describe('formatDateTime', () => {
  it.each<[string | null | undefined, string]>([
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    // 09:05 local on 3 March 2026 (CET, UTC+1).
    ['2026-03-03T08:05:00+00:00', '03.03.2026, 09:05'],
    // Nanosecond stamps from the native clock; the sub-minute part never rounds the minute up.
    ['2026-03-03T08:05:59.999999900+00:00', '03.03.2026, 09:05'],
    // Summer time: UTC+2, and the local date is already the next day.
    ['2026-07-31T22:30:00.250+00:00', '01.08.2026, 00:30'],
    // Midnight and single-digit day and month are zero-padded.
    ['2026-01-08T23:00:00+00:00', '09.01.2026, 00:00'],
    // Not a time at all: shown as it came rather than as a made-up date.
    ['garbage', 'garbage'],
  ])('%j → %s', (text, expected) => {
    expect(formatDateTime(text)).toBe(expected);
  });
});

describe('formatLocalDate', () => {
  it.each<[string, string]>([
    ['2026-03-14T08:30:00.123456789+00:00', '14.03.2026'],
    // Summer time: UTC+2, and the local date is already the next day.
    ['2026-07-31T22:30:00+00:00', '01.08.2026'],
    // Winter time: 23:00 UTC is midnight of the next day, and the year turns with it.
    ['2025-12-31T23:00:00+00:00', '01.01.2026'],
    ['2026-01-08T22:59:59+00:00', '08.01.2026'],
  ])('%s → %s', (text, expected) => {
    expect(formatLocalDate(new Date(parseTimestamp(text)!))).toBe(expected);
  });
});

/** A figure of the native side, read from its source: the page says the same figures. */
function nativeFigure(file: string, name: string): string {
  const source = readFileSync(new URL(`../../../src/core/${file}`, import.meta.url), 'utf8');
  const found = new RegExp(`${name}[^=;{]*[={]\\s*([^;}]*)`).exec(source);
  if (!found) throw new Error(`${name} not found in ${file}`);
  return found[1].replace(/[{}']/g, '').trim();
}

describe('formatNextCheck', () => {
  it('says the first check comes with the scheduler\u2019s next pass for a backup never checked', () => {
    expect(formatNextCheck(null, 'weekly')).toBe('в ближайшие 15 минут');
    expect(formatNextCheck('', 'daily')).toBe('в ближайшие 15 минут');
    // The native scheduler's pause between passes, which a never checked backup waits at most.
    expect(Number(nativeFigure('scheduler.h', 'kPassPause'))).toBe(SCHEDULER_PASS_MINUTES * 60);
  });

  it.each<[string, string, Schedule, string]>([
    // 23:30 CET on 25 March; clocks go forward on 29 March, the clock time stays 23:30.
    ['weekly across spring DST', '2026-03-25T22:30:00+00:00', 'weekly', '01.04.2026, 23:30'],
    // 12:00 CEST on 24 October; clocks go back on 25 October.
    ['daily across autumn DST', '2026-10-24T10:00:00+00:00', 'daily', '25.10.2026, 12:00'],
    ['weekly across autumn DST', '2026-10-20T10:00:00.123456789+00:00', 'weekly', '27.10.2026, 12:00'],
    // Thirty days, not a calendar month.
    ['monthly from 31 January', '2026-01-31T09:00:00+00:00', 'monthly', '02.03.2026, 10:00'],
    ['monthly from 31 January, leap year', '2024-01-31T09:00:00+00:00', 'monthly', '01.03.2024, 10:00'],
    // Across the year end and an already-past result are shown the same way.
    ['daily across the year end', '2019-12-31T12:00:00+00:00', 'daily', '01.01.2020, 13:00'],
  ])('%s', (_case, last, schedule, expected) => {
    expect(formatNextCheck(last, schedule)).toBe(expected);
  });

  it('treats an unknown schedule word as daily, as the native side does', () => {
    expect(formatNextCheck('2026-03-03T08:05:00+00:00', 'hourly' as Schedule)).toBe('04.03.2026, 09:05');
  });
});

describe('nameFromPath', () => {
  it.each([
    ['D:\\Backups\\Documents', 'Documents'],
    ['D:\\Backups\\Documents\\', 'Documents'],
    ['D:\\Backups\\Documents\\\\', 'Documents'],
    ['D:\\', 'D:'],
    ['D:', 'D:'],
    ['\\\\nas\\share\\Фото 2024', 'Фото 2024'],
    ['C:/Users/anna/Backups', 'Backups'],
    ['/home/anna/Резервные копии', 'Резервные копии'],
    ['/mnt/backup/', 'backup'],
    ['/mnt\\mixed/separators\\last', 'last'],
    ['/', '/'],
    ['\\', '\\'],
    ['plain', 'plain'],
  ])('%j → %j', (path, expected) => {
    expect(nameFromPath(path)).toBe(expected);
  });
});

describe('labels', () => {
  it('names every status, and reads unknown words as not checked yet', () => {
    expect(STATUS_LABELS).toEqual({
      ok: 'Всё в порядке',
      warning: 'Стоит проверить',
      error: 'Проблема',
      pending: 'Ещё не проверялся',
    });
    expect(['ok', 'warning', 'error', 'pending', 'OK', '', 'toString'].map(normalizeStatus)).toEqual([
      'ok',
      'warning',
      'error',
      'pending',
      'pending',
      'pending',
      'pending',
    ]);
  });

  it('names every schedule in the order the dialog offers them', () => {
    expect(SCHEDULES.map((s) => [s, SCHEDULE_LABELS[s]])).toEqual([
      ['daily', 'Каждый день'],
      ['weekly', 'Каждую неделю'],
      ['monthly', 'Раз в месяц'],
    ]);
    expect(['weekly', 'monthly', 'Weekly', 'constructor'].map(normalizeSchedule)).toEqual([
      'weekly',
      'monthly',
      'daily',
      'daily',
    ]);
  });
});

// Digit groups, and a figure and its unit, are held apart by a no-break space.
const ru = (text: string) => text.replace(/ /g, '\u00a0');

describe('formatCount', () => {
  it.each<[number, string]>([
    [0, '0'],
    [7, '7'],
    [999, '999'],
    [1000, '1 000'],
    [1234, '1 234'],
    [12_345, '12 345'],
    [123_456, '123 456'],
    [1_234_567, '1 234 567'],
    [10_000_000_000, '10 000 000 000'],
  ])('%i → %s', (count, expected) => {
    expect(formatCount(count)).toBe(ru(expected));
  });
});

describe('filesOf', () => {
  it.each<[number, string]>([
    [0, 'файлов'],
    [1, 'файла'],
    [2, 'файлов'],
    [5, 'файлов'],
    [11, 'файлов'],
    [21, 'файла'],
    [101, 'файла'],
    [111, 'файлов'],
    [1011, 'файлов'],
    [100_001, 'файла'],
  ])('из %i %s', (count, expected) => {
    expect(filesOf(count)).toBe(expected);
  });
});

describe('filesCount', () => {
  it.each<[number, string]>([
    [0, '0 файлов'],
    [1, '1 файл'],
    [2, '2 файла'],
    [4, '4 файла'],
    [5, '5 файлов'],
    [11, '11 файлов'],
    [12, '12 файлов'],
    [14, '14 файлов'],
    [21, '21 файл'],
    [22, '22 файла'],
    [111, '111 файлов'],
    [1_001, '1\u00a0001 файл'],
  ])('%i', (count, expected) => {
    expect(filesCount(count)).toBe(expected);
  });
});

describe('formatBytes', () => {
  const KB = 1024;
  const MB = KB * 1024;
  const GB = MB * 1024;
  const TB = GB * 1024;
  it.each<[string, number, string]>([
    ['nothing', 0, '0 Б'],
    ['whole bytes', 512, '512 Б'],
    ['the last byte count, grouped', 1023, '1 023 Б'],
    ['one unit up keeps its decimal', KB, '1,0 КБ'],
    ['a decimal comma', 1.25 * GB, '1,3 ГБ'],
    ['rounded half up', 1.05 * MB, '1,1 МБ'],
    ['just under ten', 9.94 * MB, '9,9 МБ'],
    ['rounding up to ten drops the decimal', 9.96 * MB, '10 МБ'],
    ['whole from ten up', 12.4 * GB, '12 ГБ'],
    ['whole, grouped', 1000 * MB, '1 000 МБ'],
    ['rounding up to 1024 moves to the next unit', 1023.6 * MB, '1,0 ГБ'],
    ['terabytes', 3.4 * TB, '3,4 ТБ'],
    ['past the largest unit the count grows', 2048 * TB, '2 048 ТБ'],
  ])('%s: %d → %s', (_case, bytes, expected) => {
    expect(formatBytes(bytes)).toBe(ru(expected));
  });
});

describe('a path cut before its last name', () => {
  it.each<[string, [string, string]]>([
    ['D:\\Backups\\Documents', ['D:\\Backups', '\\Documents']],
    ['/home/anna/Яндекс.Диск/Backup', ['/home/anna/Яндекс.Диск', '/Backup']],
    ['\\\\nas\\photo\\', ['\\\\nas', '\\photo\\']],
    ['/srv/backup/', ['/srv', '/backup/']],
    ['Backups', ['Backups', '']],
    ['/', ['/', '']],
    ['D:\\', ['D:\\', '']],
    ['', ['', '']],
    ['E:\\Копии\\' + 'имя '.repeat(20), ['E:\\Копии', '\\' + 'имя '.repeat(20)]],
  ])('%s', (path, parts) => {
    expect(pathParts(path)).toEqual(parts);
    // Nothing is lost: the cut is only where the line may give way.
    expect(parts.join('')).toBe(path);
  });
});

describe('plural', () => {
  it.each<[number, string]>([
    [0, 'бэкапов'],
    [1, 'бэкап'],
    [2, 'бэкапа'],
    [4, 'бэкапа'],
    [5, 'бэкапов'],
    [11, 'бэкапов'],
    [12, 'бэкапов'],
    [14, 'бэкапов'],
    [21, 'бэкап'],
    [22, 'бэкапа'],
    [101, 'бэкап'],
    [111, 'бэкапов'],
    [1001, 'бэкап'],
  ])('%i %s', (count, word) => {
    expect(plural(count, 'бэкап', 'бэкапа', 'бэкапов')).toBe(word);
  });
});

describe('staleHint', () => {
  it.each<[Schedule, string]>([
    ['daily', 'Бэкап считается устаревшим, если самый свежий файл старше двух дней'],
    ['weekly', 'Бэкап считается устаревшим, если самый свежий файл старше двух недель'],
    ['monthly', 'Бэкап считается устаревшим, если самый свежий файл старше 60 дней'],
  ])('%s', (schedule, hint) => {
    expect(staleHint(schedule)).toBe(hint);
  });

  it('says the limits the native checks judge by', () => {
    const seconds = nativeFigure('check_verdict.h', 'kStaleAfter').split(',').map(Number);
    const days = seconds.map((s) => s / 86_400);
    expect(days).toEqual([2, 14, 60]);
    expect(STALE_AFTER_TEXT).toEqual({ daily: 'двух дней', weekly: 'двух недель', monthly: '60 дней' });
  });
});
