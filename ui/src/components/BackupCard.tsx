import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Backup, CheckRun, Coverage, HealOutcome } from '../types';
import {
  confirmNative,
  errorText,
  getCoverage,
  getHistory,
  healFiles,
  removeBackup,
  runCheckNow,
  stopCheck,
  verifyBackup,
} from '../bridge';
import { CheckFilesCache } from '../checkFilesCache';
import { CHECKING_TEXT, WAITS_FOR_MAINS_TEXT, type RunningCheck } from '../checkProgress';
import { NO_COVERAGE_LINES, coverageLines, folderAway, hasCoverage, verifyText, verifyingElsewhere } from '../coverage';
import { SCHEDULE_LABELS, formatDateTime, formatNextCheck, normalizeSchedule, normalizeStatus } from '../format';
import { firstChangedText, isCheck, latestCheck } from '../files';
import { withoutPatternsText } from '../exclude';
import { pingLine } from '../ping';
import { StatusPill } from './StatusPill';
import { HistoryPanel } from './HistoryPanel';
import type { FileFixes } from './CheckFilesList';
import { CheckProgressView } from './CheckProgressView';
import { ShortenedPath } from './ShortenedPath';

interface Props {
  backup: Backup;
  /** The backup's check that progress events show running, whoever started it. */
  running: RunningCheck | undefined;
  /** Why the backup's latest check could not be recorded, until one of its checks is. */
  failure: string | undefined;
  /** What adding or changing the backup said about its folder, until a check looks at it. */
  pathNote: string | undefined;
  /** Changes with every load of the list, when the card asks for its coverage again. */
  listLoad: number;
  onChanged: (backup: Backup) => void;
  /** Opens the dialog that changes the backup. */
  onEdit: (backup: Backup) => void;
  onRemoved: (id: string) => void;
}

// The list keys cards by backup id, so this state outlives list reloads that still
// hold the backup: an open panel stays open and its history is not fetched again.
export function BackupCard({ backup, running, failure, pathNote, listLoad, onChanged, onEdit, onRemoved }: Props) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<CheckRun[] | null>(null);
  // The card's own run whose call is open: "Проверить сейчас", the full verification, or a
  // heal pressed in its history.
  const [calling, setCalling] = useState<RunKind | null>(null);
  // Why the card's last run failed or was refused: a check that could not use its database
  // must not leave an earlier verdict standing unexplained.
  const [checkError, setCheckError] = useState<string | null>(null);
  // Shared by the card's own line and the history rows, so a check's files are asked for once.
  const [checkFiles] = useState(() => new CheckFilesCache());
  const [filesDropped, dropFiles] = useDroppedFiles(backup, checkFiles);
  const changedFile = useFirstChangedFile(backup, checkFiles, filesDropped);
  const ended = useEndSeen(running, calling !== null);
  // The card's own call answers a moment after its run ends: the progress goes with the
  // end, the disabled buttons with the answer.
  const inProgress = running !== undefined || (calling !== null && !ended);
  // While either run goes on both buttons wait: the native side refuses one beside the other.
  const busy = calling !== null || inProgress;
  // The events tell which run it is, whoever started it; before the first one only the
  // card's own call knows.
  const healingNow = running ? running.phase === 'healing' : calling === 'heal';
  const full = running ? running.full : calling === 'verify';
  const checkingNow = calling === 'check' || (inProgress && !full && !healingNow);
  const verifyingNow = calling === 'verify' || (inProgress && full && !healingNow);
  const runsOver = useRunsOver(busy);
  const exclude = backup.exclude ?? [];
  const ping = pingLine(backup.ping_url);
  const pingFailure = backup.ping_failure ?? null;
  // Another folder or other patterns may change what the checks vouch for.
  const settings = `${backup.path}\n${exclude.join('\n')}`;
  const coverage = useCoverage(backup.id, listLoad, runsOver, settings);
  // A folder the last check did not find vouches for nothing now, and a verification would
  // only fail: the card offers neither until a check finds the folder again.
  const away = folderAway(backup);
  const lines = away ? NO_COVERAGE_LINES : coverageLines(coverage, busy);
  // Its own would only wait for that one, then read everything again: the line says why not.
  const elsewhere = verifyingElsewhere(coverage);
  const verificationLineId = `backup-verification-${backup.id}`;
  const [stopping, setStopping] = useState(false);
  useEffect(() => {
    if (!inProgress) setStopping(false);
  }, [inProgress]);

  const loadHistory = () =>
    getHistory(backup.id).then(setHistory, () => {
      // Left without a kept history, so the panel keeps saying "Загрузка…" and the next
      // opening asks again.
    });

  const card = useRef<HTMLElement>(null);
  const checkButton = useRef<HTMLButtonElement>(null);
  const verifyButtonElement = useRef<HTMLButtonElement>(null);
  const focusBackAfter = useFocusBackAfterRun(
    busy,
    card,
    (kind) => (kind === 'verify' ? verifyButtonElement.current : null) ?? checkButton.current,
  );

  const startRun = async (kind: RunKind) => {
    // Only a panel the user was looking at when pressing is refreshed; one opened during
    // the run loads its own history at opening.
    const refreshHistory = historyOpen;
    focusBackAfter(kind);
    setCalling(kind);
    setCheckError(null);
    try {
      const updated = await (kind === 'verify' ? verifyBackup : runCheckNow)(backup.id);
      onChanged(updated);
      if (refreshHistory) await loadHistory();
    } catch (error) {
      // The card keeps what it showed, with the reason beneath it.
      setCheckError(errorText(error));
    } finally {
      setCalling(null);
    }
  };
  const checkNow = () => startRun('check');
  const verify = () => startRun('verify');

  // The list that pressed it shows what came of it, a refusal included.
  const heal = async (paths?: readonly string[]): Promise<HealOutcome> => {
    setCalling('heal');
    try {
      const outcome = await healFiles(backup.id, paths);
      // The restored files are no longer damaged, whatever the verdict says now.
      dropFiles();
      if (outcome.backup !== null && outcome.backup.id === backup.id) onChanged(outcome.backup);
      // The heal has a history entry of its own.
      void loadHistory();
      return outcome;
    } finally {
      setCalling(null);
    }
  };
  const accepted = () => {
    dropFiles();
    // Accepting has a history entry of its own too.
    if (historyOpen) void loadHistory();
  };
  const fixes: FileFixes = { backupId: backup.id, busy, heal, accepted };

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
      yes = await confirmNative(removeQuestion(backup.name));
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
  // Offered once the checks have looked at the backup: before that, its first check reads
  // every file anyway. A verification under way keeps its button whatever the coverage says.
  const titleId = `backup-title-${backup.id}`;
  // Each button is named with its backup too: a list of buttons, as a screen reader offers it,
  // has a «Проверить сейчас» for every card.
  const named = (what: string) => {
    const id = `backup-${what}-${backup.id}`;
    return { id, 'aria-labelledby': `${id} ${titleId}` };
  };
  const verifyButton =
    (hasCoverage(coverage) && !away) || verifyingNow ? (
      <button
        ref={verifyButtonElement}
        {...named('verify')}
        type="button"
        class={lines.fingerprints ? 'btn btn-ghost btn-small' : 'btn btn-ghost'}
        disabled={busy || elsewhere}
        aria-describedby={elsewhere && lines.verification ? verificationLineId : undefined}
        onClick={verify}
      >
        {verifyingNow ? CHECKING_TEXT : verifyText(coverage)}
      </button>
    ) : null;
  return (
    // Focusable by the page alone: a backup just added takes the focus, so that the keyboard
    // and screen readers go on from it.
    <article
      ref={card}
      class={`backup-card status-border-${status}`}
      data-backup-id={backup.id}
      tabIndex={-1}
      aria-labelledby={titleId}
    >
      <div class="backup-card-head">
        <div class="backup-card-titles">
          <h2 id={titleId}>{backup.name}</h2>
          <ShortenedPath class="backup-path" path={backup.path} />
          {pathNote ? <div class="backup-path-note">{pathNote}</div> : null}
          {exclude.length > 0 ? (
            <div class="backup-exclude" title={exclude.join('\n')}>
              {withoutPatternsText(exclude.length)}
            </div>
          ) : null}
          {ping !== null ? <div class="backup-ping">{ping}</div> : null}
        </div>
        <StatusPill status={status} />
      </div>
      {backup.last_message ? <p class="backup-message">{backup.last_message}</p> : null}
      {changedFile ? <p class="backup-changed-file">{changedFile}</p> : null}
      {failure ? <p class="form-error backup-check-error">{failure}</p> : null}
      {/* The card's own call fails with the same words as the event of its check. */}
      {checkError && checkError !== failure ? <p class="form-error backup-check-error">{checkError}</p> : null}
      {/* About the report, not the backup: the verdict above stands whatever became of it. */}
      {pingFailure !== null ? <p class="ping-failure">{pingFailure}</p> : null}
      <dl class="backup-meta">
        <div>
          <dt class="meta-label">Проверено</dt>
          <dd class="meta-value">{formatDateTime(backup.last_check_at)}</dd>
        </div>
        <div>
          <dt class="meta-label">Следующая проверка</dt>
          {/* Due, and left for mains by the scheduler: a time already past would say nothing. */}
          <dd class="meta-value">
            {backup.waits_for_mains === true && !inProgress
              ? WAITS_FOR_MAINS_TEXT
              : formatNextCheck(backup.last_check_at, backup.schedule)}
          </dd>
        </div>
        <div>
          <dt class="meta-label">Период</dt>
          <dd class="meta-value">{SCHEDULE_LABELS[normalizeSchedule(backup.schedule)]}</dd>
        </div>
      </dl>
      {lines.fingerprints || lines.reread || lines.verification ? (
        <div class="backup-coverage">
          {/* Files without a fingerprint are what a full verification is for: it is offered right there. */}
          {lines.fingerprints ? (
            <div class="backup-coverage-offer">
              <p class="backup-coverage-line">{lines.fingerprints}</p>
              {verifyButton}
            </div>
          ) : null}
          {lines.reread ? <p class="backup-coverage-line">{lines.reread}</p> : null}
          {lines.verification ? (
            <p id={verificationLineId} class="backup-coverage-line">
              {lines.verification}
            </p>
          ) : null}
        </div>
      ) : null}
      {inProgress ? <CheckProgressView check={running} full={full} healing={healingNow} /> : null}
      <div class="backup-card-actions">
        <button ref={checkButton} {...named('check')} type="button" class="btn btn-primary" disabled={busy} onClick={checkNow}>
          {checkingNow ? CHECKING_TEXT : 'Проверить сейчас'}
        </button>
        {lines.fingerprints ? null : verifyButton}
        {inProgress ? (
          <button {...named('stop')} type="button" class="btn btn-ghost" disabled={stopping} onClick={stop}>
            {stopping ? 'Останавливаю…' : 'Остановить'}
          </button>
        ) : null}
        <button {...named('history')} type="button" class="btn btn-ghost" aria-expanded={historyOpen} onClick={toggleHistory}>
          {historyOpen ? 'Скрыть историю' : 'История проверок'}
        </button>
        {/* Offered in every state: with the folder gone, this is how the backup is pointed at where it went. */}
        <button {...named('edit')} type="button" class="btn btn-ghost" disabled={busy} onClick={() => onEdit(backup)}>
          Изменить
        </button>
        <button {...named('remove')} type="button" class="btn btn-ghost btn-danger" onClick={remove}>
          Убрать
        </button>
      </div>
      {historyOpen ? (
        <HistoryPanel
          history={history}
          folder={backup.path}
          checkFiles={checkFiles}
          filesDropped={filesDropped}
          fixes={fixes}
        />
      ) : null}
    </article>
  );
}

type RunKind = 'check' | 'verify' | 'heal';

/**
 * The question before a removal: what goes with the backup cannot be had back, and what stays
 * is the user's own files.
 */
export function removeQuestion(name: string): string {
  return (
    `Убрать «${name}» из отслеживаемых бэкапов?\n\n` +
    'Вместе с ним удалятся история его проверок и отпечатки файлов, с которыми сверяются ' +
    'проверки; добавленный снова, он начнёт с нуля. Сами файлы бэкапа останутся на месте.'
  );
}

/**
 * Drops the kept file lists when what they say about the files may have moved: after a heal
 * or accepted changes (the returned function), and with every new verdict, since a heal in
 * another program (talmira-cli) tells the window of itself only through the record it
 * leaves. Gives a key that changes with every drop, for the lists on the screen to be asked
 * for again; the lists are dropped before the effects that ask for them run, so that a heal
 * and the verdict it brings, seen in one render, drop them once.
 */
function useDroppedFiles(backup: Backup, checkFiles: CheckFilesCache): [string, () => void] {
  const [drops, setDrops] = useState(0);
  const key = `${drops}\n${backup.last_status}\n${backup.last_message ?? ''}`;
  const dropped = useRef(key);
  useLayoutEffect(() => {
    if (dropped.current === key) return;
    dropped.current = key;
    checkFiles.forget();
  }, [key, checkFiles]);
  return [key, useCallback(() => setDrops((count) => count + 1), [])];
}

/**
 * Gives the focus back to the button that started the card's run once the run is over: the
 * card's buttons wait disabled meanwhile, and a disabled button drops the focus to the page.
 * The button may then move, as the coverage that the run changed comes in (the verification's
 * button goes from beside the line of files without a fingerprint to the row of buttons): the
 * element that had the focus goes, and the focus with it, so it is given to the button where
 * it is now, at every redraw, until the user takes the focus elsewhere. Focus the user has
 * taken elsewhere during the run stays there.
 */
function useFocusBackAfterRun(
  busy: boolean,
  card: { current: HTMLElement | null },
  button: (kind: RunKind) => HTMLButtonElement | null,
): (kind: RunKind) => void {
  const started = useRef<RunKind | null>(null);
  // The run whose button holds the focus since the run ended.
  const held = useRef<RunKind | null>(null);
  const buttonRef = useRef(button);
  buttonRef.current = button;
  useEffect(() => {
    if (busy || started.current === null) return;
    const kind = started.current;
    started.current = null;
    const active = document.activeElement;
    if (active !== null && active !== document.body && !card.current?.contains(active)) return;
    held.current = kind;
    buttonRef.current(kind)?.focus();
  }, [busy, card]);
  useLayoutEffect(() => {
    if (held.current === null) return;
    const active = document.activeElement;
    if (active === null || active === document.body) buttonRef.current(held.current)?.focus();
  });
  useEffect(() => {
    // Moved by the user, with the keyboard or the mouse: from then on it is theirs.
    const moved = (event: Event) => {
      if (held.current !== null && event.target !== buttonRef.current(held.current)) held.current = null;
    };
    const pointed = () => {
      held.current = null;
    };
    document.addEventListener('focusin', moved);
    document.addEventListener('pointerdown', pointed, true);
    return () => {
      document.removeEventListener('focusin', moved);
      document.removeEventListener('pointerdown', pointed, true);
    };
  }, []);
  return useCallback((kind: RunKind) => {
    held.current = null;
    started.current = kind;
  }, []);
}

/**
 * Counts the times a run of the backup was over, whoever started it: a stopped verification
 * records no check, so nothing else would tell the card that its coverage moved.
 */
function useRunsOver(busy: boolean): number {
  const [over, setOver] = useState(0);
  const wasBusy = useRef(busy);
  useEffect(() => {
    if (wasBusy.current && !busy) setOver((count) => count + 1);
    wasBusy.current = busy;
  }, [busy]);
  return over;
}

/** How often the card asks again while the backup's verification runs in another program. */
export const ELSEWHERE_LOOK_MS = 5000;

/**
 * The backup's coverage, asked for when the card first shows, at every load of the list
 * (which a recorded check brings), after every run of the backup and when its folder or
 * patterns change. Null until the first answer, and after a failed one: the card then says
 * nothing about coverage, since it is news rather than a verdict. An answer overtaken by a
 * newer question is dropped. While the verification runs in another program it is asked for
 * every ELSEWHERE_LOOK_MS as well: that program may end without a word to the database (killed,
 * or the computer gone to sleep), and the card must not go on saying it runs.
 */
function useCoverage(backupId: string, listLoad: number, runsOver: number, settings: string): Coverage | null {
  const [coverage, setCoverage] = useState<Coverage | null>(null);
  const [looks, setLooks] = useState(0);
  const elsewhere = verifyingElsewhere(coverage);
  useEffect(() => {
    if (!elsewhere) return undefined;
    const timer = setTimeout(() => setLooks((count) => count + 1), ELSEWHERE_LOOK_MS);
    return () => clearTimeout(timer);
  }, [elsewhere, coverage]);
  useEffect(() => {
    let current = true;
    getCoverage(backupId).then(
      (answer) => {
        if (current) setCoverage(answer !== null && answer.backup_id === backupId ? answer : null);
      },
      () => {
        if (current) setCoverage(null);
      },
    );
    return () => {
      current = false;
    };
  }, [backupId, listLoad, runsOver, settings, looks]);
  return coverage;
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
 * Asked again when the kept lists are dropped, since a heal or accepted changes settle files.
 */
function useFirstChangedFile(backup: Backup, checkFiles: CheckFilesCache, filesDropped: string): string | null {
  // The answer carries the check it is about, so that a name never outlives its check:
  // after a newer check nothing is shown until that check's own answer arrives.
  const check = `${backup.last_status} ${backup.last_check_at ?? ''}`;
  const [found, setFound] = useState<{ check: string; text: string | null } | null>(null);

  useEffect(() => {
    if (backup.last_status !== 'error') return undefined;
    let current = true;
    getHistory(backup.id, 1)
      // A heal on top is no check: the check is further down.
      .then(([newest]) => (newest === undefined || isCheck(newest) ? (newest ?? null) : getHistory(backup.id).then(latestCheck)))
      .then((latest) =>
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
  }, [backup.id, check, checkFiles, filesDropped]);

  return backup.last_status === 'error' && found !== null && found.check === check ? found.text : null;
}
