import { describe, expect, it } from 'vitest';
import { NO_FIELDS, backupChanges, fieldsOf, newBackupOf, type BackupFields } from '../../src/backupChanges';
import type { Backup, BackupChanges, Schedule } from '../../src/types';

const stored: Backup = {
  id: 'b-1',
  name: 'Документы',
  path: 'D:\\Backups\\Documents',
  schedule: 'weekly',
  created_at: '2026-01-01T10:00:00+00:00',
  last_check_at: null,
  last_status: 'pending',
  last_message: null,
  exclude: ['Thumbs.db', '*.tmp'],
  ping_url: 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03',
  ping_failure: null,
};

describe('fieldsOf', () => {
  it('shows the stored values', () => {
    expect(fieldsOf(stored)).toEqual({
      name: 'Документы',
      path: 'D:\\Backups\\Documents',
      schedule: 'weekly',
      exclude: ['Thumbs.db', '*.tmp'],
      ping_url: 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03',
      append_only: false,
    });
  });

  it.each<[string, Partial<Backup>, Partial<BackupFields>]>([
    ['a record from before the patterns, as none', { exclude: undefined }, { exclude: [] }],
    ['a record from before ping addresses, as none', { ping_url: undefined }, { ping_url: '' }],
    ['a record from before the append-only switch, as off', { append_only: undefined }, { append_only: false }],
    ['an unknown period, as the daily one the native side reads', { schedule: 'yearly' as Schedule }, { schedule: 'daily' }],
  ])('reads %s', (_case, record, shown) => {
    expect(fieldsOf({ ...stored, ...record })).toMatchObject(shown);
  });
});

describe('backupChanges', () => {
  const unchanged = fieldsOf(stored);

  it.each<[string, Partial<BackupFields>, BackupChanges]>([
    ['nothing', {}, {}],
    ['the name', { name: 'Документы Анны' }, { name: 'Документы Анны' }],
    ['the folder', { path: 'E:\\Backups\\Documents' }, { path: 'E:\\Backups\\Documents' }],
    ['the period', { schedule: 'monthly' }, { schedule: 'monthly' }],
    ['a pattern more', { exclude: ['Thumbs.db', '*.tmp', '~$*'] }, { exclude: ['Thumbs.db', '*.tmp', '~$*'] }],
    ['the patterns, all gone', { exclude: [] }, { exclude: [] }],
    ['the patterns, reordered', { exclude: ['*.tmp', 'Thumbs.db'] }, { exclude: ['*.tmp', 'Thumbs.db'] }],
    ['another ping address', { ping_url: 'https://kuma.local/api/push/Xy12' }, { ping_url: 'https://kuma.local/api/push/Xy12' }],
    ['the ping address removed, as an empty one', { ping_url: '' }, { ping_url: '' }],
    ['the append-only switch turned on', { append_only: true }, { append_only: true }],
    [
      'everything',
      { name: 'Архив', path: '/mnt/nas/Архив', schedule: 'daily', exclude: ['**/cache/'], ping_url: '' },
      { name: 'Архив', path: '/mnt/nas/Архив', schedule: 'daily', exclude: ['**/cache/'], ping_url: '' },
    ],
  ])('sends %s', (_case, edited, expected) => {
    expect(backupChanges(stored, { ...unchanged, ...edited })).toEqual(expected);
  });

  it.each<[string, Partial<Backup>, Partial<BackupFields>, BackupChanges]>([
    ['no patterns kept for a record from before them', { exclude: undefined }, { exclude: [] }, {}],
    ['patterns given to a record from before them', { exclude: undefined }, { exclude: ['*.tmp'] }, { exclude: ['*.tmp'] }],
    ['an unknown period left as shown', { schedule: 'yearly' as Schedule }, { schedule: 'daily' }, {}],
    ['no ping address kept for a record from before them', { ping_url: undefined }, { ping_url: '' }, {}],
    [
      'a ping address given to a record from before them',
      { ping_url: undefined },
      { ping_url: 'https://hc-ping.com/abc' },
      { ping_url: 'https://hc-ping.com/abc' },
    ],
  ])('sends nothing more than needed for %s', (_case, record, edited, expected) => {
    const backup = { ...stored, ...record };
    expect(backupChanges(backup, { ...fieldsOf(backup), ...edited })).toEqual(expected);
  });
});

describe('newBackupOf', () => {
  it.each<[string, Partial<BackupFields>, object]>([
    ['leaves out no patterns and no ping address', {}, { name: 'Фото', path: 'D:\\Фото', schedule: 'daily' }],
    ['sends the patterns there are', { exclude: ['*.tmp'] }, { name: 'Фото', path: 'D:\\Фото', schedule: 'daily', exclude: ['*.tmp'] }],
    [
      'sends a ping address',
      { ping_url: 'https://hc-ping.com/abc' },
      { name: 'Фото', path: 'D:\\Фото', schedule: 'daily', ping_url: 'https://hc-ping.com/abc' },
    ],
    [
      'sends the append-only switch when on',
      { append_only: true },
      { name: 'Фото', path: 'D:\\Фото', schedule: 'daily', append_only: true },
    ],
  ])('%s', (_case, fields, expected) => {
    expect(newBackupOf({ ...NO_FIELDS, name: 'Фото', path: 'D:\\Фото', ...fields })).toStrictEqual(expected);
  });
});
