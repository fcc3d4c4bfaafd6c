import type { Backup } from '../types';
import type { CheckFailures } from '../checkFailures';
import { STATUS_LABELS, normalizeStatus } from '../format';
import { listSummary } from '../summary';

interface Props {
  backups: readonly Backup[];
  /** Checks that could not be recorded: their cards show a problem, and so does the line. */
  failures: CheckFailures;
}

/**
 * How the backups stand, above their cards: with many of them, the ones that need attention
 * are named here, each a link that brings its card into view and gives it the focus.
 */
export function ListSummaryLine({ backups, failures }: Props) {
  const summary = listSummary(backups, (backup) => (failures.has(backup.id) ? 'error' : normalizeStatus(backup.last_status)));
  const show = (id: string) => {
    const card = document.querySelector<HTMLElement>(`.backup-card[data-backup-id="${CSS.escape(id)}"]`);
    if (!card) return;
    // Within the list's own scroll area; the focus then goes on from the card.
    card.scrollIntoView({ block: 'nearest' });
    card.focus({ preventScroll: true });
  };
  const worst = summary.attention.some((backup) => backup.status === 'error') ? 'error' : 'warning';
  return (
    <p class={`list-summary list-summary-${summary.attention.length > 0 ? worst : 'ok'}`}>
      <span class="list-summary-text">{summary.text}</span>
      {summary.attention.length > 0 ? (
        <span class="list-summary-links">
          {summary.attention.map((backup) => (
            // The dot says the verdict to the eye; the name with its verdict says it to the ear.
            <button
              key={backup.id}
              type="button"
              class={`link-button list-summary-link list-summary-link-${backup.status}`}
              aria-label={`${backup.name}: ${STATUS_LABELS[backup.status]}`}
              onClick={() => show(backup.id)}
            >
              {backup.name}
            </button>
          ))}
        </span>
      ) : null}
    </p>
  );
}
