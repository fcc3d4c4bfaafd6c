import { describe, expect, it } from 'vitest';
import {
  NO_RUNNING_CHECKS,
  estimateTimeLeft,
  forgetCheck,
  progressBar,
  progressText,
  readCheckProgress,
  timeLeftText,
  trackCheckProgress,
  waitsForMains,
  type RunningCheck,
  type RunningChecks,
} from '../../src/checkProgress';
import type { CheckProgress } from '../../src/types';
import { event } from './progressEvent';

const GB = 1024 ** 3;
// Digit groups, and a figure and its unit, are held apart by a no-break space.
const ru = (text: string) => text.replace(/(\d) (?=\d|[КМГТ]?Б)/g, '$1\u00a0');

/** Plays events that arrived at the given page times. */
const play = (...steps: Array<[number, CheckProgress]>): RunningChecks =>
  steps.reduce((checks, [at, next]) => trackCheckProgress(checks, next, at), NO_RUNNING_CHECKS);

const reading = (figures: Partial<RunningCheck>): RunningCheck => ({
  phase: 'hashing',
  filesDone: 0,
  filesPlanned: 0,
  bytesDone: 0,
  bytesPlanned: 0,
  at: 0,
  hashingFrom: null,
  full: false,
  ...figures,
});

describe('readCheckProgress', () => {
  it('takes an event as the native side sends it', () => {
    const sent = event('hashing', { filesDone: 3, filesPlanned: 10, bytesDone: 500, bytesPlanned: 4000 });
    expect(readCheckProgress(JSON.parse(JSON.stringify(sent)))).toEqual(sent);
  });

  it('takes the event of a verification that waits for mains, with what it has read', () => {
    const sent = event('waiting', { filesDone: 1000, filesPlanned: 3000, full: true });
    expect(readCheckProgress(JSON.parse(JSON.stringify(sent)))).toEqual(sent);
  });

  it('takes a heal\'s event, which counts files and bytes as reading does', () => {
    const sent = event('healing', { filesDone: 1, filesPlanned: 2, bytesDone: 500, bytesPlanned: 4000 });
    expect(readCheckProgress(JSON.parse(JSON.stringify(sent)))).toEqual(sent);
  });

  it.each<[string, unknown]>([
    ['nothing', undefined],
    ['a bare id', 'docs'],
    ['no backup', { phase: 'hashing' }],
    ['a numeric backup id', { backupId: 7, phase: 'hashing' }],
    ['no phase', { backupId: 'docs' }],
    ['an unknown phase', { backupId: 'docs', phase: 'uploading' }],
    ['a phase in other letters', { backupId: 'docs', phase: 'Hashing' }],
  ])('ignores %s', (_case, payload) => {
    expect(readCheckProgress(payload)).toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ['a full verification', true, true],
    ['a check', false, false],
    ['an event from before verifications', undefined, false],
    ['a word that is not true', 'true', false],
  ])('reads %s as full: %s', (_case, full, expected) => {
    expect(readCheckProgress({ backupId: 'docs', phase: 'walking', full })?.full).toBe(expected);
  });

  it('counts a figure that is not a count as 0, and only a true stopped as stopped', () => {
    expect(
      readCheckProgress({
        backupId: 'docs',
        phase: 'ended',
        filesDone: -1,
        filesPlanned: '10',
        bytesDone: Number.NaN,
        bytesPlanned: null,
        stopped: 'yes',
      }),
    ).toEqual({ ...event('ended'), name: '' });
  });
});

describe('trackCheckProgress', () => {
  it('keeps the latest figures of every running check and drops an ended one', () => {
    const photos = { ...event('walking', { filesDone: 40 }), backupId: 'photos', name: 'Фото' };
    const checks = play(
      [1000, event('walking', { filesDone: 5 })],
      [1100, photos],
      [1200, event('comparing')],
      [1300, event('ended', { stopped: true })],
    );
    expect([...checks.keys()]).toEqual(['photos']);
    expect(checks.get('photos')).toMatchObject({ phase: 'walking', filesDone: 40, at: 1100, hashingFrom: null });
  });

  it('measures reading from its first event, and anew when a new run starts over', () => {
    const first = play(
      [1000, event('comparing')],
      [2000, event('hashing', { filesDone: 2, bytesDone: 100, filesPlanned: 9, bytesPlanned: 900 })],
      [3000, event('hashing', { filesDone: 4, bytesDone: 300, filesPlanned: 9, bytesPlanned: 900 })],
    );
    expect(first.get('docs')).toMatchObject({ at: 3000, bytesDone: 300, hashingFrom: { at: 2000, files: 2, bytes: 100 } });

    const again = trackCheckProgress(first, event('hashing', { filesDone: 1, bytesDone: 50, filesPlanned: 9, bytesPlanned: 900 }), 4000);
    expect(again.get('docs')?.hashingFrom).toEqual({ at: 4000, files: 1, bytes: 50 });
  });

  it('keeps whether the run is a full verification, and measures a run of the other kind anew', () => {
    const figures = { filesPlanned: 9, bytesPlanned: 900 };
    const verifying = play(
      [1000, event('hashing', { ...figures, filesDone: 2, bytesDone: 100, full: true })],
      [2000, event('hashing', { ...figures, filesDone: 4, bytesDone: 300, full: true })],
    );
    expect(verifying.get('docs')).toMatchObject({ full: true, hashingFrom: { at: 1000, files: 2, bytes: 100 } });
    // The verification's end got lost, and a check of the same backup reads on from there.
    const checking = trackCheckProgress(verifying, event('hashing', { ...figures, filesDone: 5, bytesDone: 400 }), 3000);
    expect(checking.get('docs')).toMatchObject({ full: false, hashingFrom: { at: 3000, files: 5, bytes: 400 } });
  });

  it('measures a heal\'s copying as reading, and anew after a check\'s reading', () => {
    const figures = { filesPlanned: 3, bytesPlanned: 900 };
    const healing = play(
      [1000, event('hashing', { ...figures, filesDone: 2, bytesDone: 100 })],
      [2000, event('healing', { ...figures, filesDone: 2, bytesDone: 200 })],
      [3000, event('healing', { ...figures, filesDone: 2, bytesDone: 400 })],
    );
    expect(healing.get('docs')).toMatchObject({ phase: 'healing', hashingFrom: { at: 2000, files: 2, bytes: 200 } });
  });

  it('leaves the running checks it was given as they were', () => {
    const before = play([1000, event('walking', { filesDone: 5 })]);
    trackCheckProgress(before, event('ended'), 2000);
    expect(before.get('docs')?.filesDone).toBe(5);
    expect(forgetCheck(before, 'docs').size).toBe(0);
    expect(before.size).toBe(1);
    expect(forgetCheck(before, 'other')).toBe(before);
  });
});

describe('progressBar', () => {
  it.each<[string, RunningCheck | undefined, ReturnType<typeof progressBar>]>([
    ['before the first event', undefined, null],
    ['while listing', reading({ phase: 'walking', filesDone: 50, bytesDone: 5000 }), null],
    ['while comparing', reading({ phase: 'comparing' }), null],
    ['reading, by bytes', reading({ filesDone: 1, filesPlanned: 10, bytesDone: 300, bytesPlanned: 4000 }), { value: 300, max: 4000 }],
    ['reading empty files, by files', reading({ filesDone: 3, filesPlanned: 10 }), { value: 3, max: 10 }],
    ['reading nothing', reading({}), null],
    ['figures past the plan', reading({ filesDone: 12, filesPlanned: 10, bytesDone: 5000, bytesPlanned: 4000 }), { value: 4000, max: 4000 }],
    ['a heal copying', reading({ phase: 'healing', filesDone: 1, filesPlanned: 2, bytesDone: 300, bytesPlanned: 4000 }), { value: 300, max: 4000 }],
  ])('%s', (_case, check, expected) => {
    expect(progressBar(check)).toEqual(expected);
  });
});

describe('estimateTimeLeft', () => {
  const start = { at: 10_000, done: 0 };
  it.each<[string, { at: number; done: number }, number, number | null]>([
    ['too early, however far it got', { at: 14_999, done: 500 }, 1000, null],
    ['too little done, however long it took', { at: 60_000, done: 29 }, 1000, null],
    ['both just reached', { at: 15_000, done: 30 }, 1000, (970 * 5000) / 30],
    ['halfway in a minute: another minute', { at: 70_000, done: 500 }, 1000, 60_000],
    ['all read', { at: 20_000, done: 1000 }, 1000, 0],
    ['nothing planned', { at: 70_000, done: 0 }, 0, null],
  ])('%s', (_case, now, planned, expected) => {
    expect(estimateTimeLeft(start, now, planned)).toBe(expected);
  });

  it('counts only what was done since its start, for a check joined halfway', () => {
    // Half was read before the page saw the check; 3 % more in 6 seconds leaves 47 % for 94 seconds.
    expect(estimateTimeLeft({ at: 0, done: 500 }, { at: 6000, done: 530 }, 1000)).toBeCloseTo(94_000);
    expect(estimateTimeLeft({ at: 0, done: 500 }, { at: 6000, done: 520 }, 1000)).toBeNull();
  });
});

describe('timeLeftText', () => {
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  it.each<[number, string]>([
    [0, 'меньше минуты'],
    [59 * s, 'меньше минуты'],
    [60 * s, 'около 1 мин'],
    [89 * s, 'около 1 мин'],
    [90 * s, 'около 2 мин'],
    [4 * min + 10 * s, 'около 4 мин'],
    [59 * min + 29 * s, 'около 59 мин'],
    [59 * min + 30 * s, 'около 1 ч'],
    [h + 4 * min, 'около 1 ч'],
    [h + 15 * min, 'около 1 ч 20 мин'],
    [h + 54 * min, 'около 1 ч 50 мин'],
    [h + 55 * min, 'около 2 ч'],
    [26 * h + 31 * min, 'около 26 ч 30 мин'],
  ])('%i ms → %s', (ms, expected) => {
    expect(timeLeftText(ms)).toBe(expected);
  });
});

describe('progressText', () => {
  it.each<[string, RunningCheck | undefined, string]>([
    ['before the first event', undefined, 'Проверяю…'],
    ['listing, nothing found yet', reading({ phase: 'walking' }), 'Проверяю…'],
    ['listing', reading({ phase: 'walking', filesDone: 12_345, bytesDone: 5.6 * GB }), 'Проверяю… найдено файлов: 12 345 · 5,6 ГБ'],
    ['listing empty files', reading({ phase: 'walking', filesDone: 1 }), 'Проверяю… найдено файлов: 1'],
    ['comparing', reading({ phase: 'comparing', filesDone: 3 }), 'Проверяю… сверяю список файлов'],
    [
      'reading',
      reading({ filesDone: 1234, filesPlanned: 3000, bytesDone: 1.2 * GB, bytesPlanned: 3.4 * GB }),
      'Проверяю… 1 234 из 3 000 файлов · 1,2 ГБ из 3,4 ГБ',
    ],
    ['reading one file', reading({ filesPlanned: 1, bytesPlanned: 2048 }), 'Проверяю… 0 из 1 файла · 0 Б из 2,0 КБ'],
    ['reading 21 files', reading({ filesDone: 20, filesPlanned: 21, bytesDone: 9, bytesPlanned: 10 }), 'Проверяю… 20 из 21 файла · 9 Б из 10 Б'],
    ['reading 11 files', reading({ filesDone: 2, filesPlanned: 11, bytesDone: 9, bytesPlanned: 10 }), 'Проверяю… 2 из 11 файлов · 9 Б из 10 Б'],
    ['reading empty files only', reading({ filesDone: 2, filesPlanned: 5 }), 'Проверяю… 2 из 5 файлов'],
    ['reading nothing', reading({}), 'Проверяю…'],
  ])('%s', (_case, check, expected) => {
    expect(progressText(check)).toBe(ru(expected));
  });

  it.each<[string, RunningCheck | undefined, boolean | undefined, string]>([
    ['a verification before its first event', undefined, true, 'Полная проверка: Проверяю…'],
    ['a check before its first event', undefined, undefined, 'Проверяю…'],
    ['a verification listing', reading({ phase: 'walking', filesDone: 20_000, full: true }), undefined, 'Полная проверка: Проверяю… найдено файлов: 20 000'],
    ['a verification comparing', reading({ phase: 'comparing', full: true }), undefined, 'Полная проверка: Проверяю… сверяю список файлов'],
    [
      'a verification reading',
      reading({ filesDone: 5000, filesPlanned: 20_000, bytesDone: 1.2 * GB, bytesPlanned: 4.8 * GB, full: true }),
      undefined,
      'Полная проверка: Проверяю… 5 000 из 20 000 файлов · 1,2 ГБ из 4,8 ГБ',
    ],
    // The card that started a verification knows it is one, whatever the figures it has.
    ['a verification told by its card', reading({ phase: 'walking' }), true, 'Полная проверка: Проверяю…'],
  ])('says so first for %s', (_case, check, full, expected) => {
    expect(progressText(check, full)).toBe(ru(expected));
  });

  it.each<[string, RunningCheck | undefined, string]>([
    [
      'with what it has read',
      reading({ phase: 'waiting', filesDone: 1000, filesPlanned: 3000, full: true }),
      'Полная проверка: ждёт подключения к сети — прочитано 1 000 из 3 000 файлов',
    ],
    ['before its walk counted anything', reading({ phase: 'waiting', full: true }), 'Полная проверка: ждёт подключения к сети'],
    [
      'with more read than found now',
      reading({ phase: 'waiting', filesDone: 12, filesPlanned: 11, full: true }),
      'Полная проверка: ждёт подключения к сети — прочитано 11 из 11 файлов',
    ],
  ])('tells a verification waiting for mains %s, and shows no bar', (_case, check, expected) => {
    expect(progressText(check)).toBe(ru(expected));
    expect(progressText(check, true)).toBe(ru(expected));
    expect(progressBar(check)).toBeNull();
    expect(waitsForMains(check)).toBe(true);
  });

  it.each<[string, RunningCheck | undefined, boolean | undefined, string]>([
    [
      'copying large files',
      reading({ phase: 'healing', filesDone: 1, filesPlanned: 3, bytesDone: 1.2 * GB, bytesPlanned: 3.4 * GB }),
      undefined,
      'Восстановление из копий… 1 из 3 файлов · 1,2 ГБ из 3,4 ГБ',
    ],
    ['copying one file', reading({ phase: 'healing', filesPlanned: 1, bytesPlanned: 2048 }), undefined, 'Восстановление из копий… 0 из 1 файла · 0 Б из 2,0 КБ'],
    ['an event without figures', reading({ phase: 'healing' }), undefined, 'Восстановление из копий…'],
    // Only the card that pressed it knows of a heal without events: its files were small.
    ['a heal told by its card', undefined, true, 'Восстановление из копий…'],
  ])('reads as a heal while %s', (_case, check, healing, expected) => {
    expect(progressText(check, false, healing)).toBe(ru(expected));
  });

  it('tells the time left once reading has a steady rate, by bytes or by files', () => {
    const from = { at: 1000, files: 0, bytes: 0 };
    const byBytes = reading({ filesDone: 100, filesPlanned: 1000, bytesDone: 1 * GB, bytesPlanned: 5 * GB, hashingFrom: from });
    expect([4000, 61_000].map((at) => progressText({ ...byBytes, at }))).toEqual([
      ru('Проверяю… 100 из 1 000 файлов · 1,0 ГБ из 5,0 ГБ'),
      ru('Проверяю… 100 из 1 000 файлов · 1,0 ГБ из 5,0 ГБ · осталось около 4 мин'),
    ]);
    // With no bytes to read, files measure it: a tenth of them in a minute leaves nine minutes.
    const byFiles = reading({ filesDone: 100, filesPlanned: 1000, at: 61_000, hashingFrom: from });
    expect(progressText(byFiles)).toBe(ru('Проверяю… 100 из 1 000 файлов · осталось около 9 мин'));
  });
});
