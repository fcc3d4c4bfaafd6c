import { describe, expect, it } from 'vitest';
import {
  FOLDER_NOT_FOUND_NOTE,
  NO_PATH_NOTES,
  forgetPathNote,
  isPathRefusal,
  notePath,
  pathPlaceholder,
  typedFolderName,
  type PathNotes,
} from '../../src/backupPath';
import type { Backup } from '../../src/types';

const record = (fields: Partial<Backup> = {}): Backup => ({
  id: 'docs',
  name: 'Документы',
  path: 'E:\\Документы',
  schedule: 'daily',
  created_at: '2026-03-14T08:30:00+00:00',
  last_check_at: null,
  last_status: 'pending',
  last_message: null,
  exclude: [],
  ping_url: '',
  ping_failure: null,
  ...fields,
});

// What the shell rejects with: the text, and the reason's word beside it.
const refusal = (text: string, reason: string) => Object.assign(new Error(text), { reason });
const RELATIVE_PATH_REFUSAL = 'Укажите полный путь к папке — относительный путь не подходит';
const HOME_PATH_REFUSAL = 'Укажите полный путь к папке — «~» здесь не раскрывается';
const FILE_PATH_REFUSAL = 'Это путь к файлу, а нужна папка';

describe('isPathRefusal', () => {
  it.each<[string, unknown, boolean]>([
    ['a relative path', refusal(RELATIVE_PATH_REFUSAL, 'path_refused'), true],
    ['a «~»', refusal(HOME_PATH_REFUSAL, 'path_refused'), true],
    ['a file', refusal(FILE_PATH_REFUSAL, 'path_refused'), true],
    ['another backup\u2019s folder', refusal('Эта папка уже отслеживается как «Фото»', 'path_taken'), true],
    // Other refusals are the form's: the path is not known to be at fault.
    ['a database failure', refusal('Ошибка базы данных: database or disk is full', 'store_failed'), false],
    ['a bad pattern', refusal('Шаблон «[» не разобран', 'input_refused'), false],
    ['a refusal quoting a path refusal', refusal(`Ошибка: ${HOME_PATH_REFUSAL}`, 'internal_fault'), false],
    ['no reason, only the text', HOME_PATH_REFUSAL, false],
  ])('%s', (_case, reason, about) => {
    expect(isPathRefusal(reason)).toBe(about);
  });
});

describe('pathPlaceholder', () => {
  it.each<[string, string]>([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 QtWebEngine/6.7.2', 'например, D:\\Backups\\Documents'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2', 'например, /media/usb/Backups/Documents'],
  ])('%s', (userAgent, shown) => {
    expect(pathPlaceholder(userAgent)).toBe(shown);
    // One backslash between the names, as a path is written.
    expect(shown).not.toContain('\\\\');
  });
});

describe('typedFolderName', () => {
  it.each<[string, string]>([
    ['D:\\Backups\\Documents', 'Documents'],
    ['/media/usb/Фото/', 'Фото'],
    ['  /media/usb/Фото  ', 'Фото'],
    ['\\\\nas\\share\\Почта', 'Почта'],
    ['D:\\', 'D:'],
    ['/', ''],
    ['', ''],
    ['/media/u', 'u'],
  ])('%s gives «%s»', (path, name) => {
    expect(typedFolderName(path)).toBe(name);
  });
});

describe('path notes', () => {
  const noted: PathNotes = new Map([['docs', FOLDER_NOT_FOUND_NOTE]]);

  it.each<[string, PathNotes, Backup, string | undefined, PathNotes]>([
    ['added with a folder not there now', NO_PATH_NOTES, record({ path_note: FOLDER_NOT_FOUND_NOTE }), undefined, noted],
    ['added with a folder that is there', NO_PATH_NOTES, record(), undefined, NO_PATH_NOTES],
    ['moved to a folder that is there', noted, record({ path: 'F:\\Документы' }), 'E:\\Документы', NO_PATH_NOTES],
    ['moved to another folder not there', noted, record({ path: 'F:\\Документы', path_note: FOLDER_NOT_FOUND_NOTE }), 'E:\\Документы', noted],
    // Renamed, the folder is still the one not found.
    ['renamed only', noted, record({ name: 'Бумаги' }), 'E:\\Документы', noted],
    ['a note that is empty', NO_PATH_NOTES, record({ path_note: '' }), undefined, NO_PATH_NOTES],
  ])('%s', (_case, before, answer, pathBefore, after) => {
    expect(notePath(before, answer, pathBefore)).toEqual(after);
  });

  it('forgets a backup once it is checked or removed, and no other', () => {
    const two: PathNotes = new Map([...noted, ['mail', FOLDER_NOT_FOUND_NOTE]]);
    expect(forgetPathNote(two, 'docs')).toEqual(new Map([['mail', FOLDER_NOT_FOUND_NOTE]]));
    expect(forgetPathNote(noted, 'mail')).toBe(noted);
  });
});
