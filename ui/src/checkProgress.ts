// Running checks as the cards show them: what the progress events say about each, the
// bar's figures, the line of text under it and the estimate of the time left. Pure
// functions of the events and of the times they arrived, so they are tested without a page.
import type { CheckPhase, CheckProgress } from './types';
import { filesOf, formatBytes, formatCount } from './format';

/** The estimate is left out until reading has gone on this long… */
export const ESTIMATE_AFTER_MS = 5000;
/** …and has got this share of the planned work further: an earlier rate jumps about too much. */
export const ESTIMATE_AFTER_SHARE = 0.03;

export const CHECKING_TEXT = 'Проверяю…';
/** The line of a heal, which copies good content over damaged files rather than checks. */
export const HEALING_TEXT = 'Восстановление из копий…';
/** Put before the line of a full verification, which otherwise reads as a check's. */
export const FULL_VERIFICATION_PREFIX = 'Полная проверка: ';
/** What the card says of a backup that waits for mains power: its scheduled check, or its full verification. */
export const WAITS_FOR_MAINS_TEXT = 'Ждёт подключения к сети';

const PHASES: readonly CheckPhase[] = ['walking', 'comparing', 'hashing', 'healing', 'waiting', 'ended'];

/** The phases that read planned files: a check's hashing, and a heal's copying. */
function reads(phase: CheckPhase): boolean {
  return phase === 'hashing' || phase === 'healing';
}

/** How far a check had got at a moment, in page clock milliseconds. */
export interface ProgressSample {
  at: number;
  files: number;
  bytes: number;
}

/** The latest event of a check (or a heal) that has not ended, and when it arrived. */
export interface RunningCheck {
  phase: Exclude<CheckPhase, 'ended'>;
  filesDone: number;
  filesPlanned: number;
  bytesDone: number;
  bytesPlanned: number;
  at: number;
  /** The first reading event seen: the estimate's rate is measured from here. */
  hashingFrom: ProgressSample | null;
  /** A full verification rather than a check. */
  full: boolean;
}

/** Running checks by backup id. */
export type RunningChecks = ReadonlyMap<string, RunningCheck>;

export const NO_RUNNING_CHECKS: RunningChecks = new Map();

/** A figure from the native side; anything that is not a count counts as 0. */
function figure(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** A progress event as the bridge delivers it; null when it names no backup or no known phase. */
export function readCheckProgress(payload: unknown): CheckProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const event = payload as Record<string, unknown>;
  const phase = PHASES.find((known) => known === event.phase);
  if (typeof event.backupId !== 'string' || phase === undefined) return null;
  return {
    backupId: event.backupId,
    name: typeof event.name === 'string' ? event.name : '',
    phase,
    filesDone: figure(event.filesDone),
    filesPlanned: figure(event.filesPlanned),
    bytesDone: figure(event.bytesDone),
    bytesPlanned: figure(event.bytesPlanned),
    stopped: event.stopped === true,
    full: event.full === true,
  };
}

/**
 * The running checks after an event that arrived at `at`: an ended check is dropped, any
 * other is replaced by its latest figures. Reading keeps the moment it was first seen
 * (or where a new run of it started over), which is where the estimate starts from.
 */
export function trackCheckProgress(checks: RunningChecks, event: CheckProgress, at: number): RunningChecks {
  const next = new Map(checks);
  if (event.phase === 'ended') {
    next.delete(event.backupId);
    return next;
  }
  const { phase, filesDone, filesPlanned, bytesDone, bytesPlanned, full } = event;
  const known = checks.get(event.backupId);
  const before = known?.hashingFrom ?? null;
  // Figures going back, or a run of another kind, mean a new run, which is measured anew.
  const goesOn =
    before !== null && known?.full === full && known.phase === phase && before.files <= filesDone && before.bytes <= bytesDone;
  const hashingFrom = !reads(phase) ? null : goesOn ? before : { at, files: filesDone, bytes: bytesDone };
  next.set(event.backupId, { phase, filesDone, filesPlanned, bytesDone, bytesPlanned, at, hashingFrom, full });
  return next;
}

/** The running checks without the one of that backup, which is known to be over. */
export function forgetCheck(checks: RunningChecks, backupId: string): RunningChecks {
  if (!checks.has(backupId)) return checks;
  const next = new Map(checks);
  next.delete(backupId);
  return next;
}

/** Reading is measured in bytes, or in files when there are no bytes to read. */
function byBytes(check: RunningCheck): boolean {
  return check.bytesPlanned > 0;
}

/** The bar's figures while reading; null while the amount of work is not known yet. */
export function progressBar(check: RunningCheck | undefined): { value: number; max: number } | null {
  if (!check || !reads(check.phase)) return null;
  const [done, planned] = byBytes(check) ? [check.bytesDone, check.bytesPlanned] : [check.filesDone, check.filesPlanned];
  return planned > 0 ? { value: Math.min(done, planned), max: planned } : null;
}

/**
 * Milliseconds left at the rate reading has kept since `from`; null until that rate is
 * worth telling: reading has gone on for `ESTIMATE_AFTER_MS` and got `ESTIMATE_AFTER_SHARE`
 * of `planned` further since then.
 */
export function estimateTimeLeft(
  from: { at: number; done: number },
  now: { at: number; done: number },
  planned: number,
): number | null {
  const elapsed = now.at - from.at;
  const gained = now.done - from.done;
  if (planned <= 0 || elapsed < ESTIMATE_AFTER_MS || gained <= 0 || gained < planned * ESTIMATE_AFTER_SHARE) return null;
  return (Math.max(0, planned - now.done) * elapsed) / gained;
}

/**
 * The time left in words: under a minute as such, then in whole minutes, and from an hour
 * up to ten minutes, all rounded half up.
 */
export function timeLeftText(ms: number): string {
  if (ms < 60_000) return 'меньше минуты';
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return `около ${minutes} мин`;
  const tens = Math.round(minutes / 10) * 10;
  const hours = Math.floor(tens / 60);
  const rest = tens % 60;
  return rest === 0 ? `около ${hours} ч` : `около ${hours} ч ${rest} мин`;
}

function readingText(check: RunningCheck, lead: string): string {
  if (check.filesPlanned === 0 && check.bytesPlanned === 0) return lead;
  const parts = [`${formatCount(check.filesDone)} из ${formatCount(check.filesPlanned)} ${filesOf(check.filesPlanned)}`];
  if (byBytes(check)) parts.push(`${formatBytes(check.bytesDone)} из ${formatBytes(check.bytesPlanned)}`);
  if (check.hashingFrom) {
    const measure = byBytes(check)
      ? { from: check.hashingFrom.bytes, done: check.bytesDone, planned: check.bytesPlanned }
      : { from: check.hashingFrom.files, done: check.filesDone, planned: check.filesPlanned };
    const left = estimateTimeLeft(
      { at: check.hashingFrom.at, done: measure.from },
      { at: check.at, done: measure.done },
      measure.planned,
    );
    if (left !== null) parts.push(`осталось ${timeLeftText(left)}`);
  }
  return `${lead} ${parts.join(' · ')}`;
}

/**
 * The line under the bar; just "Проверяю…" until the first event tells more. A full
 * verification's line says so first; a heal's reads as a heal, with the files it copies
 * counted as reading is. Until the first event only the card that started the run knows
 * which it is, hence `full` and `healing` apart from the check's own.
 */
export function progressText(
  check: RunningCheck | undefined,
  full = check?.full === true,
  healing = check?.phase === 'healing',
): string {
  if (healing) return check?.phase === 'healing' ? readingText(check, HEALING_TEXT) : HEALING_TEXT;
  if (check?.phase === 'waiting') return waitingText(check);
  const text = runText(check);
  return full ? `${FULL_VERIFICATION_PREFIX}${text}` : text;
}

/**
 * "Полная проверка ждёт подключения к сети: прочитано 1 000 из 3 000 файлов"; without the
 * figures before its walk has counted any.
 */
function waitingText(check: RunningCheck): string {
  const lead = `${FULL_VERIFICATION_PREFIX}${WAITS_FOR_MAINS_TEXT.toLowerCase()}`;
  if (check.filesPlanned === 0) return lead;
  const read = Math.min(check.filesDone, check.filesPlanned);
  return `${lead} — прочитано ${formatCount(read)} из ${formatCount(check.filesPlanned)} ${filesOf(check.filesPlanned)}`;
}

/** Whether the run waits for mains power rather than reads: it shows no bar then. */
export function waitsForMains(check: RunningCheck | undefined): boolean {
  return check?.phase === 'waiting';
}

function runText(check: RunningCheck | undefined): string {
  switch (check?.phase) {
    case undefined:
      return CHECKING_TEXT;
    case 'walking':
      // A folder of empty files has no size worth a "0 Б".
      if (check.filesDone === 0) return CHECKING_TEXT;
      return check.bytesDone > 0
        ? `${CHECKING_TEXT} найдено файлов: ${formatCount(check.filesDone)} · ${formatBytes(check.bytesDone)}`
        : `${CHECKING_TEXT} найдено файлов: ${formatCount(check.filesDone)}`;
    case 'comparing':
      return `${CHECKING_TEXT} сверяю список файлов`;
    case 'hashing':
      return readingText(check, CHECKING_TEXT);
    case 'healing':
      return readingText(check, HEALING_TEXT);
    case 'waiting':
      return waitingText(check);
  }
}
