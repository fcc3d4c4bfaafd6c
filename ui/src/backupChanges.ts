// What the backup dialog sends. A change carries the fields the user changed and nothing
// else, so that a save never overwrites what it did not mean to touch.
import type { Backup, BackupChanges, NewBackup, Schedule } from './types';
import { normalizeSchedule } from './format';
import { samePatterns } from './exclude';

/** The dialog's fields as they are sent: texts trimmed, patterns read from their lines. */
export interface BackupFields {
  name: string;
  path: string;
  schedule: Schedule;
  exclude: string[];
  /** '' when the checks report nowhere. */
  ping_url: string;
  append_only: boolean;
}

/** What the dialog shows when it opens to add a backup. */
export const NO_FIELDS: BackupFields = {
  name: '',
  path: '',
  schedule: 'daily',
  exclude: [],
  ping_url: '',
  append_only: false,
};

/**
 * What the dialog sends to add a backup. The patterns, the ping address and the append-only
 * switch go only when set, so a backup without them is added with the very call it always was.
 */
export function newBackupOf(fields: BackupFields): NewBackup {
  const { name, path, schedule, exclude, ping_url, append_only } = fields;
  const added: NewBackup = { name, path, schedule };
  if (exclude.length > 0) added.exclude = exclude;
  if (ping_url !== '') added.ping_url = ping_url;
  if (append_only) added.append_only = true;
  return added;
}

/** The fields the dialog shows for a backup when it opens. */
export function fieldsOf(backup: Backup): BackupFields {
  return {
    name: backup.name,
    path: backup.path,
    // An unknown word shows as the daily period the native side reads it as.
    schedule: normalizeSchedule(backup.schedule),
    exclude: backup.exclude ?? [],
    ping_url: backup.ping_url ?? '',
    append_only: backup.append_only ?? false,
  };
}

/** The fields that differ from what the dialog opened with; empty when none does. */
export function backupChanges(backup: Backup, fields: BackupFields): BackupChanges {
  const before = fieldsOf(backup);
  const changes: BackupChanges = {};
  if (fields.name !== before.name) changes.name = fields.name;
  if (fields.path !== before.path) changes.path = fields.path;
  if (fields.schedule !== before.schedule) changes.schedule = fields.schedule;
  if (!samePatterns(fields.exclude, before.exclude)) changes.exclude = fields.exclude;
  if (fields.ping_url !== before.ping_url) changes.ping_url = fields.ping_url;
  if (fields.append_only !== before.append_only) changes.append_only = fields.append_only;
  return changes;
}
