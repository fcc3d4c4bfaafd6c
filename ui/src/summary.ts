// The line above the cards that tells at a glance how the backups stand: all of them in
// order, or how many need attention and which. Pure functions of the list, tested without a
// page.
import type { Backup, CheckStatus } from './types';
import { formatCount, normalizeStatus, plural } from './format';

/** A backup the summary names: its verdict is a warning or a problem. */
export interface NeedsAttention {
  id: string;
  name: string;
  status: Extract<CheckStatus, 'warning' | 'error'>;
}

export interface ListSummary {
  /** The line itself. */
  text: string;
  /** The backups that need attention, in the list's order; each is a link to its card. */
  attention: NeedsAttention[];
}

/** "из 5 бэкапов", "из 21 бэкапа": after "из", singular only after 1 (not 11). */
function ofBackups(count: number): string {
  return `${formatCount(count)} ${count % 10 === 1 && count % 100 !== 11 ? 'бэкапа' : 'бэкапов'}`;
}

/**
 * The summary of the list as the cards show it: `statusOf` gives a card's verdict (a check
 * that could not be recorded shows as a problem there, whatever the record says).
 */
export function listSummary(backups: readonly Backup[], statusOf: (backup: Backup) => CheckStatus): ListSummary {
  const total = backups.length;
  const attention: NeedsAttention[] = [];
  let pending = 0;
  for (const backup of backups) {
    const status = normalizeStatus(statusOf(backup));
    if (status === 'warning' || status === 'error') attention.push({ id: backup.id, name: backup.name, status });
    else if (status === 'pending') pending += 1;
  }
  if (attention.length > 0) {
    const verb = plural(attention.length, 'Требует', 'Требуют', 'Требуют');
    return { text: `${verb} внимания: ${formatCount(attention.length)} из ${formatCount(total)}`, attention };
  }
  const ok = total - pending;
  if (pending === 0) {
    const text = total === 1 ? 'Бэкап в порядке' : `Все ${formatCount(total)} ${plural(total, 'бэкап', 'бэкапа', 'бэкапов')} в порядке`;
    return { text, attention };
  }
  if (ok === 0) {
    const text = total === 1 ? 'Бэкап ещё не проверялся' : `Ещё не проверен ни один из ${ofBackups(total)}`;
    return { text, attention };
  }
  const waiting = plural(pending, 'ещё не проверялся', 'ещё не проверялись', 'ещё не проверялись');
  return { text: `В порядке: ${formatCount(ok)} из ${formatCount(total)}, ${waiting}: ${formatCount(pending)}`, attention };
}
