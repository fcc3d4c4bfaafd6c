import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { Backup } from '../types';
import { BACKUP_CHECKED, BACKUP_PINGED, BACKUPS_CHANGED, CHECK_FAILED, CHECK_PROGRESS, listBackups, subscribe } from '../bridge';
import { shouldOfferAutostart } from '../autostart';
import { NO_CHECK_FAILURES, forgetCheckFailed, noteCheckFailed, readCheckFailed, type CheckFailures } from '../checkFailures';
import { NO_PATH_NOTES, forgetPathNote, notePath, type PathNotes } from '../backupPath';
import { NO_RUNNING_CHECKS, forgetCheck, readCheckProgress, trackCheckProgress, type RunningChecks } from '../checkProgress';
import { BackupDialog } from './BackupDialog';
import { BackupCard } from './BackupCard';
import { UpdateControl } from './UpdateControl';
import { SettingsDialog } from './SettingsDialog';
import { AutostartOffer } from './AutostartOffer';
import { Announcer, useAnnouncements } from './Announcer';
import { ListSummaryLine } from './ListSummaryLine';
import { checkFailedText, pathNoteText, progressAnnouncement, verdictAnnouncements } from '../announcements';

/** A check holds the database for its whole run; past this the list call is taken as stuck. */
export const LIST_TIMEOUT_MS = 8000;
export const LIST_TIMEOUT_MESSAGE = 'Программа не отвечает — похоже, зависла база данных.';

/** Shown instead when a check was seen moving meanwhile: the wait is that check's, not a hang. */
export function listBusyText(name: string): string {
  return `Идёт проверка «${name}» — список обновится, когда она закончится`;
}

/** Where the focus goes when the last backup is removed. */
const FIRST_BACKUP_BUTTON = 'first-backup-button';

const EMPTY_STATE_TEXT =
  'Укажите папку с копией — на внешнем диске, в сети или в облачной синхронизации. ' +
  'Программа сама будет проверять, что она на месте, обновляется и не портится, ' +
  'и предупредит, только если что-то не так.';

export function App() {
  // null: not loaded yet.
  const [backups, setBackups] = useState<Backup[] | null>(null);
  // The list as last shown, for an added backup to tell whether it is the first.
  const shownList = useRef(backups);
  shownList.current = backups;
  const [loadError, setLoadError] = useState<string | null>(null);
  // The name of the check a timed-out list call is waiting for; its end reloads the list.
  const [busyWith, setBusyWith] = useState<string | null>(null);
  const waitingForCheck = useRef(false);
  // The open dialog, or null; `editing` is the backup it changes, absent when it adds one.
  const [dialog, setDialog] = useState<{ editing?: Backup } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Whether starting at sign-in is to be offered; the question waits for other dialogs to close.
  const [offeringAutostart, setOfferingAutostart] = useState(false);
  const alive = useRef(true);
  // Kept in a ref as well, for the list call's timer to see the latest.
  const running = useRef<RunningChecks>(NO_RUNNING_CHECKS);
  const [shownRunning, setShownRunning] = useState<RunningChecks>(NO_RUNNING_CHECKS);
  // Counts the events of checks under way, and names the latest one's backup: a list
  // call compares the count at its start and at its time-out.
  const moves = useRef({ count: 0, name: '' });
  const [failures, setFailures] = useState<CheckFailures>(NO_CHECK_FAILURES);
  // What adding or changing a backup said about a folder not there now, until it is checked.
  const [pathNotes, setPathNotes] = useState<PathNotes>(NO_PATH_NOTES);
  // Counts the lists that arrived: each one has every card ask for its coverage again.
  const [listLoads, setListLoads] = useState(0);
  const [announcements, announce] = useAnnouncements();
  // The card that takes the focus once it is on the screen: a backup just added, or the one
  // beside a backup just removed.
  const focusCard = useRef<string | null>(null);

  // Reloads are neither cancelled nor queued: each one that overlaps another applies its
  // own outcome when it arrives, and only its own time-out can make it be ignored.
  const reload = useCallback(() => {
    setLoadError(null);
    setBusyWith(null);
    waitingForCheck.current = false;
    let settled = false;
    const movesBefore = moves.current.count;
    const timer = setTimeout(() => {
      if (settled || !alive.current) return;
      settled = true;
      if (moves.current.count === movesBefore) {
        setLoadError(LIST_TIMEOUT_MESSAGE);
      } else if (running.current.size > 0) {
        waitingForCheck.current = true;
        setBusyWith(moves.current.name);
      } else {
        // The check it waited for ended meanwhile, so no end is left to reload on: asking
        // again tells a list that is merely late from a database that is stuck.
        reload();
      }
    }, LIST_TIMEOUT_MS);
    listBackups().then(
      (list) => {
        if (settled || !alive.current) return;
        settled = true;
        clearTimeout(timer);
        announce(verdictAnnouncements(shownList.current, list));
        setBackups(list);
        setListLoads((loads) => loads + 1);
      },
      (reason: string) => {
        if (settled || !alive.current) return;
        settled = true;
        clearTimeout(timer);
        setLoadError(reason);
      },
    );
  }, []);

  const setRunning = useCallback((checks: RunningChecks) => {
    running.current = checks;
    setShownRunning(checks);
  }, []);

  useEffect(() => {
    alive.current = true;
    reload();
    const unsubscribeChecked = subscribe(BACKUP_CHECKED, (id) => {
      if (typeof id === 'string') {
        // A recorded check is over even if its end event got lost, and the reloaded list
        // now tells its outcome better than an earlier failure could.
        setRunning(forgetCheck(running.current, id));
        setFailures((known) => forgetCheckFailed(known, id));
        // The check looked for the folder itself, and its verdict says what it found.
        setPathNotes((notes) => forgetPathNote(notes, id));
      }
      reload();
    });
    // A report that failed, or went through again, changes the backup's record.
    const unsubscribePinged = subscribe(BACKUP_PINGED, () => reload());
    // A check talmira-cli recorded, or a backup it added or removed.
    const unsubscribeChanged = subscribe(BACKUPS_CHANGED, () => reload());
    const unsubscribeFailed = subscribe(CHECK_FAILED, (payload) => {
      const event = readCheckFailed(payload);
      if (!event) return;
      setFailures((known) => noteCheckFailed(known, event));
      const name = shownList.current?.find((backup) => backup.id === event.backupId)?.name;
      if (name !== undefined) announce([checkFailedText(name, event.message)]);
    });
    const unsubscribeProgress = subscribe(CHECK_PROGRESS, (payload) => {
      const event = readCheckProgress(payload);
      if (!event) return;
      if (event.phase !== 'ended') moves.current = { count: moves.current.count + 1, name: event.name };
      const said = progressAnnouncement(running.current, event);
      if (said !== null) announce([said]);
      setRunning(trackCheckProgress(running.current, event, Date.now()));
      if (event.phase === 'ended' && waitingForCheck.current) reload();
    });
    return () => {
      alive.current = false;
      unsubscribeChecked();
      unsubscribePinged();
      unsubscribeChanged();
      unsubscribeProgress();
      unsubscribeFailed();
    };
  }, [reload, setRunning, announce]);

  // The card shows a note about the folder; a screen reader hears it once, now.
  const sayPathNote = useCallback(
    (backup: Backup) => {
      if (backup.path_note) announce([pathNoteText(backup.name, backup.path_note)]);
    },
    [announce],
  );
  const added = useCallback((backup: Backup) => {
    setPathNotes((notes) => notePath(notes, backup));
    sayPathNote(backup);
    const first = (shownList.current ?? []).length === 0;
    setBackups((list) => [...(list ?? []), backup]);
    focusCard.current = backup.id;
    if (!first) return;
    shouldOfferAutostart().then(
      (offer) => {
        if (offer && alive.current) setOfferingAutostart(true);
      },
      () => {
        // Not asked this time; the offer is still not marked as made.
      },
    );
  }, [sayPathNote]);
  const changed = useCallback((backup: Backup) => {
    // A card's own check answers with its backup before the list is read again.
    announce(verdictAnnouncements(shownList.current, [backup]));
    setBackups((list) => list && list.map((entry) => (entry.id === backup.id ? backup : entry)));
  }, [announce]);
  const edited = useCallback(
    (backup: Backup) => {
      const before = shownList.current?.find((entry) => entry.id === backup.id)?.path;
      setPathNotes((notes) => notePath(notes, backup, before));
      sayPathNote(backup);
      changed(backup);
    },
    [changed, sayPathNote],
  );
  const removed = useCallback((id: string) => {
    // The focus was on the card's own button: it goes to the card that takes its place.
    const list = shownList.current ?? [];
    const at = list.findIndex((entry) => entry.id === id);
    focusCard.current = (list[at + 1] ?? list[at - 1])?.id ?? FIRST_BACKUP_BUTTON;
    setBackups((list) => list && list.filter((entry) => entry.id !== id));
    setFailures((known) => forgetCheckFailed(known, id));
    setPathNotes((notes) => forgetPathNote(notes, id));
  }, []);
  const openDialog = useCallback(() => setDialog({}), []);
  const editBackup = useCallback((backup: Backup) => setDialog({ editing: backup }), []);
  const closeDialog = useCallback(() => setDialog(null), []);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const autostartAnswered = useCallback(() => setOfferingAutostart(false), []);

  useEffect(() => {
    const id = focusCard.current;
    if (id === null || backups === null) return;
    focusCard.current = null;
    const target =
      id === FIRST_BACKUP_BUTTON
        ? document.querySelector<HTMLElement>('.empty-state button')
        : document.querySelector<HTMLElement>(`.backup-card[data-backup-id="${CSS.escape(id)}"]`);
    target?.focus();
  }, [backups]);

  const hasList = backups !== null && backups.length > 0;
  return (
    <div class="app">
      <header class="app-header">
        <h1>Тальмира</h1>
        <div class="app-header-actions">
          <UpdateControl />
          <button type="button" class="btn btn-ghost" onClick={openSettings}>
            Настройки
          </button>
          {hasList ? (
            <button type="button" class="btn btn-primary" onClick={openDialog}>
              Добавить бэкап
            </button>
          ) : null}
        </div>
      </header>
      <main class="app-main">
        {backups === null && loadError === null && busyWith === null ? <p class="loading">Загрузка…</p> : null}
        {busyWith !== null ? <p class="list-busy">{listBusyText(busyWith)}</p> : null}
        {loadError !== null ? (
          <p class="form-error" role="alert">
            {loadError}{' '}
            <button type="button" class="link-button" onClick={reload}>
              Повторить
            </button>
          </p>
        ) : null}
        {backups !== null && backups.length === 0 ? (
          <div class="empty-state">
            <h2>Пока нет ни одного бэкапа под присмотром</h2>
            <p>{EMPTY_STATE_TEXT}</p>
            <button type="button" class="btn btn-primary" onClick={openDialog}>
              Добавить первый бэкап
            </button>
          </div>
        ) : null}
        {hasList ? <ListSummaryLine backups={backups} failures={failures} /> : null}
        {hasList ? (
          <div class="backup-list">
            {backups.map((backup) => (
              <BackupCard
                key={backup.id}
                backup={backup}
                running={shownRunning.get(backup.id)}
                failure={failures.get(backup.id)}
                pathNote={pathNotes.get(backup.id)}
                listLoad={listLoads}
                onChanged={changed}
                onEdit={editBackup}
                onRemoved={removed}
              />
            ))}
          </div>
        ) : null}
      </main>
      {dialog !== null ? (
        <BackupDialog editing={dialog.editing} onSaved={dialog.editing ? edited : added} onClose={closeDialog} />
      ) : null}
      {settingsOpen ? <SettingsDialog onClose={closeSettings} /> : null}
      {offeringAutostart && dialog === null && !settingsOpen ? <AutostartOffer onDone={autostartAnswered} /> : null}
      <Announcer announcements={announcements} />
    </div>
  );
}
