// Healing changed files from good copies, as the history's lists tell it: what can be done
// about each file, and what a heal did. Pure functions of the native answers, so they are
// tested without a page.
import type { Backup, FileGroup, HealedFile, HealFailure, HealFailureReason, HealOutcome, Repair } from './types';

export const HEAL_TEXT = 'Восстановить из копии';
export const HEAL_ALL_TEXT = 'Восстановить все';
export const HEALING_BUTTON_TEXT = 'Восстанавливаю…';
export const NO_COPY_TEXT = 'Верной копии среди бэкапов нет';
export const SETTLED_TEXT = 'Уже исправлено';
export const HEAL_STOPPED_TEXT = 'Восстановление остановлено: остальные файлы остались как были';

/**
 * What can be done about the group's file at `index`; null when the answer says nothing
 * usable about it (an older native side, another kind, or a state this page does not know).
 */
export function repairOf(group: FileGroup, index: number): Repair | null {
  if (group.kind !== 'changed' || !Array.isArray(group.repairs)) return null;
  const repair: unknown = group.repairs[index];
  if (typeof repair !== 'object' || repair === null) return null;
  const { state, backup_id, backup_name, rel_path } = repair as Record<string, unknown>;
  switch (state) {
    case 'copy':
      // A copy the page cannot name is no copy it can offer.
      if (typeof backup_name !== 'string' || typeof rel_path !== 'string' || rel_path === '') return null;
      return { state, backup_id: typeof backup_id === 'string' ? backup_id : '', backup_name, rel_path };
    case 'none':
    case 'settled':
      return { state };
    default:
      return null;
  }
}

/** The line under a changed file. */
export function repairText(repair: Repair): string {
  switch (repair.state) {
    case 'copy':
      return `Есть верная копия: ${copyName(repair.backup_name, repair.rel_path)}`;
    case 'none':
      return NO_COPY_TEXT;
    case 'settled':
      return SETTLED_TEXT;
  }
}

/** The line under a file a heal has just restored, naming the copy it came from. */
export function healedText(file: HealedFile): string {
  const restored = 'Восстановлено из копии';
  return file.from_backup_name === '' ? restored : `${restored} ${copyName(file.from_backup_name, file.from_path)}`;
}

function copyName(backupName: string, path: string): string {
  return path === '' ? `«${backupName}»` : `«${backupName}» — ${path}`;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function readHealed(value: unknown): HealedFile | null {
  if (typeof value !== 'object' || value === null) return null;
  const { path, from_backup_id, from_backup_name, from_path } = value as Record<string, unknown>;
  if (typeof path !== 'string' || path === '') return null;
  return { path, from_backup_id: text(from_backup_id), from_backup_name: text(from_backup_name), from_path: text(from_path) };
}

function readFailure(value: unknown): HealFailure | null {
  if (typeof value !== 'object' || value === null) return null;
  const { path, reason, message } = value as Record<string, unknown>;
  if (typeof path !== 'string' || path === '') return null;
  return {
    path,
    // Kept as it came: the page shows the message, never decides by the word.
    reason: text(reason) as HealFailureReason,
    // A failure must never read as nothing: without its line, it still names the file.
    message: text(message) || `«${path}»: восстановить не удалось`,
  };
}

function readBackup(value: unknown): Backup | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  return typeof record.id === 'string' && typeof record.name === 'string' ? (value as Backup) : null;
}

/**
 * A `heal_files` answer as the bridge delivers it. Entries that name no file are left out;
 * anything else missing reads as nothing done, so that no file is ever said restored or
 * failed without the answer saying so.
 */
export function readHealOutcome(answer: unknown): HealOutcome {
  const fields = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const list = <T>(value: unknown, read: (entry: unknown) => T | null): T[] =>
    Array.isArray(value) ? value.map(read).filter((entry): entry is T => entry !== null) : [];
  const entry = fields.entry_id;
  return {
    backup: readBackup(fields.backup),
    healed: list(fields.healed, readHealed),
    failed: list(fields.failed, readFailure),
    stopped: fields.stopped === true,
    entry_id: typeof entry === 'number' && Number.isInteger(entry) ? entry : null,
  };
}

/** What the heals pressed in one list came to, by file, the latest heal of a file winning. */
export interface HealResults {
  healed: ReadonlyMap<string, HealedFile>;
  failed: ReadonlyMap<string, HealFailure>;
  /** The latest heal was stopped. */
  stopped: boolean;
}

export const NO_HEAL_RESULTS: HealResults = { healed: new Map(), failed: new Map(), stopped: false };

/**
 * Whether the group's file at `index` is offered a heal: it has a good copy, and no heal
 * pressed in the list has restored it since the answer came.
 */
export function offersHeal(group: FileGroup, index: number, results: HealResults = NO_HEAL_RESULTS): boolean {
  return repairOf(group, index)?.state === 'copy' && !results.healed.has(group.paths[index]);
}

/**
 * Whether the group offers one button for all its files beside the per-file ones: only when
 * it spares a press, with two files or more to restore.
 */
export function offersHealAll(group: FileGroup, results: HealResults = NO_HEAL_RESULTS): boolean {
  return group.paths.filter((_path, index) => offersHeal(group, index, results)).length >= 2;
}

/** The results after one more heal: a file it restored is no longer failed, and the other way round. */
export function addHealOutcome(results: HealResults, outcome: HealOutcome): HealResults {
  const healed = new Map(results.healed);
  const failed = new Map(results.failed);
  for (const file of outcome.healed) {
    healed.set(file.path, file);
    failed.delete(file.path);
  }
  for (const failure of outcome.failed) {
    failed.set(failure.path, failure);
    healed.delete(failure.path);
  }
  return { healed, failed, stopped: outcome.stopped };
}
