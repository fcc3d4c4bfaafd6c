// The files a check reported, as the history panel and the card show them. Pure
// functions of the native answer, so they are tested without a page.
import type { CheckFiles, CheckRun, FileGroup, FileKind } from './types';
import { repairOf, repairText } from './repairs';
import { filesCount } from './format';

/** In the order the panel lists the groups. */
export const FILE_KINDS: readonly FileKind[] = [
  'encrypted',
  'replaced',
  'changed',
  'missing',
  'unreadable',
  'moved',
  'healed',
];

export const FILE_KIND_HEADINGS: Record<FileKind, string> = {
  changed: 'Изменились без изменения даты',
  missing: 'Пропали',
  unreadable: 'Не удалось прочитать',
  moved: 'Перемещены',
  healed: 'Восстановлены из копий',
  replaced: 'Изменились вместе с датой',
  encrypted: 'Содержимое стало похоже на зашифрованное',
};

/** The heading of changed files in a backup whose files are only added: their date says nothing. */
export const APPEND_ONLY_CHANGED_HEADING = 'Изменились, хотя файлы только добавляются';

/** Whether a run found (or, a heal, restored) any file worth listing, so that its row offers the list. */
export function runHasFiles(run: CheckRun): boolean {
  // Counts from an older native side may be absent; they count as none.
  const counts = [run.files_changed_unexpectedly, run.files_missing, run.files_unreadable, run.files_moved, run.files_healed];
  return counts.some((count) => (count || 0) > 0);
}

/** Whether the history entry is a check; entries of older versions are all checks. */
export function isCheck(run: CheckRun): boolean {
  return (run.kind ?? 'check') === 'check';
}

/**
 * The newest check of a history given newest first; null when it holds none. A heal or an
 * accept on top does not count: only a check speaks for the files as they are.
 */
export function latestCheck(history: readonly CheckRun[]): CheckRun | null {
  return history.find(isCheck) ?? null;
}

/**
 * The history row's note about moved files, beside the verdict the native side wrote: that
 * verdict does not count them, since a move alone is no problem. Null when none moved.
 */
export function movedNote(run: CheckRun): string | null {
  const moved = run.files_moved || 0;
  return moved > 0 ? `перемещено: ${moved}` : null;
}

/**
 * The groups worth showing, in the panel's order: empty ones are left out, and so is any
 * kind the page has no heading for.
 */
export function shownGroups(files: CheckFiles): FileGroup[] {
  return FILE_KINDS.flatMap((kind) => files.files.filter((group) => group.kind === kind && group.total > 0));
}

export function groupHeading(group: FileGroup, files?: CheckFiles): string {
  const appendOnly = group.kind === 'changed' && (files?.reasons ?? []).includes('append_only_changed');
  return `${appendOnly ? APPEND_ONLY_CHANGED_HEADING : FILE_KIND_HEADINGS[group.kind]} (${group.total})`;
}

/** How many of the group's files were cut off the list. */
export function hiddenCount(group: FileGroup): number {
  return Math.max(0, group.total - group.paths.length);
}

export function moreText(count: number): string {
  return `и ещё ${count}`;
}

/**
 * How a listed file reads: its path; for a moved file "where it was → where it is"; for a
 * healed one "path ← the copy it came from". One whose other end did not come with the
 * answer reads as its path alone.
 */
export function fileEntryText(group: FileGroup, index: number): string {
  const path = group.paths[index];
  const from = movedFrom(group, index);
  if (from !== null) return `${from} → ${path}`;
  const source = healedFrom(group, index);
  return source === null ? path : `${path} ← ${source}`;
}

/** Where the group's file at `index` was before it moved; null when it did not move or it is not known. */
export function movedFrom(group: FileGroup, index: number): string | null {
  if (group.kind !== 'moved') return null;
  return group.from?.[index] || null;
}

/** Where the group's healed file at `index` got its content from; null when it is no healed file or it is not known. */
export function healedFrom(group: FileGroup, index: number): string | null {
  if (group.kind !== 'healed') return null;
  return group.from?.[index] || null;
}

/**
 * The list as "Скопировать список" puts it on the clipboard: what the panel shows, as lines;
 * what can be done about a changed file goes under it, indented.
 */
export function filesListText(files: CheckFiles): string {
  return shownGroups(files)
    .map((group) => {
      const entries = group.paths.flatMap((_path, index) => {
        const repair = repairOf(group, index);
        const entry = fileEntryText(group, index);
        return repair === null ? [entry] : [entry, `  ${repairText(repair)}`];
      });
      const lines = [groupHeading(group, files), ...entries];
      const hidden = hiddenCount(group);
      if (hidden > 0) lines.push(moreText(hidden));
      return lines.join('\n');
    })
    .join('\n\n');
}

export const ACCEPT_CHANGES_QUESTION =
  'Принять текущее содержимое изменённых файлов как верное? Тальмира перестанет сообщать о них, пока они не изменятся снова.';

/** What the changed group says once the user has taken the changes as their own. */
export function acceptedText(count: number): string {
  return `Изменения приняты: ${filesCount(count)}. Следующие проверки сравнивают с новым содержимым.`;
}

/**
 * The card's line about a check that found changed files: the first of them still damaged,
 * and how many more there are. Null when the check found none, or every listed one is
 * settled since (restored, accepted, or found good again).
 */
export function firstChangedText(files: CheckFiles): string | null {
  const changed = files.files.find((group) => group.kind === 'changed');
  if (!changed || changed.total <= 0) return null;
  const damaged = changed.paths.filter((_path, index) => repairOf(changed, index)?.state !== 'settled');
  if (damaged.length === 0) return null;
  const left = changed.total - (changed.paths.length - damaged.length);
  const [first] = damaged;
  return left > 1 ? `${first} ${moreText(left - 1)}` : first;
}

/**
 * A file of the backup as a full path: the backup folder joined with the native side's
 * relative path ("/" between components). A folder written Windows-style (a "\" and no "/")
 * gets "\" throughout; any other keeps "/". A folder that already ends with the separator
 * (a drive root, "/") is not given a second one.
 */
export function joinBackupPath(folder: string, relative: string): string {
  const windows = folder.includes('\\') && !folder.includes('/');
  const separator = windows ? '\\' : '/';
  const tail = windows ? relative.replace(/\//g, '\\') : relative;
  return folder.endsWith(separator) ? folder + tail : folder + separator + tail;
}
