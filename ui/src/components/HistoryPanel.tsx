import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckFiles, CheckRun } from '../types';
import { errorText } from '../bridge';
import type { CheckFilesCache } from '../checkFilesCache';
import { formatDateTime } from '../format';
import { latestCheck, movedNote, runHasFiles } from '../files';
import { StatusPill } from './StatusPill';
import { CheckFilesList, type FileFixes } from './CheckFilesList';

interface Props {
  /** Null means nothing has arrived yet (still loading, or the last request failed). */
  history: CheckRun[] | null;
  /** The backup's folder, which the checks' file paths are relative to. */
  folder: string;
  checkFiles: CheckFilesCache;
  /** Changes whenever the kept lists are dropped: open ones are asked for again. */
  filesDropped: string;
  /** What the latest check's list may do about its changed files. */
  fixes: FileFixes;
}

export function HistoryPanel({ history, folder, checkFiles, filesDropped, fixes }: Props) {
  // Newest first. Restoring and accepting act on the files as they are now, which only the
  // latest check speaks for: a heal since then looked at no file but those it restored.
  const latestId = history ? (latestCheck(history)?.id ?? null) : null;
  return (
    <div class="backup-history">
      {history === null ? (
        <p class="loading">Загрузка…</p>
      ) : history.length === 0 ? (
        <p class="history-empty">Пока нет ни одной проверки.</p>
      ) : (
        <ul class="history-list">
          {history.map((run) => (
            <HistoryRow
              key={run.id}
              run={run}
              fixes={run.id === latestId ? fixes : null}
              folder={folder}
              checkFiles={checkFiles}
              filesDropped={filesDropped}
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
  fixes: FileFixes | null;
  folder: string;
  checkFiles: CheckFilesCache;
  filesDropped: string;
}

function HistoryRow({ run, fixes, folder, checkFiles, filesDropped }: RowProps) {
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

  // Only the answer to the latest question is shown: one asked before the lists were dropped
  // may tell what was before.
  const asked = useRef(0);
  const load = (failed: (reason: unknown) => void) => {
    const question = ++asked.current;
    checkFiles.load(run.id).then(
      (answer) => {
        if (alive.current && asked.current === question) setListing({ state: 'loaded', files: answer });
      },
      (reason: unknown) => {
        if (alive.current && asked.current === question) failed(reason);
      },
    );
  };
  const showFailure = (reason: unknown) => setListing({ state: 'failed', reason: errorText(reason) });

  // A dropped list is asked for again: at once when it is open, where the list shown stays
  // until the new one is there (and when that fails), or else at the next opening.
  const droppedSeen = useRef(filesDropped);
  useEffect(() => {
    if (droppedSeen.current === filesDropped) return;
    droppedSeen.current = filesDropped;
    if (!open) {
      asked.current += 1;
      setListing({ state: 'loading' });
    } else if (listing.state === 'loaded') {
      load(() => {});
    } else if (listing.state === 'loading') {
      load(showFailure);
    }
  }, [filesDropped]);

  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (!opening || listing.state === 'loaded') return;
    // A failure is shown until the list is closed; opening it again is the way to retry.
    setListing({ state: 'loading' });
    load(showFailure);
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
              <CheckFilesList files={listing.files} folder={folder} fixes={fixes} />
            )}
          </div>
        ) : null}
      </div>
    </li>
  );
}
