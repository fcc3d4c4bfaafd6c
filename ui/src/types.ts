// JSON shapes exchanged with the native side. Keys and value texts are the wire format:
// keep them in step with the native records.

export type Schedule = 'daily' | 'weekly' | 'monthly';

export type CheckStatus = 'ok' | 'warning' | 'error' | 'pending';

/**
 * Why a check came to its verdict, or why a run could not do its work: stable words. A
 * newer version may add words; the page shows the message, not these.
 */
export type Reason =
  | 'mass_change'
  | 'looks_encrypted'
  | 'stale'
  | 'content_changed'
  | 'append_only_changed'
  | 'device_errors'
  | 'refused'
  | 'files_vanished'
  | 'never_read'
  | 'none_read'
  | 'sample_unread'
  | 'unreachable'
  | 'not_a_folder'
  | 'folder_vanished'
  | 'disk_not_connected'
  | 'empty'
  | 'all_excluded'
  | 'not_answering'
  | 'still_not_answering'
  | 'store_failed'
  | 'stopped'
  | 'busy_here'
  | 'busy_elsewhere'
  | 'backup_not_found'
  | 'check_not_found'
  | 'internal_fault';

/** RFC 3339 text in UTC, offset written "+00:00", with 0, 3, 6 or 9 fraction digits. */
export type Timestamp = string;

/** One tracked backup folder. */
export interface Backup {
  id: string;
  name: string;
  path: string;
  schedule: Schedule;
  created_at: Timestamp;
  last_check_at: Timestamp | null;
  last_status: CheckStatus;
  last_message: string | null;
  /**
   * Patterns of the files the checks leave out, one to an element; empty when none. Records
   * from before the field existed come without it: read it as `backup.exclude ?? []`.
   */
  exclude: string[];
  /**
   * Where the checks report their start and outcome, healthchecks-style: `<url>/start` when
   * one starts, `<url>` or `<url>/fail` when it ends; '' when nowhere. It may hold a secret
   * token, so the page shows its host only. Absent from records of older versions: read it
   * as `backup.ping_url ?? ''`.
   */
  ping_url: string;
  /**
   * Why the latest report could not be delivered, in one line naming the host only; null once
   * one is. Absent from records of older versions: read it as `backup.ping_failure ?? null`.
   */
  ping_failure: string | null;
  /**
   * Why the last check came to its verdict, in the words the native side stores (none for
   * ok or never checked); the message says the same for people. Absent from records of
   * older versions: read it as `backup.last_reasons ?? []`.
   */
  last_reasons?: Reason[];
  /**
   * Files are only ever added to this backup: any change of a known file is a problem, whatever
   * its date. Absent from records of older versions: read it as `backup.append_only ?? false`.
   */
  append_only?: boolean;
  /**
   * Only in the list, and only true: the backup's scheduled check is due, and waits for mains
   * power, since the computer runs on its battery and «Проверять и от батареи» is off.
   */
  waits_for_mains?: boolean;
  /**
   * Only in the answer to adding a backup or changing its path, when the folder is not there
   * now: a line saying so, for the page to show beside the backup.
   */
  path_note?: string;
}

/**
 * What a history entry records: a check of the backup, a heal that copied good content over
 * damaged files, or the user's accepting their changed content as good. Entries of older
 * versions come without it: read it as `run.kind ?? 'check'`.
 */
export type EntryKind = 'check' | 'heal' | 'accept';

/** One finished check of a backup, or one heal or accept of its files. */
export interface CheckRun {
  id: number;
  kind?: EntryKind;
  backup_id: string;
  started_at: Timestamp;
  finished_at: Timestamp;
  status: CheckStatus;
  message: string;
  files_scanned: number;
  files_sampled: number;
  files_changed_unexpectedly: number;
  files_missing: number;
  newest_file_at: Timestamp | null;
  /** Found but not readable: locked, or no permission. */
  files_unreadable: number;
  /**
   * Found under a new path with the size and fingerprint of a vanished file: neither
   * vanished nor new, and no problem by itself.
   */
  files_moved: number;
  /** Why the check came to its verdict: as `Backup.last_reasons`. */
  reasons?: Reason[];
  /** A heal entry's count of the files it restored; absent from checks and older entries. */
  files_healed?: number;
}

/**
 * What a check found about a file, or, for a heal entry, that the heal restored it; the
 * native side names them in this order.
 */
export type FileKind = 'changed' | 'missing' | 'unreadable' | 'moved' | 'healed' | 'replaced' | 'encrypted';

/**
 * What can be done about a changed file now: the best good copy of it, in another backup or
 * under another path of the same one; no good copy anywhere; or nothing, since it is no
 * longer damaged (restored, its change accepted, or found good again).
 */
export type Repair =
  | { state: 'copy'; backup_id: string; backup_name: string; rel_path: string }
  | { state: 'none' }
  | { state: 'settled' };

/**
 * The files of one kind found by a check. `paths` are relative to the backup folder, with
 * "/" between components, sorted, and cut off after the first 1000; `total` counts them all.
 * A moved file's path is where it is now.
 */
export interface FileGroup {
  kind: FileKind;
  total: number;
  paths: string[];
  /**
   * Moved files: where each of `paths` was before. Healed files: where each got its content
   * from, as a line for people ("«Диск Б» — Документы/договор.pdf"). In the order of `paths`.
   */
  from?: string[];
  /**
   * Changed files only: what can be done about each of `paths` now, in the same order. Absent
   * from answers of older versions, which then offer nothing.
   */
  repairs?: Repair[];
}

/** The files a finished check reported, one group for every kind, in `FileKind` order. */
export interface CheckFiles {
  check_id: number;
  /** The check's reasons; absent from answers of older versions. */
  reasons?: Reason[];
  files: FileGroup[];
}

/**
 * Where a running check is: listing the folder, comparing the listing with the stored one,
 * reading files for their hashes, or over (recorded, stopped or failed). A heal that reads
 * large files reports `healing` while it copies them, then `ended` as a check does. A full
 * verification on battery reports `waiting` until mains power is back (or it is stopped),
 * with what it has read so far of the files its walk found, then goes on from `walking`.
 */
export type CheckPhase = 'walking' | 'comparing' | 'hashing' | 'healing' | 'waiting' | 'ended';

/**
 * A `check-progress` event, sent up to ten times a second while a check runs, whoever
 * started it. While walking, `filesDone`/`bytesDone` count what was found so far and the
 * planned figures are 0; while hashing, they count what was read of the planned figures.
 * `stopped` is true only on the `ended` event of a check the user stopped. A full
 * verification sends the same events with `full` set; its planned figures are every file.
 */
export interface CheckProgress {
  backupId: string;
  name: string;
  phase: CheckPhase;
  filesDone: number;
  filesPlanned: number;
  bytesDone: number;
  bytesPlanned: number;
  stopped: boolean;
  full: boolean;
}

/** A file a heal restored, and the good copy it took the content from. */
export interface HealedFile {
  path: string;
  from_backup_id: string;
  from_backup_name: string;
  /** The copy's path, relative to the folder of `from_backup_id`. */
  from_path: string;
}

/**
 * Why a heal left a file as it was: no good copy, every copy changed too, the copy could not
 * be read, or the damaged file could not be written. A newer version may add words; the page
 * shows the message, not these.
 */
export type HealFailureReason = 'no_copy' | 'copies_changed' | 'cannot_read' | 'cannot_write';

export interface HealFailure {
  path: string;
  reason: HealFailureReason;
  /** A line for the user naming the file. */
  message: string;
}

/** The answer to `heal_files`. */
export interface HealOutcome {
  /** The backup as the heal left it; null when the answer carried no usable record. */
  backup: Backup | null;
  healed: HealedFile[];
  failed: HealFailure[];
  /** Stopped by the user: the files it had not reached yet are as they were. */
  stopped: boolean;
  /** The history entry the heal recorded; null when it restored nothing. */
  entry_id: number | null;
}

/**
 * A `check-failed` event: a check could not write its outcome to the database at all, so
 * the stored state of the backup is the one from before it. `message` says why.
 */
export interface CheckFailed {
  backupId: string;
  message: string;
}

/**
 * A full verification that has not finished: stopped, cut short by a quit or a crash, or
 * running now. `files` is what its latest walk found; `read` how many of them it has read
 * since `started_at`.
 */
export interface UnfinishedVerification {
  started_at: Timestamp;
  files: number;
  read: number;
  /**
   * Running now in another program on the same database (talmira-cli, say): not interrupted,
   * and not this window's to go on with. Absent from answers of older versions: read as false.
   */
  elsewhere?: boolean;
}

/** How much of a backup's content the checks have fingerprinted and read again. */
export interface Coverage {
  backup_id: string;
  /** Files found by the latest check that found any; null before the first check. */
  files: number | null;
  /** Files of the backup that have a fingerprint, vanished ones left out. */
  fingerprinted: number;
  /**
   * Every file's content has been read at or after this time; null while nothing is
   * fingerprinted, some file found has no fingerprint, or some file was never read again.
   */
  reread_since: Timestamp | null;
  verification: UnfinishedVerification | null;
}

/** What the page sends to register a backup; id, times and status are made natively. */
export interface NewBackup {
  name: string;
  path: string;
  schedule: Schedule;
  /** Left out when there are no patterns. */
  exclude?: string[];
  /** Left out when there is no address. */
  ping_url?: string;
  /** Left out when off. */
  append_only?: boolean;
}

/** What the page sends to change a backup: only the fields that changed. */
export interface BackupChanges {
  name?: string;
  path?: string;
  schedule?: Schedule;
  exclude?: string[];
  /** '' removes the address. */
  ping_url?: string;
  append_only?: boolean;
}

/**
 * The answer to a test ping sent from the backup's dialog. A delivery that failed is an
 * answer too; only an address that will not do is refused.
 */
export interface TestPing {
  /** Whether the server took the ping. */
  delivered: boolean;
  /** One line to show as it is, naming the host only: the server's answer, or why it was not reached. */
  message: string;
}

/** The application's own settings, kept natively beside the backups. */
export interface Settings {
  /** Where talmira.prom is rewritten after every check; '' when no metrics are written. */
  metrics_dir: string;
  /** Why the metrics file could not be written there the last time; null when it was. */
  metrics_error: string | null;
  /** Whether starting at sign-in was offered once already, whatever the answer. */
  autostart_offered: boolean;
  /**
   * «Проверять и от батареи»: scheduled checks and full verifications run on battery too,
   * instead of waiting for mains. Absent from answers of older versions: read as false.
   */
  check_on_battery: boolean;
}

/** The answer to `get_settings`: the settings, and the notification addresses kept beside them. */
export interface StoredSettings extends Settings {
  /**
   * Where the app and talmira-cli send their notifications, in the order they were added.
   * Absent from answers of older versions: read as none.
   */
  alerts: Alert[];
}

/**
 * The kind of service a notification address sends to. A newer version may add words: the
 * page shows an unknown word as it is.
 */
export type AlertService = 'mail' | 'ntfy' | 'gotify' | 'telegram' | 'discord' | 'json';

/** What an address is told about: problems only, warnings too, or the end of every check. */
export type AlertLevel = 'problems' | 'warnings' | 'all';

/**
 * One notification address. The address itself holds passwords and tokens and never reaches
 * the page: only the service it sends to and that service's host.
 */
export interface Alert {
  id: number;
  service: AlertService | (string & {});
  /** The host the address sends to, with its port if it has one; '' when none can be shown. */
  host: string;
  /** null: a word this version does not know; shown as such, and changed only by choosing a level. */
  level: AlertLevel | null;
  /** Whether the address also gets a summary of the week's checks. */
  weekly: boolean;
  /** Why the latest notification could not be delivered, in one line naming the host only; null once one is. */
  last_failure: string | null;
}

/** What the page sends to add a notification address; the address goes to the native side only. */
export interface NewAlert {
  url: string;
  level: AlertLevel;
  weekly: boolean;
}

/** What the page sends to change a notification address: only the fields that changed. */
export interface AlertChanges {
  level?: AlertLevel;
  weekly?: boolean;
}

/**
 * The answer to a test message sent to a stored address: as a test ping's, a delivery that
 * failed is an answer too.
 */
export type TestAlert = TestPing;

/** What the page sends to change the settings: only the fields that changed. */
export interface SettingsChanges {
  metrics_dir?: string;
  autostart_offered?: boolean;
  check_on_battery?: boolean;
}

/**
 * A newer release found by the updater's check. `rid` names the pending update on the
 * native side for the later download; the page shows `version`.
 */
export interface Update {
  rid: number;
  currentVersion: string;
  /** Canonical semantic version, without a leading "v". */
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}

/**
 * What a build that does not update itself (one not installed from a package) answers a check
 * with, at once and asking nobody: how it is updated instead, in the native side's words.
 */
export interface UpdatesElsewhere {
  updatesItself: false;
  message: string;
}

/** One progress event of a download, sent in this order: Started, Progress for every block, Finished. */
export type DownloadEvent =
  /** `contentLength` is null when the server gave no usable Content-Length. */
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };
