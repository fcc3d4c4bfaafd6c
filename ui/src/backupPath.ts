// What the native side says about a backup's path when one is added or changed: a refusal
// the dialog shows under the path field, or a note about a folder that is not there now,
// which the card keeps until a check of the backup has looked for itself. A refusal is known
// to be about the path by its reason, not by its text.
import { refusalReason } from './bridge';
import type { Backup } from './types';

export const FOLDER_NOT_FOUND_NOTE =
  'Папка сейчас не найдена — если это диск, который подключается иногда, всё в порядке: проверка дождётся его';

/**
 * Whether a refusal of adding or changing a backup is about the path typed: not a folder's
 * full path, or the folder of another backup.
 */
export function isPathRefusal(reason: unknown): boolean {
  const word = refusalReason(reason);
  return word === 'path_refused' || word === 'path_taken';
}

/** An example of a full path in the style of the system the window runs on. */
export function pathPlaceholder(userAgent: string = navigator.userAgent): string {
  return /Windows/.test(userAgent) ? 'например, D:\\Backups\\Documents' : 'например, /media/usb/Backups/Documents';
}

/**
 * The name a path typed or pasted gives: its last folder's, whichever separator, with any at
 * the end; nothing while the path holds no name yet (a "/" alone).
 */
export function typedFolderName(path: string): string {
  const pieces = path.trim().split(/[\\/]/).filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : '';
}

/** The notes about the backups' paths, by backup id. */
export type PathNotes = ReadonlyMap<string, string>;

export const NO_PATH_NOTES: PathNotes = new Map();

/**
 * The notes after the answer to adding or changing a backup: the answer's note, when it has
 * one; none once the path changed without one. A change that left the path alone leaves its
 * note standing.
 */
export function notePath(notes: PathNotes, answer: Backup, pathBefore?: string): PathNotes {
  const note = typeof answer.path_note === 'string' && answer.path_note !== '' ? answer.path_note : null;
  if (note !== null) {
    if (notes.get(answer.id) === note) return notes;
    return new Map(notes).set(answer.id, note);
  }
  return answer.path === pathBefore ? notes : forgetPathNote(notes, answer.id);
}

/** The notes without the backup's: a check of it has looked at the folder, or it is gone. */
export function forgetPathNote(notes: PathNotes, backupId: string): PathNotes {
  if (!notes.has(backupId)) return notes;
  const next = new Map(notes);
  next.delete(backupId);
  return next;
}
