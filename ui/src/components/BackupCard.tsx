import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Backup, CheckRun } from '../types';
import { confirmNative, errorText, getHistory, removeBackup, runCheckNow, stopCheck } from '../bridge';
import { CheckFilesCache } from '../checkFilesCache';
import type { RunningCheck } from '../checkProgress';
import { SCHEDULE_LABELS, formatDateTime, formatNextCheck, normalizeSchedule, normalizeStatus } from '../format';
import { firstChangedText } from '../files';
import { StatusPill } from './StatusPill';
import { HistoryPanel } from './HistoryPanel';
import { CheckProgressView } from './CheckProgressView';

interface Props {
  backup: Backup;
  /** The backup's check that progress events show running, whoever started it. */
  running: RunningCheck | undefined;
  /** Why the backup's latest check could not be recorded, until one of its checks is. */
  failure: string | undefined;
  onChanged: (backup: Backup) => void;
  onRemoved: (id: string) => void;
}

// The list keys cards by backup id, so this state outlives list reloads that still
// hold the backup: an open panel stays open and its history is not fetched again.
export function BackupCard({ backup, running, failure, onChanged, onRemoved }: Props) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<CheckRun[] | null>(null);
  const [checking, setChecking] = useState(false);
  // Why the last "Проверить сейчас" failed: a check that could not use its database must
  // not leave an earlier verdict standing unexplained.
  const [checkError, setCheckError] = useState<string | null>(null);
  // Shared by the card's own line and the history rows, so a check's files are asked for once.
  const [checkFiles] = useState(() => new CheckFilesCache());
  const changedFile = useFirstChangedFile(backup, checkFiles);
  const ended = useEndSeen(running, checking);
  // The card's own call answers a moment after its check ends: the progress goes with the
  // end, the disabled button with the answer.
  const inProgress = running !== undefined || (checking && !ended);
  const [stopping, setStopping] = useState(false);
  useEffect(() => {
    if (!inProgress) setStopping(false);
  }, [inProgress]);

  const loadHistory = () =>
    getHistory(backup.id).then(setHistory, () => {
      // Left without a kept history, so the panel keeps saying "Загрузка…" and the next
      // opening asks again.
    });

  const checkNow = async () => {
    // Only a panel the user was looking at when pressing is refreshed; one opened during
    // the check loads its own history at opening.
    const refreshHistory = historyOpen;
    setChecking(true);
    setCheckError(null);
    try {
      const updated = await runCheckNow(backup.id);
      onChanged(updated);
      if (refreshHistory) await loadHistory();
    } catch (error) {
      // The card keeps what it showed, with the reason beneath it.
      setCheckError(errorText(error));
    } finally {
      setChecking(false);
    }
  };

  const stop = async () => {
    setStopping(true);
    let stopped = false;
    try {
      stopped = await stopCheck(backup.id);
    } catch {
      // Nothing to say: the check goes on, and the button is offered again.
    }
    // A stopped check clears the button with its end; with none to stop, the end is
    // already on its way (or came), and there is nothing to wait for.
    if (!stopped) setStopping(false);
  };

  const toggleHistory = () => {
    const open = !historyOpen;
    setHistoryOpen(open);
    if (open && history === null) void loadHistory();
  };

  const remove = async () => {
    let yes = false;
    try {
      yes = await confirmNative(`Убрать «${backup.name}» из отслеживаемых бэкапов?`);
    } catch {
      return;
    }
    if (!yes) return;
    try {
      await removeBackup(backup.id);
      onRemoved(backup.id);
    } catch {
      // The card stays; nothing was removed.
    }
  };

  // A check whose result could not be written must not leave the last good verdict standing.
  const status = failure ? 'error' : normalizeStatus(backup.last_status);
  return (
    <article class={`backup-card status-border-${status}`} data-backup-id={backup.id}>
      <div class="backup-card-head">
        <div class="backup-card-titles">
          <h3>{backup.name}</h3>
          <div class="backup-path" title={backup.path}>
            {backup.path}
          </div>
        </div>
        <StatusPill status={status} />
      </div>
      {backup.last_message ? <p class="backup-message">{backup.last_message}</p> : null}
      {changedFile ? <p class="backup-changed-file">{changedFile}</p> : null}
      {failure ? <p class="form-error backup-check-error">{failure}</p> : null}
      {/* The card's own call fails with the same words as the event of its check. */}
      {checkError && checkError !== failure ? <p class="form-error backup-check-error">{checkError}</p> : null}
      <dl class="backup-meta">
        <div>
          <dt class="meta-label">Проверено</dt>
          <dd class="meta-value">{formatDateTime(backup.last_check_at)}</dd>
        </div>
        <div>
          <dt class="meta-label">Следующая проверка</dt>
          <dd class="meta-value">{formatNextCheck(backup.last_check_at, backup.schedule)}</dd>
        </div>
        <div>
          <dt class="meta-label">Период</dt>
          <dd class="meta-value">{SCHEDULE_LABELS[normalizeSchedule(backup.schedule)]}</dd>
        </div>
      </dl>
      {inProgress ? <CheckProgressView check={running} /> : null}
      <div class="backup-card-actions">
        <button type="button" class="btn btn-primary" disabled={checking || inProgress} onClick={checkNow}>
          {checking || inProgress ? 'Проверяю…' : 'Проверить сейчас'}
        </button>
        {inProgress ? (
          <button type="button" class="btn btn-ghost" disabled={stopping} onClick={stop}>
            {stopping ? 'Останавливаю…' : 'Остановить'}
          </button>
        ) : null}
        <button type="button" class="btn btn-ghost" aria-expanded={historyOpen} onClick={toggleHistory}>
          {historyOpen ? 'Скрыть историю' : 'История проверок'}
        </button>
        <button type="button" class="btn btn-ghost btn-danger" onClick={remove}>
          Убрать
        </button>
      </div>
      {historyOpen ? (
        <HistoryPanel history={history} backupId={backup.id} folder={backup.path} checkFiles={checkFiles} />
      ) : null}
    </article>
  );
}

/**
 * Whether the check seen running ended while the card's own call is open: the call answers
 * only after the end, and until then the card is still checking but has no progress to
 * show. Reset by the next call.
 */
function useEndSeen(running: RunningCheck | undefined, checking: boolean): boolean {
  const [ended, setEnded] = useState(false);
  const wasRunning = useRef(false);
  // Before the paint, so that the ended progress is never shown for a frame.
  useLayoutEffect(() => {
    if (wasRunning.current && running === undefined && checking) setEnded(true);
    wasRunning.current = running !== undefined;
  }, [running, checking]);
  useLayoutEffect(() => {
    if (!checking) setEnded(false);
  }, [checking]);
  return ended;
}

/**
 * Names the first changed file of the backup's last check, when that check failed over
 * changed files; null otherwise, and while the answer is on its way or after it failed.
 */
function useFirstChangedFile(backup: Backup, checkFiles: CheckFilesCache): string | null {
  // The answer carries the check it is about, so that a name never outlives its check:
  // after a newer check nothing is shown until that check's own answer arrives.
  const check = `${backup.last_status} ${backup.last_check_at ?? ''}`;
  const [found, setFound] = useState<{ check: string; text: string | null } | null>(null);

  useEffect(() => {
    if (backup.last_status !== 'error') return undefined;
    let current = true;
    getHistory(backup.id, 1)
      .then(([latest]) =>
        latest && latest.files_changed_unexpectedly > 0 ? checkFiles.load(latest.id).then(firstChangedText) : null,
      )
      .then(
        (text) => {
          if (current) setFound({ check, text });
        },
        () => {
          if (current) setFound(null);
        },
      );
    return () => {
      current = false;
    };
  }, [backup.id, check, checkFiles]);

  return backup.last_status === 'error' && found !== null && found.check === check ? found.text : null;
}
