// The only door to the native side. Everything the page asks of the shell goes through
// here, so a change in the shell's interface touches this file alone.
import type {
  Alert,
  AlertChanges,
  Backup,
  BackupChanges,
  CheckFiles,
  CheckRun,
  Coverage,
  DownloadEvent,
  HealOutcome,
  NewAlert,
  NewBackup,
  Settings,
  SettingsChanges,
  StoredSettings,
  TestAlert,
  TestPing,
  Update,
  UpdatesElsewhere,
} from './types';
import { readCoverage } from './coverage';
import { readHealOutcome } from './repairs';
import { readTestPing } from './ping';
import { readAlert, readAlerts, readTestAlert } from './alerts';

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TALMIRA__?: NativeBridge;
  }
}

export const HISTORY_LIMIT = 20;

function native(): NativeBridge {
  const bridge = window.__TALMIRA__;
  if (!bridge) throw 'Нет связи с программой';
  return bridge;
}

/**
 * The shell rejects with the command's error text; anything else that fails on the way
 * (an exception in the bridge, a missing bridge) is turned into text too, so callers can
 * always show the reason as it is.
 */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * A refusal of an app command comes as an Error whose message is the text to show and whose
 * `reason` is the word of why (the shell's list, as in the README): the page decides by the
 * word, never by the text.
 */
export function refusalReason(reason: unknown): string | null {
  if (!(reason instanceof Error)) return null;
  const word = (reason as Error & { reason?: unknown }).reason;
  return typeof word === 'string' ? word : null;
}

async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await native().invoke(cmd, args ?? {})) as T;
  } catch (reason) {
    // A refusal keeps its reason; anything else becomes its text.
    throw refusalReason(reason) !== null ? reason : errorText(reason);
  }
}

export function listBackups(): Promise<Backup[]> {
  return invoke<Backup[]>('list_backups');
}

export function addBackup(newBackup: NewBackup): Promise<Backup> {
  return invoke<Backup>('add_backup', { new: newBackup });
}

/** Changes the given fields of the backup; answers with the backup as it now is, as `addBackup` does. */
export function updateBackup(id: string, changes: BackupChanges): Promise<Backup> {
  return invoke<Backup>('update_backup', { id, changes });
}

export function removeBackup(id: string): Promise<void> {
  return invoke<void>('remove_backup', { id });
}

/** The backup's latest checks, newest first. */
export function getHistory(id: string, limit = HISTORY_LIMIT): Promise<CheckRun[]> {
  return invoke<CheckRun[]>('get_history', { id, limit });
}

/** The files one finished check found wrong; rejects with "check not found" for an unknown id. */
export function getCheckFiles(checkId: number): Promise<CheckFiles> {
  return invoke<CheckFiles>('get_check_files', { id: checkId });
}

/**
 * Takes the current content of the backup's files reported changed behind their date as
 * good, because the user made the change: later checks compare with it. Resolves with how
 * many files that took in.
 */
export async function acceptChanges(backupId: string): Promise<number> {
  const accepted = await invoke<unknown>('accept_changes', { id: backupId });
  return typeof accepted === 'number' && Number.isFinite(accepted) ? accepted : 0;
}

/**
 * Copies good content over the backup's changed files from the best copy of each, in another
 * backup or under another path of the same one: the given files (paths relative to the
 * folder, as `getCheckFiles` gives them), or every changed file of the backup. Answers once
 * the heal has ended, a stopped one with what it restored so far; rejects with a refusal
 * (`busy_here` while the backup is checked) as the other runs do.
 */
export async function healFiles(backupId: string, paths?: readonly string[]): Promise<HealOutcome> {
  const args: Record<string, unknown> = paths === undefined ? { id: backupId } : { id: backupId, paths: [...paths] };
  return readHealOutcome(await invoke<unknown>('heal_files', args));
}

export function runCheckNow(id: string): Promise<Backup> {
  return invoke<Backup>('run_check_now', { id });
}

/**
 * Reads every file of the backup once, going on with its unfinished full verification if
 * there is one. Answers like `runCheckNow`, when the verification has ended; a stopped one
 * keeps what it read, and its call answers with the backup as it was.
 */
export function verifyBackup(id: string): Promise<Backup> {
  return invoke<Backup>('verify_backup', { id });
}

/** How much of the backup's content is fingerprinted and read again; null when the answer tells nothing. */
export async function getCoverage(id: string): Promise<Coverage | null> {
  return readCoverage(await invoke<unknown>('get_coverage', { id }));
}

/**
 * Asks the running or waiting check, full verification or heal of the backup to stop;
 * resolves with whether there was one. Answered at once, even while the check holds the database. A
 * stopped check records nothing: its `run_check_now` call, if any, answers with the backup
 * as it was. A stopped verification keeps what it read, for the next one to go on from.
 */
export async function stopCheck(id: string): Promise<boolean> {
  return (await invoke<unknown>('stop_check', { id })) === true;
}

/**
 * Sends one ping to the address as given, before it is saved, so the user sees whether the
 * monitor takes it. Answers once the server has answered or the delivery has given up, which
 * for a server that does not answer takes some 12 seconds; a failed delivery is an answer.
 * Rejects, with the refusal's text, only when the address itself will not do.
 */
export async function sendTestPing(pingUrl: string): Promise<TestPing> {
  return readTestPing(await invoke<unknown>('send_test_ping', { ping_url: pingUrl }));
}

/** Opens the native folder picker; resolves with the chosen folder, or null when cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const chosen = await invoke<unknown>('plugin:dialog|open', { directory: true, multiple: false, title });
  return typeof chosen === 'string' ? chosen : null;
}

/**
 * The application's settings and the notification addresses; fields missing from the answer
 * read as their unset values, and a missing list of addresses as none.
 */
export async function getSettings(): Promise<StoredSettings> {
  const answer = await invoke<unknown>('get_settings', {});
  const alerts = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>).alerts : undefined;
  return { ...readSettings(answer), alerts: readAlerts(alerts) };
}

/**
 * Changes the given settings; answers with all of them as they now are. A new metrics folder
 * has been written to once by then, so the answer's `metrics_error` tells whether it works.
 */
export async function updateSettings(changes: SettingsChanges): Promise<Settings> {
  return readSettings(await invoke<unknown>('update_settings', { changes }));
}

function readSettings(answer: unknown): Settings {
  const fields = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    metrics_dir: typeof fields.metrics_dir === 'string' ? fields.metrics_dir : '',
    metrics_error: typeof fields.metrics_error === 'string' && fields.metrics_error !== '' ? fields.metrics_error : null,
    autostart_offered: fields.autostart_offered === true,
    check_on_battery: fields.check_on_battery === true,
  };
}

/**
 * Adds a notification address; answers with it as stored, or null when the answer is not a
 * usable record (the address may have been added all the same). Rejects with a refusal
 * (`input_refused`) whose text says what is wrong with the address.
 */
export async function addAlert(alert: NewAlert): Promise<Alert | null> {
  return readAlert(await invoke<unknown>('add_alert', { url: alert.url, level: alert.level, weekly: alert.weekly }));
}

/** Changes the given fields of the address; answers as `addAlert` does. */
export async function updateAlert(id: number, changes: AlertChanges): Promise<Alert | null> {
  return readAlert(await invoke<unknown>('update_alert', { id, changes }));
}

export async function removeAlert(id: number): Promise<void> {
  await invoke<unknown>('remove_alert', { id });
}

/**
 * Sends one test message to the stored address. Answers once the service has answered or the
 * delivery has given up, which may take some 15 seconds; a failed delivery is an answer too.
 */
export async function sendTestAlert(id: number): Promise<TestAlert> {
  return readTestAlert(await invoke<unknown>('send_test_alert', { id }));
}

/** Whether the system starts the application when the user signs in. */
export async function autostartEnabled(): Promise<boolean> {
  return (await invoke<unknown>('plugin:autostart|is_enabled', {})) === true;
}

/** Has the system start the application at sign-in, or stop doing so. */
export async function setAutostart(on: boolean): Promise<void> {
  await invoke<unknown>(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {});
}

/**
 * Opens the folder that holds `path` in the system's file manager. A path that is gone
 * opens the nearest folder above it that still exists, so a vanished file shows where it was.
 */
export async function revealInFolder(path: string): Promise<void> {
  await invoke<unknown>('plugin:opener|reveal', { path });
}

/**
 * The shell's `window.confirm` answers with a promise of the native yes/no box. A plain
 * browser's synchronous confirm is accepted too, so the page also works outside the shell.
 */
export function confirmNative(text: string): Promise<boolean> {
  const confirm = window.confirm as unknown as (message: string) => Promise<boolean> | boolean;
  return Promise.resolve(confirm.call(window, text)).then((answer) => answer === true);
}

export const BACKUP_CHECKED = 'backup-checked';
/** Carries `{ backupId }`: the backup's `ping_failure` changed, so its record is worth reading again. */
export const BACKUP_PINGED = 'backup-pinged';
/** No payload: another program on the same database (talmira-cli) changed it, so the list is worth reading again. */
export const BACKUPS_CHANGED = 'backups-changed';
/**
 * No payload: an address's `last_failure` changed, or another program (talmira-cli) changed
 * the list, so the addresses are worth reading again.
 */
export const ALERTS_CHANGED = 'alerts-changed';
/** Carries a `CheckProgress`; read it with `readCheckProgress`. */
export const CHECK_PROGRESS = 'check-progress';
/** Carries a `CheckFailed`; read it with `readCheckFailed`. */
export const CHECK_FAILED = 'check-failed';

/**
 * Subscribes to a native event and returns the function that ends the subscription.
 * The shell confirms a subscription asynchronously; ending it before the confirmation
 * arrives releases it as soon as the id is known, and no event reaches the handler
 * after the returned function has been called.
 */
export function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  let active = true;
  let listenerId: number | null = null;
  let bridge: NativeBridge;
  try {
    bridge = native();
  } catch {
    return () => {};
  }
  const release = (id: number) => {
    bridge.unlisten(event, id).catch(() => {});
  };
  bridge
    .listen(event, (payload) => {
      if (active) handler(payload);
    })
    .then(
      (id) => {
        if (active) listenerId = id;
        else release(id);
      },
      () => {},
    );
  return () => {
    if (!active) return;
    active = false;
    if (listenerId !== null) release(listenerId);
  };
}

/**
 * Asks the updater for a newer release; resolves with it, with null when there is none, or,
 * for a build that does not update itself, with how it is updated instead.
 */
export async function checkForUpdate(): Promise<Update | UpdatesElsewhere | null> {
  const found = await invoke<unknown>('plugin:updater|check', {});
  if (typeof found !== 'object' || found === null) return null;
  const { updatesItself, message } = found as Record<string, unknown>;
  if (updatesItself === false) return { updatesItself: false, message: typeof message === 'string' ? message : '' };
  return found as Update;
}

/** Whether a check's answer says the build is updated some other way than from here. */
export function updatesElsewhere(answer: Update | UpdatesElsewhere | null): answer is UpdatesElsewhere {
  return answer !== null && 'updatesItself' in answer && answer.updatesItself === false;
}

let progressChannels = 0;

/**
 * Downloads and installs a found update, handing its progress events to `onEvent` as they
 * arrive. Resolves only once the installer has started (the application then exits);
 * rejects with the failure's text otherwise. The progress channel is listened to before
 * the call, so that no event is missed, and released when the call settles; no event
 * reaches `onEvent` after that.
 */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = `updater://progress/${++progressChannels}`;
  let active = true;
  let bridge: NativeBridge;
  let listenerId: number;
  try {
    bridge = native();
    listenerId = await bridge.listen(channel, (payload) => {
      if (active) onEvent(payload as DownloadEvent);
    });
  } catch (reason) {
    throw errorText(reason);
  }
  try {
    await invoke<unknown>('plugin:updater|download_and_install', { rid, onEvent: channel });
  } finally {
    active = false;
    bridge.unlisten(channel, listenerId).catch(() => {});
  }
}
