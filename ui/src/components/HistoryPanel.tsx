import type { CheckRun } from '../types';
import { formatDateTime } from '../format';
import { StatusPill } from './StatusPill';

/** `history` null means nothing has arrived yet (still loading, or the last request failed). */
export function HistoryPanel({ history }: { history: CheckRun[] | null }) {
  return (
    <div class="backup-history">
      {history === null ? (
        <p class="loading">Загрузка…</p>
      ) : history.length === 0 ? (
        <p class="history-empty">Пока нет ни одной проверки.</p>
      ) : (
        <ul class="history-list">
          {history.map((run) => (
            <li key={run.id} class="history-row">
              <StatusPill status={run.status} />
              <div class="history-row-body">
                <span class="history-time">{formatDateTime(run.started_at)}</span>
                <span class="history-message">{run.message}</span>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
