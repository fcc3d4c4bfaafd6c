import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckFiles, FileKind } from '../types';
import { errorText, revealInFolder } from '../bridge';
import { copyText } from '../clipboard';
import { filesListText, groupHeading, hiddenCount, joinBackupPath, moreText, shownGroups } from '../files';

/** How long the copy button confirms the copy before it reads as a button again. */
const COPIED_MS = 2000;

interface Props {
  files: CheckFiles;
  /** The backup's folder, which the listed paths are relative to. */
  folder: string;
}

/** The files one check found wrong, grouped by what was wrong with them. */
export function CheckFilesList({ files, folder }: Props) {
  const groups = shownGroups(files);
  const [copied, setCopied] = useState(false);
  // Only the file last asked for carries a failure: a reason under every line ever
  // pressed would outlive its cause.
  const [revealFailure, setRevealFailure] = useState<{ kind: FileKind; path: string; text: string } | null>(null);
  const alive = useRef(true);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(copiedTimer.current);
    };
  }, []);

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
            <h4 class="history-files-heading">{groupHeading(group)}</h4>
            <ul class="history-files-list">
              {group.paths.map((path) => (
                <li key={path} class="history-file">
                  <span class="history-file-path">{path}</span>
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
          </section>
        );
      })}
    </>
  );
}
