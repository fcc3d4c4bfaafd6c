// Checks whose outcome never reached the database, as the cards show them. Reloading the
// list cannot tell about them (it shows the state from before the check), so the page keeps
// what the events said until a check of that backup is recorded again. Pure functions of
// the events, so they are tested without a page.
import type { CheckFailed } from './types';

/** The message of the latest unrecorded check, by backup id. */
export type CheckFailures = ReadonlyMap<string, string>;

export const NO_CHECK_FAILURES: CheckFailures = new Map();

/** A `check-failed` event as the bridge delivers it; null when it names no backup or says nothing. */
export function readCheckFailed(payload: unknown): CheckFailed | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { backupId, message } = payload as Record<string, unknown>;
  if (typeof backupId !== 'string' || typeof message !== 'string' || message === '') return null;
  return { backupId, message };
}

/** The failures after one more: a later failure of the same backup replaces the earlier. */
export function noteCheckFailed(failures: CheckFailures, event: CheckFailed): CheckFailures {
  if (failures.get(event.backupId) === event.message) return failures;
  const next = new Map(failures);
  next.set(event.backupId, event.message);
  return next;
}

/** The failures without the backup's, once one of its checks has been recorded. */
export function forgetCheckFailed(failures: CheckFailures, backupId: string): CheckFailures {
  if (!failures.has(backupId)) return failures;
  const next = new Map(failures);
  next.delete(backupId);
  return next;
}
