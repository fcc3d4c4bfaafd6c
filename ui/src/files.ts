// The files a check found wrong, as the history panel and the card show them. Pure
// functions of the native answer, so they are tested without a page.
import type { CheckFiles, CheckRun, FileGroup, FileKind } from './types';

/** In the order the panel lists the groups. */
export const FILE_KINDS: readonly FileKind[] = ['changed', 'missing', 'unreadable'];

export const FILE_KIND_HEADINGS: Record<FileKind, string> = {
  changed: 'Изменились без изменения даты',
  missing: 'Пропали',
  unreadable: 'Не удалось прочитать',
};

/** Whether a run found any file worth listing, so that its row offers the list. */
export function runHasFiles(run: CheckRun): boolean {
  // Counts from an older native side may be absent; they count as none.
  return (run.files_changed_unexpectedly || 0) + (run.files_missing || 0) + (run.files_unreadable || 0) > 0;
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

/** The list as "Скопировать список" puts it on the clipboard: what the panel shows, as lines. */
export function filesListText(files: CheckFiles): string {
  return shownGroups(files)
    .map((group) => {
      const lines = [groupHeading(group), ...group.paths];
      const hidden = hiddenCount(group);
      if (hidden > 0) lines.push(moreText(hidden));
      return lines.join('\n');
    })
    .join('\n\n');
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
