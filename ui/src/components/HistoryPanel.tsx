import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckFiles, CheckRun } from '../types';
import { errorText } from '../bridge';
import type { CheckFilesCache } from '../checkFilesCache';
import { formatDateTime } from '../format';
import { movedNote, runHasFiles } from '../files';
import { StatusPill } from './StatusPill';
import { CheckFilesList } from './CheckFilesList';

interface Props {
  /** Null means nothing has arrived yet (still loading, or the last request failed). */
  history: CheckRun[] | null;
  backupId: string;
  /** The backup's folder, which the checks' file paths are relative to. */
  folder: string;
  checkFiles: CheckFilesCache;
}

export function HistoryPanel({ history, backupId, folder, checkFiles }: Props) {
  return (
    <div class="backup-history">
      {history === null ? (
        <p class="loading">Загрузка…</p>
      ) : history.length === 0 ? (
        <p class="history-empty">Пока нет ни одной проверки.</p>
      ) : (
        <ul class="history-list">
          {history.map((run, index) => (
            <HistoryRow
              key={run.id}
              run={run}
              // Newest first. Accepting changes takes the files as they are now, which only the
              // latest check speaks for.
              latest={index === 0}
              backupId={backupId}
              folder={folder}
              checkFiles={checkFiles}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

type Listing = { state: 'loading' } | { state: 'failed'; reason: string } | { state: 'loaded'; files: CheckFiles };

interface RowProps {
  run: CheckRun;
  latest: boolean;
  backupId: string;
  folder: string;
  checkFiles: CheckFilesCache;
}

function HistoryRow({ run, latest, backupId, folder, checkFiles }: RowProps) {
  const [open, setOpen] = useState(false);
  const [listing, setListing] = useState<Listing>(() => {
    const known = checkFiles.known(run.id);
    return known ? { state: 'loaded', files: known } : { state: 'loading' };
  });
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (!opening || listing.state === 'loaded') return;
    // A failure is shown until the list is closed; opening it again is the way to retry.
    setListing({ state: 'loading' });
    checkFiles.load(run.id).then(
      (answer) => {
        if (alive.current) setListing({ state: 'loaded', files: answer });
      },
      (reason: unknown) => {
        if (alive.current) setListing({ state: 'failed', reason: errorText(reason) });
      },
    );
  };

  const listed = runHasFiles(run);
  const moved = movedNote(run);
  return (
    <li class="history-row">
      <StatusPill status={run.status} />
      <div class="history-row-body">
        <span class="history-time">{formatDateTime(run.started_at)}</span>
        <span class="history-message">
          {run.message}
          {moved ? <span class="history-moved">{run.message ? ` · ${moved}` : moved}</span> : null}
        </span>
        {listed ? (
          <button type="button" class="link-button history-files-toggle" aria-expanded={open} onClick={toggle}>
            Файлы
          </button>
        ) : null}
        {listed && open ? (
          <div class="history-files">
            {listing.state === 'loading' ? (
              <p class="loading">Загрузка…</p>
            ) : listing.state === 'failed' ? (
              <p class="form-error">{listing.reason}</p>
            ) : (
              <CheckFilesList files={listing.files} folder={folder} acceptFor={latest ? backupId : null} />
            )}
          </div>
        ) : null}
      </div>
    </li>
  );
}
