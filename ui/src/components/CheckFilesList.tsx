import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckFiles, FileGroup, FileKind } from '../types';
import { acceptChanges, confirmNative, errorText, revealInFolder } from '../bridge';
import { copyText } from '../clipboard';
import {
  ACCEPT_CHANGES_QUESTION,
  acceptedText,
  filesListText,
  groupHeading,
  hiddenCount,
  joinBackupPath,
  moreText,
  movedFrom,
  shownGroups,
} from '../files';

/** How long the copy button confirms the copy before it reads as a button again. */
const COPIED_MS = 2000;

interface Props {
  files: CheckFiles;
  /** The backup's folder, which the listed paths are relative to. */
  folder: string;
  /** The backup whose changes the list may offer to accept: only the latest check's list does. */
  acceptFor: string | null;
}

/** The files one check reported, grouped by what it found about them. */
export function CheckFilesList({ files, folder, acceptFor }: Props) {
  const groups = shownGroups(files);
  const [copied, setCopied] = useState(false);
  // Only the file last asked for carries a failure: a reason under every line ever
  // pressed would outlive its cause.
  const [revealFailure, setRevealFailure] = useState<{ kind: FileKind; path: string; text: string } | null>(null);
  const alive = useAlive();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    const done = await copyText(filesListText(files));
    if (!done || !alive.current) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const reveal = (kind: FileKind, path: string) => {
    setRevealFailure(null);
    revealInFolder(joinBackupPath(folder, path)).catch((reason: unknown) => {
      if (alive.current) setRevealFailure({ kind, path, text: errorText(reason) });
    });
  };

  if (groups.length === 0) return null;
  return (
    <>
      <div class="history-files-actions">
        <button type="button" class="link-button history-files-copy" onClick={copy}>
          {copied ? 'Скопировано' : 'Скопировать список'}
        </button>
      </div>
      {groups.map((group) => {
        const hidden = hiddenCount(group);
        return (
          <section key={group.kind} class="history-files-group" data-kind={group.kind}>
            <h3 class="history-files-heading">{groupHeading(group)}</h3>
            <ul class="history-files-list">
              {group.paths.map((path, index) => (
                <li key={path} class="history-file">
                  <FileEntry group={group} index={index} />
                  {/* A moved file is shown where it is now: where it was holds nothing. */}
                  <button
                    type="button"
                    class="link-button history-file-reveal"
                    title={joinBackupPath(folder, path)}
                    onClick={() => reveal(group.kind, path)}
                  >
                    Показать в папке
                  </button>
                  {revealFailure && revealFailure.kind === group.kind && revealFailure.path === path ? (
                    <p class="form-error history-file-error">{revealFailure.text}</p>
                  ) : null}
                </li>
              ))}
            </ul>
            {hidden > 0 ? <p class="history-files-more">{moreText(hidden)}</p> : null}
            {group.kind === 'changed' && acceptFor !== null ? <AcceptChanges backupId={acceptFor} /> : null}
          </section>
        );
      })}
    </>
  );
}

/** A listed file; a moved one reads "where it was → where it is", as the copied list does. */
function FileEntry({ group, index }: { group: FileGroup; index: number }) {
  const from = movedFrom(group, index);
  return (
    <span class="history-file-path">
      {from !== null ? (
        <>
          <span class="history-file-from">{from}</span>
          <span class="history-file-arrow"> → </span>
        </>
      ) : null}
      {group.paths[index]}
    </span>
  );
}

type Accepted = { count: number } | { failure: string };

/** "Принять изменения" of the latest check's changed files, and what came of it. */
function AcceptChanges({ backupId }: { backupId: string }) {
  const [asking, setAsking] = useState(false);
  const [accepted, setAccepted] = useState<Accepted | null>(null);
  const alive = useAlive();

  const accept = async () => {
    setAsking(true);
    let yes = false;
    try {
      yes = await confirmNative(ACCEPT_CHANGES_QUESTION);
    } catch {
      // A box that could not be shown is no yes.
    }
    if (yes) {
      try {
        const count = await acceptChanges(backupId);
        if (alive.current) setAccepted({ count });
      } catch (reason) {
        if (alive.current) setAccepted({ failure: errorText(reason) });
      }
    }
    if (alive.current) setAsking(false);
  };

  // Accepted once, the changes are the backup's content now: a second press would take nothing in.
  if (accepted && 'count' in accepted) return <p class="history-files-accepted">{acceptedText(accepted.count)}</p>;
  return (
    <div class="history-files-accept">
      <button type="button" class="btn btn-ghost btn-small" disabled={asking} onClick={accept}>
        Принять изменения
      </button>
      {accepted ? <p class="form-error">{accepted.failure}</p> : null}
    </div>
  );
}

/** Whether the component is still on the page, for answers that arrive after it left. */
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
