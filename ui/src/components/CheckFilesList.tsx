import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckFiles, FileGroup, FileKind, HealOutcome } from '../types';
import { acceptChanges, confirmNative, errorText, revealInFolder } from '../bridge';
import { copyText } from '../clipboard';
import {
  ACCEPT_CHANGES_QUESTION,
  acceptedText,
  filesListText,
  groupHeading,
  healedFrom,
  hiddenCount,
  joinBackupPath,
  moreText,
  movedFrom,
  shownGroups,
} from '../files';
import {
  HEAL_ALL_TEXT,
  HEAL_STOPPED_TEXT,
  HEAL_TEXT,
  HEALING_BUTTON_TEXT,
  NO_HEAL_RESULTS,
  addHealOutcome,
  healedText,
  offersHeal,
  offersHealAll,
  repairOf,
  repairText,
  type HealResults,
} from '../repairs';

/** How long the copy button confirms the copy before it reads as a button again. */
const COPIED_MS = 2000;

/** What the latest check's list may do about its changed files, through its card. */
export interface FileFixes {
  backupId: string;
  /** A run of the backup is under way, whoever started it: the native side would refuse another. */
  busy: boolean;
  /** Restores the given files from their copies, or every changed file of the backup. */
  heal: (paths?: readonly string[]) => Promise<HealOutcome>;
  /** Tells the card that the changes were accepted, so that the lists are asked for again. */
  accepted: () => void;
}

interface Props {
  files: CheckFiles;
  /** The backup's folder, which the listed paths are relative to. */
  folder: string;
  /** Given to the latest check's list only. */
  fixes: FileFixes | null;
}

/** The heal under way in this list: of one file, or of all (null). */
type Pressed = { path: string | null };

/** The files one check reported, grouped by what it found about them. */
export function CheckFilesList({ files, folder, fixes }: Props) {
  const groups = shownGroups(files);
  const [copied, setCopied] = useState(false);
  // Only the file last asked for carries a failure: a reason under every line ever
  // pressed would outlive its cause.
  const [revealFailure, setRevealFailure] = useState<{ kind: FileKind; path: string; text: string } | null>(null);
  // Kept across new answers to the list: they say "settled" of a file this list just restored,
  // which is less than the user is owed.
  const [healResults, setHealResults] = useState<HealResults>(NO_HEAL_RESULTS);
  const [pressed, setPressed] = useState<Pressed | null>(null);
  const [refusal, setRefusal] = useState<{ path: string | null; text: string } | null>(null);
  // Accepted changes leave nothing to restore, even before the list is asked for again.
  const [accepted, setAccepted] = useState(false);
  const alive = useAlive();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const revealButtons = useRef(new Map<string, HTMLButtonElement>());
  const healAllButton = useRef<HTMLButtonElement>(null);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  useFocusAfterHeal(pressed, (path) => [
    path === null ? healAllButton.current : null,
    revealButtons.current.get(path ?? files.files.find((group) => group.kind === 'changed')?.paths[0] ?? ''),
  ]);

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

  const heal = async (path: string | null) => {
    if (fixes === null) return;
    setPressed({ path });
    setRefusal(null);
    try {
      const outcome = await fixes.heal(path === null ? undefined : [path]);
      if (alive.current) setHealResults((results) => addHealOutcome(results, outcome));
    } catch (reason) {
      if (alive.current) setRefusal({ path, text: errorText(reason) });
    }
    if (alive.current) setPressed(null);
  };

  const accept = () => {
    setAccepted(true);
    fixes?.accepted();
  };

  if (groups.length === 0) return null;
  // Healing and accepting both write what the native side keeps about the files: one at a
  // time, and none beside a check.
  const waiting = pressed !== null || (fixes?.busy ?? false);
  const offering = fixes !== null && !accepted;
  return (
    <>
      <div class="history-files-actions">
        <button type="button" class="link-button history-files-copy" onClick={copy}>
          {copied ? 'Скопировано' : 'Скопировать список'}
        </button>
      </div>
      {groups.map((group) => {
        const hidden = hiddenCount(group);
        const changed = group.kind === 'changed';
        const listed = new Set(group.paths);
        return (
          <section
            key={group.kind}
            class="history-files-group"
            data-kind={group.kind}
            aria-busy={changed && pressed !== null ? true : undefined}
          >
            <h3 class="history-files-heading">{groupHeading(group, files)}</h3>
            <ul class="history-files-list">
              {group.paths.map((path, index) => {
                const repair = repairOf(group, index);
                const healed = changed ? healResults.healed.get(path) : undefined;
                const failed = changed ? healResults.failed.get(path) : undefined;
                return (
                  <li key={path} class="history-file">
                    <FileEntry group={group} index={index} />
                    {/* A moved file is shown where it is now: where it was holds nothing. */}
                    <button
                      ref={(button) => {
                        if (!changed) return;
                        if (button) revealButtons.current.set(path, button);
                        else revealButtons.current.delete(path);
                      }}
                      type="button"
                      class="link-button history-file-reveal"
                      title={joinBackupPath(folder, path)}
                      onClick={() => reveal(group.kind, path)}
                    >
                      Показать в папке
                    </button>
                    {healed ? (
                      <p class="history-file-repair history-file-healed">{healedText(healed)}</p>
                    ) : repair ? (
                      <div class="history-file-repair" data-state={repair.state}>
                        <span class="history-file-repair-text">{repairText(repair)}</span>
                        {offering && offersHeal(group, index, healResults) ? (
                          <button
                            type="button"
                            class="link-button history-file-heal"
                            disabled={waiting}
                            onClick={() => heal(path)}
                          >
                            {pressed?.path === path ? HEALING_BUTTON_TEXT : HEAL_TEXT}
                          </button>
                        ) : null}
                      </div>
                    ) : null}
                    {failed ? <p class="form-error history-file-error">{failed.message}</p> : null}
                    {refusal && refusal.path === path ? <p class="form-error history-file-error">{refusal.text}</p> : null}
                    {revealFailure && revealFailure.kind === group.kind && revealFailure.path === path ? (
                      <p class="form-error history-file-error">{revealFailure.text}</p>
                    ) : null}
                  </li>
                );
              })}
            </ul>
            {hidden > 0 ? <p class="history-files-more">{moreText(hidden)}</p> : null}
            {changed && fixes !== null ? (
              <AcceptChanges backupId={fixes.backupId} disabled={waiting} onAccepted={accept}>
                {offersHealAll(group, healResults) ? (
                  <button
                    ref={healAllButton}
                    type="button"
                    class="btn btn-ghost btn-small"
                    disabled={waiting}
                    onClick={() => heal(null)}
                  >
                    {pressed !== null && pressed.path === null ? HEALING_BUTTON_TEXT : HEAL_ALL_TEXT}
                  </button>
                ) : null}
              </AcceptChanges>
            ) : null}
            {changed ? (
              <HealNotes
                refusal={refusal && refusal.path === null ? refusal.text : null}
                stopped={healResults.stopped}
                // A heal of all may fail files past the listed ones: their lines have nowhere else to go.
                unlisted={[...healResults.failed.values()].filter((failure) => !listed.has(failure.path)).map((f) => f.message)}
              />
            ) : null}
          </section>
        );
      })}
    </>
  );
}

/** A listed file; a moved one reads "where it was → where it is", a healed one "path ← copy", as the copied list does. */
function FileEntry({ group, index }: { group: FileGroup; index: number }) {
  const from = movedFrom(group, index);
  const source = healedFrom(group, index);
  return (
    <span class="history-file-path">
      {from !== null ? (
        <>
          <span class="history-file-from">{from}</span>
          <span class="history-file-arrow"> → </span>
        </>
      ) : null}
      {group.paths[index]}
      {source !== null ? (
        <>
          <span class="history-file-arrow"> ← </span>
          <span class="history-file-from">{source}</span>
        </>
      ) : null}
    </span>
  );
}

/** What a heal of the group said beyond its files' own lines. */
function HealNotes({ refusal, stopped, unlisted }: { refusal: string | null; stopped: boolean; unlisted: string[] }) {
  if (refusal === null && !stopped && unlisted.length === 0) return null;
  return (
    <div class="history-files-heal-notes">
      {refusal !== null ? <p class="form-error">{refusal}</p> : null}
      {stopped ? <p class="history-files-heal-stopped">{HEAL_STOPPED_TEXT}</p> : null}
      {unlisted.map((message, index) => (
        <p key={index} class="form-error">
          {message}
        </p>
      ))}
    </div>
  );
}

type Accepted = { count: number } | { failure: string };

interface AcceptProps {
  backupId: string;
  /** Another write to the backup's files is under way. */
  disabled: boolean;
  onAccepted: () => void;
  /** Offered beside it, and gone with it once the changes are accepted. */
  children?: ComponentChildren;
}

/** "Принять изменения" of the latest check's changed files, and what came of it. */
function AcceptChanges({ backupId, disabled, onAccepted, children }: AcceptProps) {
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
        if (alive.current) {
          setAccepted({ count });
          onAccepted();
        }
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
      {children}
      <button type="button" class="btn btn-ghost btn-small" disabled={asking || disabled} onClick={accept}>
        Принять изменения
      </button>
      {accepted ? <p class="form-error">{accepted.failure}</p> : null}
    </div>
  );
}

/**
 * Gives the focus back once a heal pressed in the list is over: its button waited disabled,
 * and a disabled button drops the focus to the page. It goes to the first of `candidates`
 * that is still there and takes it; focus the user has taken elsewhere meanwhile stays there.
 */
function useFocusAfterHeal(
  pressed: Pressed | null,
  candidates: (path: string | null) => Array<HTMLButtonElement | null | undefined>,
) {
  const last = useRef<Pressed | null>(null);
  const candidatesRef = useRef(candidates);
  candidatesRef.current = candidates;
  useEffect(() => {
    if (pressed !== null) {
      last.current = pressed;
      return;
    }
    const ended = last.current;
    last.current = null;
    if (ended === null) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    candidatesRef.current(ended.path)
      .find((button) => button && button.isConnected && !button.disabled)
      ?.focus();
  }, [pressed]);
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
