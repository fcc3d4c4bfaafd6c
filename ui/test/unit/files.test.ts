import { describe, expect, it, vi } from 'vitest';
import {
  fileEntryText,
  filesListText,
  firstChangedText,
  joinBackupPath,
  latestCheck,
  movedNote,
  runHasFiles,
  shownGroups,
} from '../../src/files';
import { CheckFilesCache } from '../../src/checkFilesCache';
import type { CheckFiles, CheckRun, FileGroup, Repair } from '../../src/types';

const answer = (...files: FileGroup[]): CheckFiles => ({ check_id: 41, files });
const group = (kind: FileGroup['kind'], paths: string[], total = paths.length): FileGroup => ({ kind, total, paths });
/** A moved group from [where it was, where it is] pairs. */
const moved = (pairs: Array<[string, string]>, total = pairs.length): FileGroup => ({
  kind: 'moved',
  total,
  paths: pairs.map(([, to]) => to),
  from: pairs.map(([from]) => from),
});
/** A changed group with what can be done about each file. */
const changed = (entries: Array<[string, Repair]>, total = entries.length): FileGroup => ({
  ...group('changed', entries.map(([path]) => path), total),
  repairs: entries.map(([, repair]) => repair),
});
const copy = (backup_name: string, rel_path: string): Repair => ({ state: 'copy', backup_id: 'b-2', backup_name, rel_path });

describe('joinBackupPath', () => {
  it.each([
    ['/mnt/backup', 'Фото/2019/IMG_0042.jpg', '/mnt/backup/Фото/2019/IMG_0042.jpg'],
    ['/mnt/backup/', 'Фото/2019/IMG_0042.jpg', '/mnt/backup/Фото/2019/IMG_0042.jpg'],
    ['/', 'etc/fstab', '/etc/fstab'],
    ['D:\\Backups\\Photos', 'Фото/2019/IMG_0042.jpg', 'D:\\Backups\\Photos\\Фото\\2019\\IMG_0042.jpg'],
    ['D:\\Backups\\Photos\\', 'Фото/2019/IMG_0042.jpg', 'D:\\Backups\\Photos\\Фото\\2019\\IMG_0042.jpg'],
    ['D:\\', 'a.txt', 'D:\\a.txt'],
    ['\\\\nas\\photo', 'a/b.jpg', '\\\\nas\\photo\\a\\b.jpg'],
    // A folder written with forward slashes, even on Windows, keeps them.
    ['D:/Backups', 'a/b.txt', 'D:/Backups/a/b.txt'],
    // A backslash beside a slash is part of a name, not a separator.
    ['/home/anna/odd\\name', 'a/b.txt', '/home/anna/odd\\name/a/b.txt'],
    // A drive letter alone has no separator to tell by; "/" is what Windows takes too.
    ['D:', 'a/b.txt', 'D:/a/b.txt'],
  ])('%s + %s', (folder, relative, expected) => {
    expect(joinBackupPath(folder, relative)).toBe(expected);
  });
});

describe('runHasFiles', () => {
  const counts = (changed: number, missing: number, unreadable: number, movedFiles = 0) =>
    ({
      files_changed_unexpectedly: changed,
      files_missing: missing,
      files_unreadable: unreadable,
      files_moved: movedFiles,
    }) as CheckRun;
  it.each([
    [counts(0, 0, 0), false],
    [counts(1, 0, 0), true],
    [counts(0, 5, 0), true],
    [counts(0, 0, 1), true],
    // Moved files are no problem, but their list is still worth opening.
    [counts(0, 0, 0, 3), true],
    // A record without the newest count still offers the files of the others.
    [{ files_changed_unexpectedly: 2, files_missing: 0 } as CheckRun, true],
    // A heal entry finds nothing; it lists what it restored.
    [{ ...counts(0, 0, 0), kind: 'heal', files_healed: 2 } as CheckRun, true],
    [{ ...counts(0, 0, 0), kind: 'heal', files_healed: 0 } as CheckRun, false],
  ])('%o → %s', (run, expected) => {
    expect(runHasFiles(run)).toBe(expected);
  });
});

describe('latestCheck', () => {
  const entry = (id: number, kind?: string) => ({ id, ...(kind === undefined ? {} : { kind }) }) as CheckRun;
  it.each<[string, CheckRun[], number | null]>([
    ['the newest check', [entry(3, 'check'), entry(2, 'check')], 3],
    ['past heals on top', [entry(5, 'heal'), entry(4, 'heal'), entry(3, 'check'), entry(2, 'heal')], 3],
    ['past an accept on top', [entry(4, 'accept'), entry(3, 'check')], 3],
    // Entries of older versions carry no kind: all of them were checks.
    ['an entry without a kind', [entry(5, 'heal'), entry(3)], 3],
    // A kind this page does not know is no check it may act on.
    ['past an unknown kind', [entry(6, 'prune'), entry(3, 'check')], 3],
    ['none but heals', [entry(5, 'heal')], null],
    ['an empty history', [], null],
  ])('%s', (_case, history, expected) => {
    expect(latestCheck(history)?.id ?? null).toBe(expected);
  });
});

describe('movedNote', () => {
  it.each<[string, Partial<CheckRun>, string | null]>([
    ['some moved', { files_moved: 3 }, 'перемещено: 3'],
    ['none moved', { files_moved: 0 }, null],
    // A record from an older native side has no such count.
    ['no count at all', {}, null],
  ])('%s', (_case, run, expected) => {
    expect(movedNote(run as CheckRun)).toBe(expected);
  });
});

describe('shownGroups', () => {
  it('keeps the panel order and leaves out empty and unknown kinds', () => {
    const files = answer(
      moved([['a', 'b']]),
      group('unreadable', ['c']),
      { kind: 'renamed', total: 1, paths: ['x'] } as unknown as FileGroup,
      group('missing', []),
      group('changed', ['a']),
    );
    expect(shownGroups(files).map((g) => g.kind)).toEqual(['changed', 'unreadable', 'moved']);
  });
});

describe('fileEntryText', () => {
  it.each<[string, FileGroup, string]>([
    ['a moved file, from where to where', moved([['Фото/IMG_0042.jpg', 'Фото/2019/IMG_0042.jpg']]), 'Фото/IMG_0042.jpg → Фото/2019/IMG_0042.jpg'],
    // The native side writes "" for a move whose earlier place it did not keep.
    ['a moved file whose earlier place is empty', moved([['', 'Фото/2019/IMG_0042.jpg']]), 'Фото/2019/IMG_0042.jpg'],
    ['a moved group without earlier places', group('moved', ['Фото/2019/IMG_0042.jpg']), 'Фото/2019/IMG_0042.jpg'],
    ['another kind, even with earlier places', { ...group('missing', ['a.txt']), from: ['b.txt'] }, 'a.txt'],
    [
      'a healed file, from its copy',
      { ...group('healed', ['Документы/договор.pdf']), from: ['«Диск Б» — Документы/договор.pdf'] },
      'Документы/договор.pdf ← «Диск Б» — Документы/договор.pdf',
    ],
    ['a healed file whose copy is not told', group('healed', ['Документы/договор.pdf']), 'Документы/договор.pdf'],
  ])('%s', (_case, files, expected) => {
    expect(fileEntryText(files, 0)).toBe(expected);
  });
});

describe('filesListText', () => {
  it.each<[string, CheckFiles, string]>([
    [
      'every kind, one of them cut off',
      answer(
        group('changed', ['Фото/2019/IMG_0042.jpg']),
        group('missing', ['Документы/a.odt', 'Документы/b.odt'], 1200),
        group('unreadable', ['Почта/inbox.lock']),
      ),
      'Изменились без изменения даты (1)\n' +
        'Фото/2019/IMG_0042.jpg\n' +
        '\n' +
        'Пропали (1200)\n' +
        'Документы/a.odt\n' +
        'Документы/b.odt\n' +
        'и ещё 1198\n' +
        '\n' +
        'Не удалось прочитать (1)\n' +
        'Почта/inbox.lock',
    ],
    [
      'a single kind, with the empty ones left out',
      answer(group('changed', []), group('missing', ['a', 'b']), group('unreadable', []), moved([])),
      'Пропали (2)\na\nb',
    ],
    [
      'moved files after the others, as where they were → where they are',
      answer(
        group('changed', []),
        group('missing', ['Старое/c.txt']),
        group('unreadable', []),
        moved(
          [
            ['Документы/a.odt', 'Архив/2025/a.odt'],
            ['Документы/b.odt', 'Архив/2025/b.odt'],
          ],
          5,
        ),
      ),
      'Пропали (1)\n' +
        'Старое/c.txt\n' +
        '\n' +
        'Перемещены (5)\n' +
        'Документы/a.odt → Архив/2025/a.odt\n' +
        'Документы/b.odt → Архив/2025/b.odt\n' +
        'и ещё 3',
    ],
    ['nothing found', answer(group('changed', []), group('missing', []), group('unreadable', []), moved([])), ''],
    [
      'a wave of changes first, what looks encrypted before all',
      answer(
        group('changed', []),
        group('replaced', ['Документы/a.docx', 'Документы/b.xlsx'], 200),
        group('encrypted', ['Документы/a.docx'], 180),
      ),
      'Содержимое стало похоже на зашифрованное (180)\n' +
        'Документы/a.docx\n' +
        'и ещё 179\n' +
        '\n' +
        'Изменились вместе с датой (200)\n' +
        'Документы/a.docx\n' +
        'Документы/b.xlsx\n' +
        'и ещё 198',
    ],
    [
      'changed files of a backup whose files are only added, whatever their date',
      { ...answer(group('changed', ['2026/01/архив.7z'])), reasons: ['append_only_changed'] },
      'Изменились, хотя файлы только добавляются (1)\n2026/01/архив.7z',
    ],
    [
      'what can be done about each changed file, under it',
      answer(
        changed([
          ['Документы/договор.pdf', copy('Диск Б', 'Архив/договор.pdf')],
          ['Документы/смета.xlsx', { state: 'none' }],
          ['Документы/счёт.pdf', { state: 'settled' }],
        ]),
      ),
      'Изменились без изменения даты (3)\n' +
        'Документы/договор.pdf\n' +
        '  Есть верная копия: «Диск Б» — Архив/договор.pdf\n' +
        'Документы/смета.xlsx\n' +
        '  Верной копии среди бэкапов нет\n' +
        'Документы/счёт.pdf\n' +
        '  Уже исправлено',
    ],
    [
      'the files a heal restored, each with its copy',
      answer({
        ...group('healed', ['Документы/договор.pdf', 'Фото/a.jpg']),
        from: ['«Диск Б» — Документы/договор.pdf', '«Документы» — Старое/a.jpg'],
      }),
      'Восстановлены из копий (2)\n' +
        'Документы/договор.pdf ← «Диск Б» — Документы/договор.pdf\n' +
        'Фото/a.jpg ← «Документы» — Старое/a.jpg',
    ],
  ])('%s', (_case, files, expected) => {
    expect(filesListText(files)).toBe(expected);
  });
});

describe('firstChangedText', () => {
  it.each<[string, CheckFiles, string | null]>([
    ['one changed file', answer(group('changed', ['Фото/2019/IMG_0042.jpg']), group('missing', ['x'], 9)), 'Фото/2019/IMG_0042.jpg'],
    ['three changed files', answer(group('changed', ['Фото/2019/IMG_0042.jpg', 'b', 'c'])), 'Фото/2019/IMG_0042.jpg и ещё 2'],
    // The count comes from the total, not from the listed (cut off) paths.
    ['more than were listed', answer(group('changed', ['a', 'b'], 1500)), 'a и ещё 1499'],
    ['none changed', answer(group('changed', []), group('missing', ['a'])), null],
    ['a total without a listed path', answer(group('changed', [], 3)), null],
    ['no changed group at all', answer(group('missing', ['a'])), null],
    // Files settled since the check are no longer what is wrong with the backup.
    [
      'the first not settled, counting the rest still damaged',
      answer(changed([['a', { state: 'settled' }], ['b', { state: 'none' }], ['c', { state: 'settled' }], ['d', copy('Б', 'd')]], 6)),
      'b и ещё 3',
    ],
    ['every one settled', answer(changed([['a', { state: 'settled' }], ['b', { state: 'settled' }]])), null],
  ])('%s', (_case, files, expected) => {
    expect(firstChangedText(files)).toBe(expected);
  });
});

describe('CheckFilesCache', () => {
  const files = answer(group('changed', ['a']));

  it('asks once per check, sharing an answer on its way, and keeps it', async () => {
    let release!: (value: CheckFiles) => void;
    const ask = vi.fn((_id: number) => new Promise<CheckFiles>((resolve) => (release = resolve)));
    const cache = new CheckFilesCache(ask);
    const first = cache.load(41);
    const second = cache.load(41);
    expect(cache.known(41)).toBeNull();
    release(files);
    await expect(Promise.all([first, second])).resolves.toEqual([files, files]);
    await expect(cache.load(41)).resolves.toBe(files);
    expect(cache.known(41)).toBe(files);
    expect(ask.mock.calls).toEqual([[41]]);
  });

  it('keeps checks apart and forgets a failure, so the next caller asks again', async () => {
    const ask = vi
      .fn<(id: number) => Promise<CheckFiles>>()
      .mockRejectedValueOnce('check not found')
      .mockResolvedValue(files);
    const cache = new CheckFilesCache(ask);
    await expect(cache.load(41)).rejects.toBe('check not found');
    expect(cache.known(41)).toBeNull();
    await expect(cache.load(41)).resolves.toBe(files);
    await cache.load(42);
    expect(ask.mock.calls).toEqual([[41], [41], [42]]);
  });

  it('asks again after forgetting, and never keeps an answer asked for before', async () => {
    const later = answer(group('changed', ['a'], 1));
    let release!: (value: CheckFiles) => void;
    const ask = vi
      .fn<(id: number) => Promise<CheckFiles>>()
      .mockResolvedValueOnce(files)
      .mockImplementationOnce(() => new Promise<CheckFiles>((resolve) => (release = resolve)))
      .mockResolvedValue(later);
    const cache = new CheckFilesCache(ask);
    await cache.load(41);
    cache.forget();
    expect(cache.known(41)).toBeNull();
    const before = cache.load(41);
    cache.forget();
    // Whoever asked before gets that answer; it tells what was before, so it is not kept.
    release(files);
    await expect(before).resolves.toBe(files);
    expect(cache.known(41)).toBeNull();
    await expect(cache.load(41)).resolves.toBe(later);
    expect(cache.known(41)).toBe(later);
    expect(ask.mock.calls).toEqual([[41], [41], [41]]);
  });
});
