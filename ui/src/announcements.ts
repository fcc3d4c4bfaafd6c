// What the page says to screen readers through its polite live region: a check (or a heal)
// that starts, one that ends, and a verdict that arrives, each once. Progress is never read
// out: it changes many times a second and is on the card for whoever looks.
import type { Backup, CheckProgress } from './types';
import { STATUS_LABELS, normalizeStatus } from './format';
import type { RunningChecks } from './checkProgress';

/** How many of the latest announcements the region keeps; older ones have been read. */
export const KEPT_ANNOUNCEMENTS = 5;

/**
 * The announcement a progress event makes, given the checks running before it: the first
 * event of a run and its end speak, the ones in between do not.
 */
export function progressAnnouncement(before: RunningChecks, event: CheckProgress): string | null {
  const known = before.has(event.backupId);
  // Which run ended is known from its events before: the end itself does not say.
  if (event.phase === 'healing' || before.get(event.backupId)?.phase === 'healing') {
    const heal = `Восстановление файлов «${event.name}»`;
    if (event.phase !== 'ended') return known ? null : `${heal} началось`;
    return event.stopped ? `${heal} остановлено` : `${heal} закончилось`;
  }
  const run = event.full ? 'Полная проверка' : 'Проверка';
  if (event.phase === 'ended') {
    if (!known) return null;
    return event.stopped ? `${run} «${event.name}» остановлена` : `${run} «${event.name}» закончилась`;
  }
  // A verification put off for the battery, and the same one going on again on mains.
  const waited = before.get(event.backupId)?.phase === 'waiting';
  if (event.phase === 'waiting') return waited ? null : `${run} «${event.name}» ждёт подключения к сети`;
  if (waited) return `${run} «${event.name}» продолжается`;
  return known ? null : `${run} «${event.name}» началась`;
}

/** The verdicts a new list brings: a backup whose latest check is newer than the shown one. */
export function verdictAnnouncements(shown: readonly Backup[] | null, next: readonly Backup[]): string[] {
  if (shown === null) return [];
  const before = new Map(shown.map((backup) => [backup.id, backup]));
  return next.flatMap((backup) => {
    const was = before.get(backup.id);
    if (!was || backup.last_check_at === null || backup.last_check_at === was.last_check_at) return [];
    return [verdictText(backup)];
  });
}

export function verdictText(backup: Backup): string {
  const label = STATUS_LABELS[normalizeStatus(backup.last_status)];
  return backup.last_message ? `«${backup.name}»: ${label} — ${backup.last_message}` : `«${backup.name}»: ${label}`;
}

/** A check whose outcome could not be recorded is a verdict too: the card turns red with it. */
export function checkFailedText(name: string, message: string): string {
  return `«${name}»: ${STATUS_LABELS.error} — ${message}`;
}

/** A backup taken with a folder that is not there now: said once, as the card shows it. */
export function pathNoteText(name: string, note: string): string {
  return `«${name}»: ${note}`;
}
