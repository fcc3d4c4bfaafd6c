import { describe, expect, it } from 'vitest';
import {
  FILE_PATH_REFUSAL,
  FOLDER_NOT_FOUND_NOTE,
  HOME_PATH_REFUSAL,
  NO_PATH_NOTES,
  RELATIVE_PATH_REFUSAL,
  forgetPathNote,
  isPathRefusal,
  notePath,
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

describe('isPathRefusal', () => {
  it.each<[string, unknown, boolean]>([
    ['a relative path', RELATIVE_PATH_REFUSAL, true],
    ['a «~»', HOME_PATH_REFUSAL, true],
    ['a file', FILE_PATH_REFUSAL, true],
    // Other refusals are the form's: the path is not known to be at fault.
    ['a database failure', 'Ошибка базы данных: database or disk is full', false],
    ['a bad pattern', 'Шаблон «[» не разобран', false],
    ['a refusal quoting a path refusal', `Ошибка: ${HOME_PATH_REFUSAL}`, false],
    ['no text', { message: HOME_PATH_REFUSAL }, false],
  ])('%s', (_case, reason, about) => {
    expect(isPathRefusal(reason)).toBe(about);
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
