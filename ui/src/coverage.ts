// How much of a backup's content the checks vouch for, as the card tells it: files without a
// fingerprint yet, since when everything was read again, and a full verification left
// unfinished. Pure functions of the native answer (and of the computer's time zone), so they
// are tested without a page.
import type { Backup, Coverage, Reason, UnfinishedVerification } from './types';
import { filesOf, formatCount, formatLocalDate, parseTimestamp } from './format';

export const VERIFY_TEXT = 'Проверить полностью';
export const CONTINUE_VERIFY_TEXT = 'Продолжить полную проверку';
const ELSEWHERE_TEXT = 'Полная проверка идёт в другой программе';

/** A count from the native side; null when the value is not one. */
function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.round(value) : null;
}

function readVerification(value: unknown): UnfinishedVerification | null {
  if (typeof value !== 'object' || value === null) return null;
  const { started_at, files, read, elsewhere } = value as Record<string, unknown>;
  return {
    started_at: typeof started_at === 'string' ? started_at : '',
    files: count(files) ?? 0,
    read: count(read) ?? 0,
    elsewhere: elsewhere === true,
  };
}

/**
 * A `get_coverage` answer as the bridge delivers it; null when it is not about a backup.
 * A part that is not what it should be counts as unknown, so that it shows nothing rather
 * than a made-up figure.
 */
export function readCoverage(answer: unknown): Coverage | null {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const { backup_id, files, fingerprinted, reread_since, verification } = answer as Record<string, unknown>;
  if (typeof backup_id !== 'string') return null;
  return {
    backup_id,
    files: count(files),
    fingerprinted: count(fingerprinted) ?? 0,
    reread_since: typeof reread_since === 'string' && reread_since !== '' ? reread_since : null,
    verification: readVerification(verification),
  };
}

/**
 * Whether the checks have anything to say about the backup's content: a backup never checked
 * has nothing, unless a full verification of it was begun, which is its first look.
 */
export function hasCoverage(coverage: Coverage | null): coverage is Coverage {
  return coverage !== null && (coverage.files !== null || coverage.fingerprinted > 0 || coverage.verification !== null);
}

/** The lines the card shows about its coverage; null for each that has nothing to say. */
export interface CoverageLines {
  /** Some of the files found have no fingerprint yet: a full verification would give them one. */
  fingerprints: string | null;
  /** Every file found has been read again since a day: none is without a fingerprint. */
  reread: string | null;
  /** A full verification was left unfinished, or runs in another program; how far it got. */
  verification: string | null;
}

export const NO_COVERAGE_LINES: CoverageLines = { fingerprints: null, reread: null, verification: null };

/** "3 000 из 100 000 файлов". */
function ofFiles(part: number, whole: number): string {
  return `${formatCount(part)} из ${formatCount(whole)} ${filesOf(whole)}`;
}

/**
 * The card's coverage lines. While a run of the backup is under way its progress tells more
 * than a verification left unfinished before it, which that run may be continuing; one that
 * runs in another program is told all the same, since this window's run then waits for it.
 */
export function coverageLines(coverage: Coverage | null, running: boolean): CoverageLines {
  if (!hasCoverage(coverage)) return NO_COVERAGE_LINES;
  const { files, fingerprinted, reread_since, verification } = coverage;
  const fingerprints = files !== null && fingerprinted < files ? `Отпечатки есть у ${ofFiles(fingerprinted, files)}` : null;
  // A file without a fingerprint was never read, so no date is true of every file. Before any
  // check has counted them, a verification's walk has.
  const found = files ?? verification?.files ?? 0;
  const since = reread_since === null || fingerprinted < found ? null : parseTimestamp(reread_since);
  const reread = since === null ? null : `Всё содержимое перечитано с ${formatLocalDate(new Date(since))}`;
  let unfinished: string | null = null;
  if (verification !== null && (verification.elsewhere || !running)) {
    const lead = verification.elsewhere ? ELSEWHERE_TEXT : 'Полная проверка прервана';
    // Before its walk has counted anything, it has no "of" to tell.
    unfinished =
      verification.files > 0
        ? `${lead}: прочитано ${ofFiles(Math.min(verification.read, verification.files), verification.files)}`
        : lead;
  }
  return { fingerprints, reread, verification: unfinished };
}

/**
 * The reasons of a last check that found no folder to look at: not there, not a folder, gone
 * during the check, another disk in its place, or a storage that stopped answering.
 */
const FOLDER_AWAY: readonly Reason[] = [
  'unreachable',
  'not_a_folder',
  'folder_vanished',
  'disk_not_connected',
  'not_answering',
  'still_not_answering',
];

/**
 * Whether the backup's last check found its folder away: what the checks read before says
 * nothing of what is there now, and a full verification could not read it.
 */
export function folderAway(backup: Backup): boolean {
  return (backup.last_reasons ?? []).some((reason) => FOLDER_AWAY.includes(reason));
}

/** Whether the backup's full verification runs in another program now. */
export function verifyingElsewhere(coverage: Coverage | null): boolean {
  return coverage?.verification?.elsewhere === true;
}

/**
 * What the card's verification button offers: `verify_backup` goes on with an unfinished one.
 * One that runs in another program is not there to go on with: the card offers the button
 * disabled, its own verification being pointless until that one ends.
 */
export function verifyText(coverage: Coverage | null): string {
  return coverage?.verification && !verifyingElsewhere(coverage) ? CONTINUE_VERIFY_TEXT : VERIFY_TEXT;
}
