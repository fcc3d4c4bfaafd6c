import { describe, expect, it } from 'vitest';
import { NO_CHECK_FAILURES, forgetCheckFailed, noteCheckFailed, readCheckFailed } from '../../src/checkFailures';

describe('readCheckFailed', () => {
  it.each<[string, unknown, ReturnType<typeof readCheckFailed>]>([
    [
      'an event as the native side sends it',
      { backupId: 'b-1', message: 'Проверка не удалась — ошибка базы данных: database or disk is full' },
      { backupId: 'b-1', message: 'Проверка не удалась — ошибка базы данных: database or disk is full' },
    ],
    ['one with more fields than it needs', { backupId: 'b-1', message: 'диск полон', extra: 1 }, { backupId: 'b-1', message: 'диск полон' }],
    ['no backup', { message: 'диск полон' }, null],
    ['a backup that is not a text', { backupId: 7, message: 'диск полон' }, null],
    ['no message', { backupId: 'b-1' }, null],
    ['an empty message', { backupId: 'b-1', message: '' }, null],
    ['a bare id', 'b-1', null],
    ['nothing', null, null],
  ])('%s', (_case, payload, expected) => {
    expect(readCheckFailed(payload)).toEqual(expected);
  });
});

describe('failures by backup', () => {
  it('keeps the latest message of every backup until its own is forgotten', () => {
    let failures = noteCheckFailed(NO_CHECK_FAILURES, { backupId: 'a', message: 'database is locked' });
    failures = noteCheckFailed(failures, { backupId: 'b', message: 'disk I/O error' });
    failures = noteCheckFailed(failures, { backupId: 'a', message: 'database or disk is full' });
    expect([...failures]).toEqual([
      ['a', 'database or disk is full'],
      ['b', 'disk I/O error'],
    ]);
    expect([...forgetCheckFailed(failures, 'a')]).toEqual([['b', 'disk I/O error']]);
  });

  it('leaves the failures it was given as they were, and hands them back when nothing changes', () => {
    const before = noteCheckFailed(NO_CHECK_FAILURES, { backupId: 'a', message: 'database is locked' });
    noteCheckFailed(before, { backupId: 'b', message: 'disk I/O error' });
    forgetCheckFailed(before, 'a');
    expect([...before]).toEqual([['a', 'database is locked']]);
    expect([...NO_CHECK_FAILURES]).toEqual([]);
    // The same state back lets the page skip drawing it again.
    expect(forgetCheckFailed(before, 'other')).toBe(before);
    expect(noteCheckFailed(before, { backupId: 'a', message: 'database is locked' })).toBe(before);
  });
});
