import { describe, expect, it } from 'vitest';
import {
  CONTINUE_VERIFY_TEXT,
  NO_COVERAGE_LINES,
  VERIFY_TEXT,
  coverageLines,
  hasCoverage,
  readCoverage,
  verifyText,
  verifyingElsewhere,
  type CoverageLines,
} from '../../src/coverage';
import type { Coverage } from '../../src/types';

// Digit groups are held apart by a no-break space, as ru-RU writes them.
const ru = (text: string) => text.replace(/(\d) (?=\d)/g, '$1\u00a0');

const coverage = (fields: Partial<Coverage> = {}): Coverage => ({
  backup_id: 'docs',
  files: 100_000,
  fingerprinted: 100_000,
  reread_since: null,
  verification: null,
  ...fields,
});

const interrupted = (files: number, read: number) => ({ started_at: '2026-03-14T08:30:00+00:00', files, read, elsewhere: false });
// Running now in another program on the same database.
const elsewhere = (files: number, read: number) => ({ ...interrupted(files, read), elsewhere: true });

describe('readCoverage', () => {
  it('takes an answer as the native side sends it', () => {
    const sent = coverage({
      files: 20_000,
      fingerprinted: 3000,
      reread_since: '2026-03-14T08:30:00.123456789+00:00',
      verification: interrupted(20_000, 5000),
    });
    expect(readCoverage(JSON.parse(JSON.stringify(sent)))).toEqual(sent);
  });

  it.each<[string, unknown, Coverage | null]>([
    ['a backup never checked', { backup_id: 'docs', files: null, fingerprinted: 0, reread_since: null, verification: null }, coverage({ files: null, fingerprinted: 0 })],
    ['nothing', null, null],
    ['a list', [], null],
    ['a bare id', 'docs', null],
    ['no backup', { files: 3, fingerprinted: 3 }, null],
    // Parts that are not what they should be tell nothing rather than a made-up figure.
    [
      'figures that are not counts',
      { backup_id: 'docs', files: '100', fingerprinted: -1, reread_since: '', verification: 'yes' },
      coverage({ files: null, fingerprinted: 0 }),
    ],
    ['parts left out', { backup_id: 'docs' }, coverage({ files: null, fingerprinted: 0 })],
    [
      'a verification with figures that are not counts',
      { ...coverage(), verification: { started_at: 5, files: Number.NaN, read: null, elsewhere: 'yes' } },
      coverage({ verification: { started_at: '', files: 0, read: 0, elsewhere: false } }),
    ],
    ['a verification running in another program', { ...coverage(), verification: elsewhere(400, 47) }, coverage({ verification: elsewhere(400, 47) })],
    // Older versions did not say: such a verification was told as interrupted.
    [
      'a verification from an answer that does not say where it runs',
      { ...coverage(), verification: { started_at: '2026-03-14T08:30:00+00:00', files: 400, read: 47 } },
      coverage({ verification: interrupted(400, 47) }),
    ],
  ])('%s', (_case, answer, expected) => {
    expect(readCoverage(answer)).toEqual(expected);
  });
});

describe('coverageLines', () => {
  const lines = (fields: Partial<CoverageLines>): CoverageLines => ({ ...NO_COVERAGE_LINES, ...fields });

  it.each<[string, Coverage | null, CoverageLines]>([
    ['no answer', null, NO_COVERAGE_LINES],
    ['a backup never checked', coverage({ files: null, fingerprinted: 0 }), NO_COVERAGE_LINES],
    ['every file fingerprinted, not all read again yet', coverage(), NO_COVERAGE_LINES],
    [
      'files without a fingerprint',
      coverage({ files: 100_000, fingerprinted: 3000 }),
      lines({ fingerprints: ru('Отпечатки есть у 3 000 из 100 000 файлов') }),
    ],
    ['none fingerprinted yet', coverage({ files: 7, fingerprinted: 0 }), lines({ fingerprints: 'Отпечатки есть у 0 из 7 файлов' })],
    ['of one file', coverage({ files: 1, fingerprinted: 0 }), lines({ fingerprints: 'Отпечатки есть у 0 из 1 файла' })],
    ['of 21 files', coverage({ files: 21, fingerprinted: 20 }), lines({ fingerprints: 'Отпечатки есть у 20 из 21 файла' })],
    ['of 11 files', coverage({ files: 11, fingerprinted: 1 }), lines({ fingerprints: 'Отпечатки есть у 1 из 11 файлов' })],
    [
      'of 1 000 001 files',
      coverage({ files: 1_000_001, fingerprinted: 999_999 }),
      lines({ fingerprints: ru('Отпечатки есть у 999 999 из 1 000 001 файла') }),
    ],
    // More fingerprints than the latest check found: files added since are not missing any.
    ['more fingerprints than files found', coverage({ files: 10, fingerprinted: 12 }), NO_COVERAGE_LINES],
    ['files of a folder found empty', coverage({ files: 0, fingerprinted: 0 }), NO_COVERAGE_LINES],
    // Fingerprinted by a verification begun before any check: no count of files to compare with.
    ['fingerprints, but no check has counted the files', coverage({ files: null, fingerprinted: 40 }), NO_COVERAGE_LINES],
    [
      'everything read again',
      coverage({ reread_since: '2026-03-14T08:30:00.123456789+00:00' }),
      lines({ reread: 'Всё содержимое перечитано с 14.03.2026' }),
    ],
    // 23:30 UTC is already the next day in Berlin.
    ['read again late in the evening, by the local calendar', coverage({ reread_since: '2026-07-31T22:30:00+00:00' }), lines({ reread: 'Всё содержимое перечитано с 01.08.2026' })],
    ['read again at an unreadable time', coverage({ reread_since: 'вчера' }), NO_COVERAGE_LINES],
    // A file without a fingerprint was never read: no date is true of all of them, whatever
    // an answer says.
    [
      'files without a fingerprint, and the others read again',
      coverage({ files: 12, fingerprinted: 10, reread_since: '2026-03-14T08:30:00+00:00' }),
      lines({ fingerprints: 'Отпечатки есть у 10 из 12 файлов' }),
    ],
    [
      'a first check that fingerprinted 3 000 of 20 000 files',
      coverage({ files: 20_000, fingerprinted: 3000, reread_since: '2026-12-14T09:00:00+00:00' }),
      lines({ fingerprints: ru('Отпечатки есть у 3 000 из 20 000 файлов') }),
    ],
    // Before any check counted the files, the verification's walk did.
    [
      'a verification cut short before any check, its few files read',
      coverage({ files: null, fingerprinted: 10, reread_since: '2026-03-14T08:30:00+00:00', verification: interrupted(300, 10) }),
      lines({ verification: 'Полная проверка прервана: прочитано 10 из 300 файлов' }),
    ],
    [
      'more fingerprints than files found, read again',
      coverage({ files: 10, fingerprinted: 12, reread_since: '2026-03-14T08:30:00+00:00' }),
      lines({ reread: 'Всё содержимое перечитано с 14.03.2026' }),
    ],
    [
      'an interrupted verification',
      coverage({ files: 10_000, fingerprinted: 10_000, verification: interrupted(10_000, 5000) }),
      lines({ verification: ru('Полная проверка прервана: прочитано 5 000 из 10 000 файлов') }),
    ],
    [
      'an interrupted verification of a backup with files to fingerprint',
      coverage({ files: 10_000, fingerprinted: 6000, verification: interrupted(10_001, 5000) }),
      lines({
        fingerprints: ru('Отпечатки есть у 6 000 из 10 000 файлов'),
        verification: ru('Полная проверка прервана: прочитано 5 000 из 10 001 файла'),
      }),
    ],
    [
      'an interrupted verification that read nothing yet',
      coverage({ verification: interrupted(3, 0) }),
      lines({ verification: 'Полная проверка прервана: прочитано 0 из 3 файлов' }),
    ],
    [
      'an interrupted verification counting more read than found',
      coverage({ verification: interrupted(3, 5) }),
      lines({ verification: 'Полная проверка прервана: прочитано 3 из 3 файлов' }),
    ],
    ['a verification cut short before its walk counted anything', coverage({ verification: interrupted(0, 0) }), lines({ verification: 'Полная проверка прервана' })],
    // talmira-cli verifying while the window is open: running, not interrupted.
    [
      'a verification running in another program',
      coverage({ files: 400, fingerprinted: 400, reread_since: '2026-03-14T08:30:00+00:00', verification: elsewhere(400, 47) }),
      lines({ reread: 'Всё содержимое перечитано с 14.03.2026', verification: 'Полная проверка идёт в другой программе: прочитано 47 из 400 файлов' }),
    ],
    [
      'a verification in another program that has not counted the files yet',
      coverage({ verification: elsewhere(0, 0) }),
      lines({ verification: 'Полная проверка идёт в другой программе' }),
    ],
    // A verification begun before any check is the backup's first look at its files.
    [
      'an interrupted verification of a backup never checked',
      coverage({ files: null, fingerprinted: 0, verification: interrupted(500, 0) }),
      lines({ verification: 'Полная проверка прервана: прочитано 0 из 500 файлов' }),
    ],
  ])('%s', (_case, given, expected) => {
    expect(coverageLines(given, false)).toEqual(expected);
  });

  it('leaves an unfinished verification to the progress while a run goes on, and keeps the rest', () => {
    const given = coverage({
      files: 12,
      fingerprinted: 10,
      reread_since: '2026-03-14T08:30:00+00:00',
      verification: interrupted(12, 4),
    });
    expect(coverageLines(given, true)).toEqual({
      fingerprints: 'Отпечатки есть у 10 из 12 файлов',
      reread: null,
      verification: null,
    });
  });

  it('tells a verification running in another program while a run of its own waits for it', () => {
    expect(coverageLines(coverage({ verification: elsewhere(400, 47) }), true)).toEqual(
      lines({ verification: 'Полная проверка идёт в другой программе: прочитано 47 из 400 файлов' }),
    );
  });

  it('groups digits with a no-break space, so a figure never wraps apart', () => {
    const { fingerprints } = coverageLines(coverage({ files: 100_000, fingerprinted: 3000 }), false);
    expect(fingerprints).toBe('Отпечатки есть у 3\u00a0000 из 100\u00a0000 файлов');
    expect(fingerprints).toBe(`Отпечатки есть у ${new Intl.NumberFormat('ru-RU').format(3000)} из 100\u00a0000 файлов`);
  });
});

describe('the verification button', () => {
  it.each<[string, Coverage | null, boolean, string]>([
    ['no answer', null, false, VERIFY_TEXT],
    ['a backup never checked', coverage({ files: null, fingerprinted: 0 }), false, VERIFY_TEXT],
    ['a checked backup', coverage({ fingerprinted: 3000 }), true, VERIFY_TEXT],
    ['a folder found empty', coverage({ files: 0, fingerprinted: 0 }), true, VERIFY_TEXT],
    ['an interrupted verification', coverage({ verification: interrupted(10, 5) }), true, CONTINUE_VERIFY_TEXT],
    ['a verification begun before any check', coverage({ files: null, fingerprinted: 0, verification: interrupted(0, 0) }), true, CONTINUE_VERIFY_TEXT],
    // Not there to go on with: the card offers the button disabled.
    ['a verification running in another program', coverage({ verification: elsewhere(400, 47) }), true, VERIFY_TEXT],
  ])('%s', (_case, given, offered, text) => {
    expect([hasCoverage(given), verifyText(given)]).toEqual([offered, text]);
  });

  it.each<[string, Coverage | null, boolean]>([
    ['no answer', null, false],
    ['an interrupted verification', coverage({ verification: interrupted(10, 5) }), false],
    ['a verification running in another program', coverage({ verification: elsewhere(400, 47) }), true],
  ])('is disabled while the verification runs elsewhere: %s', (_case, given, disabled) => {
    expect(verifyingElsewhere(given)).toBe(disabled);
  });
});
