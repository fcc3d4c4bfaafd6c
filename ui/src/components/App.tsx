import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { Backup } from '../types';
import { BACKUP_CHECKED, listBackups, subscribe } from '../bridge';
import { AddBackupDialog } from './AddBackupDialog';
import { BackupCard } from './BackupCard';
import { UpdateControl } from './UpdateControl';

/** A check holds the database for its whole run; past this the list call is taken as stuck. */
export const LIST_TIMEOUT_MS = 8000;
export const LIST_TIMEOUT_MESSAGE = 'Программа не отвечает — похоже, зависла база данных.';

const EMPTY_STATE_TEXT =
  'Укажите папку с копией — на внешнем диске, в сети или в облачной синхронизации. ' +
  'Программа сама будет проверять, что она на месте, обновляется и не портится, ' +
  'и предупредит, только если что-то не так.';

export function App() {
  // null: not loaded yet.
  const [backups, setBackups] = useState<Backup[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const alive = useRef(true);

  // Reloads are neither cancelled nor queued: each one that overlaps another applies its
  // own outcome when it arrives, and only its own time-out can make it be ignored.
  const reload = useCallback(() => {
    setLoadError(null);
    let settled = false;
    const timer = setTimeout(() => {
      if (settled || !alive.current) return;
      settled = true;
      setLoadError(LIST_TIMEOUT_MESSAGE);
    }, LIST_TIMEOUT_MS);
    listBackups().then(
      (list) => {
        if (settled || !alive.current) return;
        settled = true;
        clearTimeout(timer);
        setBackups(list);
      },
      (reason: string) => {
        if (settled || !alive.current) return;
        settled = true;
        clearTimeout(timer);
        setLoadError(reason);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    reload();
    const unsubscribe = subscribe(BACKUP_CHECKED, () => reload());
    return () => {
      alive.current = false;
      unsubscribe();
    };
  }, [reload]);

  const added = useCallback((backup: Backup) => {
    setBackups((list) => [...(list ?? []), backup]);
  }, []);
  const changed = useCallback((backup: Backup) => {
    setBackups((list) => list && list.map((entry) => (entry.id === backup.id ? backup : entry)));
  }, []);
  const removed = useCallback((id: string) => {
    setBackups((list) => list && list.filter((entry) => entry.id !== id));
  }, []);
  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);

  const hasList = backups !== null && backups.length > 0;
  return (
    <div class="app">
      <header class="app-header">
        <h1>Тальмира</h1>
        <div class="app-header-actions">
          <UpdateControl />
          {hasList ? (
            <button type="button" class="btn btn-primary" onClick={openDialog}>
              Добавить бэкап
            </button>
          ) : null}
        </div>
      </header>
      <main class="app-main">
        {backups === null && loadError === null ? <p class="loading">Загрузка…</p> : null}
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
        {hasList ? (
          <div class="backup-list">
            {backups.map((backup) => (
              <BackupCard key={backup.id} backup={backup} onChanged={changed} onRemoved={removed} />
            ))}
          </div>
        ) : null}
      </main>
      {dialogOpen ? <AddBackupDialog onAdded={added} onClose={closeDialog} /> : null}
    </div>
  );
}
