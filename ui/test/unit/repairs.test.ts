import { describe, expect, it } from 'vitest';
import {
  NO_HEAL_RESULTS,
  addHealOutcome,
  healedText,
  offersHeal,
  offersHealAll,
  readHealOutcome,
  repairOf,
  repairText,
} from '../../src/repairs';
import type { Backup, FileGroup, HealOutcome } from '../../src/types';

/** A changed group whose files have these `repairs` elements, as they came on the wire. */
const changed = (repairs: unknown[]): FileGroup =>
  ({ kind: 'changed', total: repairs.length, paths: repairs.map((_r, i) => `f${i}.pdf`), repairs }) as FileGroup;
const copy = { state: 'copy', backup_id: 'b-2', backup_name: 'Диск Б', rel_path: 'Документы/договор.pdf' };

describe('the line under a changed file', () => {
  it.each<[string, unknown, string | null]>([
    ['a good copy', copy, 'Есть верная копия: «Диск Б» — Документы/договор.pdf'],
    ['no good copy', { state: 'none' }, 'Верной копии среди бэкапов нет'],
    ['a file no longer damaged', { state: 'settled' }, 'Уже исправлено'],
    // Said of nothing the page cannot name: no line rather than a made-up one.
    ['a copy without its path', { state: 'copy', backup_id: 'b-2', backup_name: 'Диск Б' }, null],
    ['a copy without its backup', { state: 'copy', rel_path: 'a.pdf' }, null],
    ['a state of a newer version', { state: 'pending' }, null],
    ['no element at all', undefined, null],
    ['not an object', 'copy', null],
  ])('%s', (_case, element, expected) => {
    const repair = repairOf(changed([element]), 0);
    expect(repair === null ? null : repairText(repair)).toBe(expected);
  });

  it('is told of changed files only, and not by an answer without repairs', () => {
    expect(repairOf({ kind: 'missing', total: 1, paths: ['a'], repairs: [copy] } as FileGroup, 0)).toBeNull();
    expect(repairOf({ kind: 'changed', total: 1, paths: ['a'] }, 0)).toBeNull();
  });
});

describe('what a heal offers', () => {
  const healedFirst = addHealOutcome(NO_HEAL_RESULTS, {
    ...readHealOutcome({}),
    healed: [{ path: 'f0.pdf', from_backup_id: 'b-2', from_backup_name: 'Диск Б', from_path: 'f0.pdf' }],
  });
  it.each<[string, unknown[], typeof NO_HEAL_RESULTS, boolean[], boolean]>([
    ['two copies: each file, and all', [copy, { state: 'none' }, copy], NO_HEAL_RESULTS, [true, false, true], true],
    // One button is enough for one file.
    ['one copy: that file alone', [copy, { state: 'none' }, { state: 'settled' }], NO_HEAL_RESULTS, [true, false, false], false],
    ['a file restored here is offered no more', [copy, copy], healedFirst, [false, true], false],
    ['no repairs known', [], NO_HEAL_RESULTS, [], false],
  ])('%s', (_case, repairs, results, each, all) => {
    const group = changed(repairs);
    expect(group.paths.map((_p, index) => offersHeal(group, index, results))).toEqual(each);
    expect(offersHealAll(group, results)).toBe(all);
  });
});

describe('healedText', () => {
  it.each<[string, string, string, string]>([
    ['from another backup', 'Диск Б', 'Документы/договор.pdf', 'Восстановлено из копии «Диск Б» — Документы/договор.pdf'],
    ['with no path told', 'Диск Б', '', 'Восстановлено из копии «Диск Б»'],
    ['with no backup told', '', 'a.pdf', 'Восстановлено из копии'],
  ])('%s', (_case, name, path, expected) => {
    expect(healedText({ path: 'x', from_backup_id: 'b-2', from_backup_name: name, from_path: path })).toBe(expected);
  });
});

describe('readHealOutcome', () => {
  const record = { id: 'b-1', name: 'Документы', path: 'D:\\Docs' } as Backup;
  const nothing: HealOutcome = { backup: null, healed: [], failed: [], stopped: false, entry_id: null };

  it.each<[string, unknown, HealOutcome]>([
    [
      'an answer as the native side sends it',
      {
        backup: record,
        healed: [{ path: 'a.pdf', from_backup_id: 'b-2', from_backup_name: 'Диск Б', from_path: 'Документы/a.pdf' }],
        failed: [{ path: 'b.pdf', reason: 'copies_changed', message: '«b.pdf»: копия тоже изменилась — восстановить не из чего' }],
        stopped: false,
        entry_id: 77,
      },
      {
        backup: record,
        healed: [{ path: 'a.pdf', from_backup_id: 'b-2', from_backup_name: 'Диск Б', from_path: 'Документы/a.pdf' }],
        failed: [{ path: 'b.pdf', reason: 'copies_changed', message: '«b.pdf»: копия тоже изменилась — восстановить не из чего' }],
        stopped: false,
        entry_id: 77,
      },
    ],
    ['a stopped heal that restored nothing', { backup: record, healed: [], failed: [], stopped: true, entry_id: null }, { ...nothing, backup: record, stopped: true }],
    [
      'entries that name no file left out, missing parts as nothing',
      {
        backup: { id: 7 },
        healed: [{ from_backup_name: 'Диск Б' }, { path: 'a.pdf' }, 'a.pdf', null],
        failed: [{ reason: 'cannot_read', message: 'x' }, { path: 'b.pdf', reason: 'cannot_write' }, { path: 'c.pdf', reason: 'mirrored', message: 'c' }],
        stopped: 'true',
        entry_id: '77',
      },
      {
        ...nothing,
        healed: [{ path: 'a.pdf', from_backup_id: '', from_backup_name: '', from_path: '' }],
        failed: [
          // A failure without its line still names the file, never reads as nothing.
          { path: 'b.pdf', reason: 'cannot_write', message: '«b.pdf»: восстановить не удалось' },
          { path: 'c.pdf', reason: 'mirrored' as HealOutcome['failed'][number]['reason'], message: 'c' },
        ],
      },
    ],
    ['lists that are no lists', { healed: {}, failed: 'b.pdf' }, nothing],
    ['nothing usable', null, nothing],
  ])('%s', (_case, answer, expected) => {
    expect(readHealOutcome(answer)).toEqual(expected);
  });
});

describe('addHealOutcome', () => {
  it('keeps the latest word about every file', () => {
    const healed = (path: string) => ({ path, from_backup_id: 'b-2', from_backup_name: 'Диск Б', from_path: path });
    const failed = (path: string) => ({ path, reason: 'cannot_read' as const, message: `«${path}»: не читается` });
    const first = addHealOutcome(NO_HEAL_RESULTS, { ...readHealOutcome({}), healed: [healed('a')], failed: [failed('b'), failed('c')], stopped: true });
    const second = addHealOutcome(first, { ...readHealOutcome({}), healed: [healed('b')] });
    expect([...second.healed.keys()]).toEqual(['a', 'b']);
    expect([...second.failed.keys()]).toEqual(['c']);
    // Whether it was stopped is about the latest heal alone.
    expect([first.stopped, second.stopped]).toEqual([true, false]);
    expect(NO_HEAL_RESULTS.healed.size + NO_HEAL_RESULTS.failed.size).toBe(0);
  });
});
