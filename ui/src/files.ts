// The files a check reported, as the history panel and the card show them. Pure
// functions of the native answer, so they are tested without a page.
import type { CheckFiles, CheckRun, FileGroup, FileKind } from './types';

/** In the order the panel lists the groups. */
export const FILE_KINDS: readonly FileKind[] = ['changed', 'missing', 'unreadable', 'moved'];

export const FILE_KIND_HEADINGS: Record<FileKind, string> = {
  changed: 'Изменились без изменения даты',
  missing: 'Пропали',
  unreadable: 'Не удалось прочитать',
  moved: 'Перемещены',
};

/** Whether a run found any file worth listing, so that its row offers the list. */
export function runHasFiles(run: CheckRun): boolean {
  // Counts from an older native side may be absent; they count as none.
  const counts = [run.files_changed_unexpectedly, run.files_missing, run.files_unreadable, run.files_moved];
  return counts.some((count) => (count || 0) > 0);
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

export function groupHeading(group: FileGroup): string {
  return `${FILE_KIND_HEADINGS[group.kind]} (${group.total})`;
}

/** How many of the group's files were cut off the list. */
export function hiddenCount(group: FileGroup): number {
  return Math.max(0, group.total - group.paths.length);
}

export function moreText(count: number): string {
  return `и ещё ${count}`;
}

/**
 * How a listed file reads: its path, or for a moved file "where it was → where it is". A
 * moved file whose earlier place did not come with the answer reads as its path alone.
 */
export function fileEntryText(group: FileGroup, index: number): string {
  const from = movedFrom(group, index);
  const path = group.paths[index];
  return from === null ? path : `${from} → ${path}`;
}

/** Where the group's file at `index` was before it moved; null when it did not move or it is not known. */
export function movedFrom(group: FileGroup, index: number): string | null {
  if (group.kind !== 'moved') return null;
  return group.from?.[index] || null;
}

/** The group's listed files as they read, in the answer's order. */
export function fileEntries(group: FileGroup): string[] {
  return group.paths.map((_path, index) => fileEntryText(group, index));
}

/** The list as "Скопировать список" puts it on the clipboard: what the panel shows, as lines. */
export function filesListText(files: CheckFiles): string {
  return shownGroups(files)
    .map((group) => {
      const lines = [groupHeading(group), ...fileEntries(group)];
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
  return `Изменения приняты: ${count} файл(ов). Следующие проверки сравнивают с новым содержимым.`;
}

/**
 * The card's line about a check that found changed files: the first of them, and how many
 * more there are. Null when the check found none.
 */
export function firstChangedText(files: CheckFiles): string | null {
  const changed = files.files.find((group) => group.kind === 'changed');
  if (!changed || changed.total <= 0 || changed.paths.length === 0) return null;
  const [first] = changed.paths;
  return changed.total > 1 ? `${first} ${moreText(changed.total - 1)}` : first;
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
