// Тальмира as a user meets it: the real binary on a real (virtual) desktop with a window
// manager, a tray and a notification daemon. The scenarios share one desktop and, where a
// user would, one running app, in the order a user's first days with it might go:
// a broken data folder, the first start, a backup added and checked, a backup going bad in
// three ways, the history and removal, a long check, the window and the tray, and finally
// a restart in which the scheduler does its job unasked.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { hostname, tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import {
  APP_BINARY,
  APP_TITLE,
  App,
  Desktop,
  debuggingPages,
  defineScenario,
  freePort,
  nowRfc3339,
  portListening,
  processTree,
  run,
  runOk,
  sleep,
  slug,
  sql,
  trace,
  waitFor,
} from '../harness.mjs';
import {
  STATUS_LABELS,
  addBackupThroughDialog,
  clickButton,
  clickCardButton,
  openRowFiles,
  readCard,
  readScreen,
  waitForCard,
  waitForNoCard,
} from '../page.mjs';
import { Monitoring, promtoolCheckMetrics } from '../monitoring.mjs';

const MESSAGES = {
  unreachable: 'Путь недоступен — диск отключён или папка перемещена/удалена',
  diskNotConnected:
    'Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее отслеженных файлов в ней нет',
  empty: 'Папка пуста — проверьте, что путь указывает на правильное место',
  changed: (n) => `${n} файл(ов) изменились без изменения даты — похоже на повреждение данных`,
  ok: (scanned, sampled) => `Всё в порядке: ${scanned} файлов, проверено выборочно ${sampled}`,
};
/** A count as the texts beyond the fixed ones write it: groups of three digits, a no-break space between. */
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, '\u00a0');
const TITLES = {
  error: (name) => `Проблема с бэкапом «${name}»`,
  warning: (name) => `Стоит проверить бэкап «${name}»`,
};
const EMPTY_HEADING = 'Пока нет ни одного бэкапа под присмотром';

let desktop;
let profile;
let app;

before(async () => {
  if (!existsSync(APP_BINARY)) throw new Error(`the app binary is missing: ${APP_BINARY} (build it, or set TALMIRA_BIN)`);
  desktop = await Desktop.start('talmira');
  profile = desktop.makeProfile('user');
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

const scenario = defineScenario({
  photograph,
  afterFailure: closeDialogs,
  artifacts: () => desktop?.artifacts,
});

/** A box left open by a failed scenario would take the keyboard from the next one. */
async function closeDialogs() {
  if (!app?.running) return;
  for (const box of await app.dialogs()) await desktop.x('wmctrl', ['-i', '-c', box.id]);
}

async function photograph(label) {
  if (!desktop) return;
  await desktop.screenshot(label);
  if (app?.running && app.page && (await app.visibleMainWindow().catch(() => null))) await app.pageScreenshot(label);
}

// --- the user's files --------------------------------------------------------------------

/** Writes `files` ({ relative path: content }) under `dir`; returns the absolute paths. */
function writeFiles(dir, files) {
  mkdirSync(dir, { recursive: true });
  return Object.entries(files).map(([rel, content]) => {
    const file = join(dir, rel);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, content);
    return file;
  });
}

function listFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

/** BLAKE3 of each file by b3sum, the independent oracle: { rel_path: hex }. */
async function b3sums(dir) {
  const files = listFiles(dir);
  const out = await runOk('b3sum', ['--', ...files]);
  const sums = {};
  for (const line of out.split('\n').filter(Boolean)) {
    const [, hash, file] = /^([0-9a-f]{64}) {2}(.*)$/.exec(line);
    sums[relative(dir, file)] = hash;
  }
  return sums;
}

const documents = () => ({
  'отчёт за квартал.txt': 'Квартальный отчёт: всё сходится.\n'.repeat(40),
  'photos/cat.jpg': randomBytes(200 * 1024),
  'db.bak': randomBytes(1536 * 1024), // longer than the app's 1 MiB read buffer
  'empty.dat': '',
  'notes/2024/plan.md': '# План\n- проверить бэкап\n',
});

// --- the app's database, read as the user's disk holds it ---------------------------------

async function backupRow(name) {
  const rows = await sql(profile.dbPath, 'SELECT * FROM backups WHERE name = ?1', [name]);
  assert.equal(rows.length, 1, `one backups row named «${name}» (found ${rows.length})`);
  return rows[0];
}

async function checkRows(backupId) {
  return sql(profile.dbPath, 'SELECT * FROM checks WHERE backup_id = ?1 ORDER BY id', [backupId]);
}

/**
 * Presses «Проверить сейчас» on the card and waits until the check is recorded in the
 * database and the card shows the recorded verdict with its button back.
 */
async function checkNow(name, { timeoutMs = 120000 } = {}) {
  const { id } = await backupRow(name);
  const before = (await checkRows(id)).length;
  await clickCardButton(app.page, name, 'Проверить сейчас');
  await waitFor(`a new check of «${name}» in the database`, async () => (await checkRows(id)).length > before, { timeoutMs });
  const row = await backupRow(name);
  const card = await waitForCard(
    app.page,
    name,
    `to show the recorded verdict «${row.last_status}»`,
    (c) =>
      c.pill === STATUS_LABELS[row.last_status] &&
      c.message === row.last_message &&
      c.buttons.some((b) => b.text === 'Проверить сейчас' && !b.disabled),
    30000,
  );
  const runs = await checkRows(id);
  return { card, row, run: runs[runs.length - 1], runs };
}

async function ensureBackup(name, path) {
  if (await readCard(app.page, name)) return;
  await addBackupThroughDialog(app.page, { name, path });
}

function notificationsAbout(name) {
  return desktop.notifications().filter((n) => n.summary.includes(`«${name}»`));
}

async function expectNotification(kind, name, body) {
  const summary = TITLES[kind](name);
  const note = await desktop.waitForNotification(
    `«${summary}» — «${body}»`,
    (n) => n.summary === summary && n.body === body,
  );
  assert.match(note.app_name, /тальмира|talmira/i, `the notification names the app (app_name «${note.app_name}»)`);
  return note;
}

// --- windows and the tray ---------------------------------------------------------------

async function mainWindowShown() {
  return (await app.visibleMainWindow()) !== null;
}

async function waitShown(what) {
  await waitFor(`the main window to be shown ${what}`, mainWindowShown, { timeoutMs: 20000 });
}

async function waitHidden(what) {
  await waitFor(`the main window to be hidden ${what}`, async () => !(await mainWindowShown()), { timeoutMs: 20000 });
}

async function theTrayIcon() {
  const icons = await waitFor('the app icon in the tray', async () => {
    const found = await desktop.trayIcons();
    return found.length > 0 ? found : null;
  });
  assert.equal(icons.length, 1, `exactly one icon in the tray (${JSON.stringify(icons)})`);
  return icons[0];
}

/** Right-clicks the tray icon and waits for the app's popup menu. */
async function openTrayMenu() {
  const icon = await theTrayIcon();
  await desktop.clickCentre(icon, 3);
  return waitFor('the tray menu to open', async () => {
    const menus = await app.popups();
    return menus.length > 0 ? menus : null;
  }, { timeoutMs: 15000 });
}

/** Moves the pointer off the tray (so no tooltip stands in for a menu). */
async function pointerAway() {
  await desktop.xOk('xdotool', ['mousemove', '40', '780']);
}

/** Answers the app's yes/no confirmation box with the keyboard, as a user could. */
async function answerConfirmation(yes) {
  const box = await waitFor('the confirmation box', async () => (await app.dialogs())[0] ?? null, { timeoutMs: 15000 });
  const boxId = String(parseInt(box.id, 16));
  const open = async () => (await desktop.managedWindows()).some((w) => w.id === box.id);
  await desktop.screenshot(`confirmation box before answering ${yes ? 'yes' : 'no'}`);
  // Escape is the box's "no". For "yes" the button's mnemonic: Д when Qt's texts are in
  // Russian («&Да»), Y when they are not.
  const attempts = yes ? [['Cyrillic_de'], ['y']] : [['Escape'], ['Cyrillic_en'], ['n']];
  for (const keys of attempts) {
    await desktop.xOk('xdotool', ['windowactivate', '--sync', boxId]).catch(() => {});
    await desktop.key(...keys);
    const closed = await waitFor('the box to close', async () => !(await open()), { timeoutMs: 3000 }).catch(() => false);
    if (closed) return;
  }
  throw new Error(`could not answer ${yes ? 'yes' : 'no'} to the confirmation box with the keyboard`);
}

// =========================================================================================

scenario('a data folder that cannot be created ends start-up with a message box and leaves no tray icon', async () => {
  const broken = desktop.makeProfile('broken');
  // XDG_DATA_HOME is a regular file, so the app's data folder cannot be made inside it.
  mkdirSync(dirname(broken.dataHome), { recursive: true });
  writeFileSync(broken.dataHome, 'not a folder\n');
  // No remote debugging here: the web engine would print its banner before the report.
  const failed = await App.launch(desktop, broken, { name: 'talmira-broken-data-dir', debugging: false, expectExit: true });
  // A user who started it from the menu sees why: a message box, the only window left.
  const [box] = await waitFor('the start-up failure box', async () => {
    const found = await desktop.visibleWindowsNamed(APP_TITLE);
    return found.length === 1 ? found : null;
  }, { timeoutMs: 60000 });
  assert.equal(failed.proc.running, true, 'the app waits for the box to be read');
  await desktop.screenshot('start-up failure box');
  await desktop.xOk('wmctrl', ['-i', '-c', box]);
  const { code, signal } = await failed.proc.waitExit('start-up with an unusable data folder', 60000);
  assert.equal(signal, null, `ended by itself, not by signal ${signal}`);
  assert.notEqual(code, 0, 'a failed start-up exits with a non-zero code');
  assert.ok(
    failed.proc.stderr.startsWith('failed to create app data dir: '),
    `stderr begins with the report, got: ${JSON.stringify(failed.proc.stderr.slice(0, 300))}`,
  );
  assert.equal(failed.proc.stdout, '', 'nothing on stdout');
  await waitFor('no icon in the tray', async () => (await desktop.trayIcons()).length === 0, { timeoutMs: 10000 });
  assert.deepEqual(await desktop.visibleWindowsNamed(APP_TITLE), [], 'no window of the app is left');
});

scenario('first start on a machine without the data folder creates the database and shows the empty state', async () => {
  assert.ok(!existsSync(profile.dataDir), 'the data folder does not exist before the first start');
  app = await App.launch(desktop, profile);
  await app.connect();
  await waitFor('the database file', () => existsSync(profile.dbPath));

  const tables = (await sql(profile.dbPath, "SELECT name, type FROM sqlite_master WHERE type IN ('table','index') ORDER BY name"))
    .map((row) => row.name);
  for (const table of ['backups', 'checks', 'file_hashes', 'idx_checks_backup']) {
    assert.ok(tables.includes(table), `${table} exists in ${profile.dbPath} (found ${tables.join(', ')})`);
  }
  const [{ journal_mode: journal }] = await sql(profile.dbPath, 'PRAGMA journal_mode');
  assert.equal(journal, 'wal');

  const screen = await waitFor('the empty state', async () => {
    const s = await readScreen(app.page);
    return s.emptyHeading !== null ? s : null;
  });
  assert.equal(screen.emptyHeading, EMPTY_HEADING);
  assert.equal(screen.emptyButton, 'Добавить первый бэкап');
  assert.ok(!screen.headerButtons.includes('Добавить бэкап'), 'no "Добавить бэкап" in the header while the list is empty');
  assert.equal(screen.title, APP_TITLE);
  await waitShown('at start');
  await theTrayIcon();
});

scenario('a backup added through the dialog and checked now is in order, and its fingerprints are BLAKE3 of the files', async () => {
  // The scheduler's first pass runs 10 s after start; let it pass over the empty list, so
  // every check below is one this scenario started.
  await sleep(Math.max(0, app.startedAt + 13000 - Date.now()));
  const folder = desktop.scratch('Документы');
  writeFiles(folder, documents());
  const card = await addBackupThroughDialog(app.page, { name: 'Документы', path: folder, schedule: 'weekly' });
  // The first backup brings the one question about starting at sign-in; «Запускать» writes
  // the desktop's autostart entry, and the question is not asked again.
  await app.page.waitForSelector('#autostart-offer-title', { timeout: 15000 });
  await photograph('the question about starting at sign-in after the first backup');
  await clickButton(app.page, 'Запускать', { scope: '.modal' });
  await waitFor('the question to close', async () => !(await readScreen(app.page)).dialogOpen, { timeoutMs: 15000 });
  const entry = join(profile.configHome, 'autostart', 'ru.talmira.desktop.desktop');
  await waitFor('the autostart entry', async () => existsSync(entry), { timeoutMs: 15000 });
  assert.deepEqual(await sql(profile.dbPath, "SELECT value FROM settings WHERE key = 'autostart_offered'"), [{ value: '1' }]);
  assert.equal(card.pill, STATUS_LABELS.pending);
  assert.equal(card.path, folder);
  assert.deepEqual(card.meta, ['—', 'в ближайшие 15 минут', 'Каждую неделю']);
  const stored = await backupRow('Документы');
  assert.equal(stored.path, folder);
  assert.equal(stored.schedule, 'weekly');
  assert.equal(stored.last_status, 'pending');
  assert.equal(stored.last_check_at, null);

  const { card: checked, run } = await checkNow('Документы');
  assert.equal(checked.pill, STATUS_LABELS.ok);
  assert.match(checked.pillClasses, /\bstatus-ok\b/);
  assert.equal(checked.message, MESSAGES.ok(5, 5));
  assert.equal(run.status, 'ok');
  assert.equal(run.files_scanned, 5);
  assert.equal(run.files_sampled, 5);

  const hashes = await sql(profile.dbPath, 'SELECT rel_path, size, hash FROM file_hashes WHERE backup_id = ?1 ORDER BY rel_path', [stored.id]);
  const oracle = await b3sums(folder);
  assert.deepEqual(
    Object.fromEntries(hashes.map((h) => [h.rel_path, h.hash])),
    oracle,
    'file_hashes holds, for every file by its relative path, what b3sum prints',
  );
  for (const h of hashes) assert.equal(h.size, statSync(join(folder, h.rel_path)).size, `size of ${h.rel_path}`);
});

scenario('a file whose content changed behind an unchanged date is reported as a problem, on the card and by notification', async () => {
  const folder = desktop.scratch('Документы');
  await ensureBackup('Документы', folder);
  const victim = join(folder, 'db.bak');
  const stamp = join(desktop.root, 'db.bak.stamp');
  const size = statSync(victim).size;
  await runOk('touch', ['-r', victim, stamp]);
  const before = statSync(victim, { bigint: true }).mtimeNs;
  writeFileSync(victim, randomBytes(size)); // silent corruption: same size, other bytes
  await runOk('touch', ['-r', stamp, victim]);
  assert.equal(statSync(victim, { bigint: true }).mtimeNs, before, 'the file keeps its modification time to the nanosecond');

  const { card, run } = await checkNow('Документы');
  assert.equal(card.pill, STATUS_LABELS.error);
  assert.match(card.classes, /\bstatus-border-error\b/);
  assert.equal(card.message, MESSAGES.changed(1));
  assert.equal(run.files_changed_unexpectedly, 1);

  // The card, the history and the notification name the file, so the user knows which one
  // to restore.
  await waitForCard(app.page, 'Документы', 'to name the changed file', (c) => c.changedFile === 'db.bak');
  await clickCardButton(app.page, 'Документы', 'История проверок');
  await openRowFiles(app.page, 'Документы', 0);
  const opened = await waitForCard(app.page, 'Документы', 'to list the files of the last check', (c) => c.history?.rows[0]?.files.length > 0);
  assert.deepEqual(opened.history.rows[0].files, [{ heading: 'Изменились без изменения даты (1)', paths: ['db.bak'] }]);
  await clickCardButton(app.page, 'Документы', 'Скрыть историю');
  await expectNotification('error', 'Документы', `${MESSAGES.changed(1)}: db.bak`);
  // The earlier check was in order and raised nothing: this is the backup's only notification.
  assert.equal(notificationsAbout('Документы').length, 1, JSON.stringify(notificationsAbout('Документы')));
});

scenario('a damaged file is restored from the copy another backup holds, through the window, and the next check is in order', async () => {
  const main = desktop.scratch('Договоры');
  const copy = desktop.scratch('Договоры на диске Б');
  const files = { 'Договоры/аренда.pdf': randomBytes(48 * 1024), 'Договоры/поставка.pdf': randomBytes(16 * 1024), 'заметки.txt': 'план\n' };
  writeFiles(main, files);
  writeFiles(join(copy, 'Архив'), files);
  await addBackupThroughDialog(app.page, { name: 'Договоры', path: main });
  await addBackupThroughDialog(app.page, { name: 'Договоры на диске Б', path: copy });
  assert.equal((await checkNow('Договоры')).card.pill, STATUS_LABELS.ok);
  assert.equal((await checkNow('Договоры на диске Б')).card.pill, STATUS_LABELS.ok);

  const victim = join(main, 'Договоры', 'аренда.pdf');
  const original = readFileSync(victim);
  const before = statSync(victim, { bigint: true }).mtimeNs;
  const stamp = join(desktop.root, 'аренда.stamp');
  await runOk('touch', ['-r', victim, stamp]);
  writeFileSync(victim, randomBytes(original.length)); // same size, other bytes, same date
  await runOk('touch', ['-r', stamp, victim]);
  const damaged = readFileSync(victim);

  const { card } = await checkNow('Договоры');
  assert.equal(card.pill, STATUS_LABELS.error);
  assert.equal(card.message, `${MESSAGES.changed(1)}; можно восстановить из копий: 1 из 1`);
  await clickCardButton(app.page, 'Договоры', 'История проверок');
  await openRowFiles(app.page, 'Договоры', 0);
  const changedGroup = async () => app.page.evaluate(() => {
    const card = [...document.querySelectorAll('.backup-card')].find((c) => c.querySelector('h2')?.textContent === 'Договоры');
    return card?.querySelector('.history-files-group[data-kind="changed"]')?.textContent ?? '';
  });
  await waitFor('the changed file to say where its good copy is', async () =>
    (await changedGroup()).includes('Есть верная копия: «Договоры на диске Б» — Архив/Договоры/аренда.pdf'));
  await photograph('a damaged file with a good copy on another backup');

  await clickButton(app.page, 'Восстановить из копии', { scope: '.history-files-group[data-kind="changed"]' });
  const healed = await waitForCard(app.page, 'Договоры', 'to be in order again after the heal',
    (c) => c.pill === STATUS_LABELS.ok, 60000);
  assert.match(healed.message, /^Всё в порядке: 3 файлов/);
  await waitFor('the file to say it was restored', async () => (await changedGroup()).includes('Восстановлено из копии'));
  await photograph('the damaged file restored from the copy');

  assert.deepEqual(readFileSync(victim), original, 'the good bytes are back');
  assert.equal(statSync(victim, { bigint: true }).mtimeNs, before, 'with the good date');
  const keptDir = join(main, '.talmira-damaged');
  const [day] = readdirSync(keptDir);
  assert.deepEqual(readFileSync(join(keptDir, day, 'Договоры', 'аренда.pdf')), damaged, 'the damaged file is kept');
  const { id } = await backupRow('Договоры');
  const entries = await sql(profile.dbPath, "SELECT message, status FROM checks WHERE backup_id = ?1 AND kind = 'heal'", [id]);
  assert.deepEqual(entries, [{ message: 'Восстановлено из копий: 1 файл', status: 'ok' }]);
  await clickCardButton(app.page, 'Договоры', 'Скрыть историю');

  const next = await checkNow('Договоры');
  assert.equal(next.card.pill, STATUS_LABELS.ok);
  assert.equal(next.run.files_scanned, 3, 'the kept file is not counted');
  // The problem was told once; the heal raised nothing.
  assert.equal(notificationsAbout('Договоры').length, 1, JSON.stringify(notificationsAbout('Договоры')));
});

// talmira-cli beside the app: the program the package installs next to it, or the build's.
const CLI_BINARY = process.env.TALMIRA_CLI ?? (
  existsSync(join(dirname(APP_BINARY), 'talmira-cli'))
    ? join(dirname(APP_BINARY), 'talmira-cli')
    : join(dirname(APP_BINARY), '..', 'cli', 'talmira-cli'));

/** talmira-cli run as the profile's user, on the app's own database. */
function cli(args) {
  const env = { ...process.env, HOME: profile.home, XDG_DATA_HOME: profile.dataHome, LC_ALL: 'C.UTF-8' };
  return run(CLI_BINARY, args, { env, timeoutMs: 60000 });
}

scenario('a backup added and checked by talmira-cli, as a timer would, shows in the open window with its verdict', async () => {
  const folder = desktop.scratch('С сервера');
  writeFiles(folder, { 'база.sql': randomBytes(64 * 1024), 'журнал.txt': 'запись\n'.repeat(100) });
  const added = await cli(['add', folder, '--name', 'С сервера', '--period', 'daily']);
  assert.equal(added.code, 0, added.stderr);
  // Nobody touches the window: it hears of the change from the database.
  await waitForCard(app.page, 'С сервера', 'to appear after talmira-cli added it');

  const first = await cli(['check', 'С сервера']);
  assert.equal(first.code, 0, first.stderr);
  assert.match(first.stdout, /^С сервера — Всё в порядке: /);
  await waitForCard(app.page, 'С сервера', 'to show the command line\'s verdict', (c) => c.pill === STATUS_LABELS.ok);

  const victim = join(folder, 'база.sql');
  const stamp = join(desktop.root, 'база.sql.stamp');
  await runOk('touch', ['-r', victim, stamp]);
  const before = statSync(victim, { bigint: true });
  writeFileSync(victim, randomBytes(64 * 1024)); // same size, other bytes
  await runOk('touch', ['-r', stamp, victim]);
  assert.equal(statSync(victim, { bigint: true }).mtimeNs, before.mtimeNs, 'the file keeps its modification time');

  const second = await cli(['--json', 'check', 'С сервера']);
  assert.equal(second.code, 2, second.stderr);
  const [record] = JSON.parse(second.stdout);
  assert.equal(record.status, 'error');
  assert.equal(record.files_changed_unexpectedly, 1);
  const files = await cli(['--json', 'files', String(record.id)]);
  assert.equal(files.code, 0, files.stderr);
  // No other backup holds its content: nothing to restore it from.
  assert.deepEqual(JSON.parse(files.stdout).files[0],
    { kind: 'changed', total: 1, paths: ['база.sql'], repairs: [{ state: 'none' }] });
  const card = await waitForCard(app.page, 'С сервера', 'to turn to a problem after the command line\'s check',
    (c) => c.pill === STATUS_LABELS.error);
  assert.equal(card.message, MESSAGES.changed(1));
  // The desktop hears of it as of the app's own checks: once, the file named.
  await expectNotification('error', 'С сервера', `${MESSAGES.changed(1)}: база.sql`);
  await sleep(2 * 2500);
  assert.equal(notificationsAbout('С сервера').length, 1, 'one notification for one check of another program');

  // The change was meant: accepted from the terminal, the card is green within seconds.
  const accepted = await cli(['accept', 'с сервера']);
  assert.equal(accepted.code, 0, accepted.stderr);
  const settled = await waitForCard(app.page, 'С сервера', 'to turn green after talmira-cli accepted the change',
    (c) => c.pill === STATUS_LABELS.ok, 10000);
  assert.match(settled.message, /^Всё в порядке/);
  assert.equal(notificationsAbout('С сервера').length, 1, 'an accept raises no notification');
});

scenario('in a backup of 1,000 photos, one corrupted behind its date at the end of the order is found within 10 checks', async () => {
  const name = 'Тысяча фото';
  const folder = desktop.scratch(name);
  const files = {};
  for (let i = 0; i < 1000; i++) files[`IMG_${String(i).padStart(4, '0')}.jpg`] = randomBytes(2048);
  writeFiles(folder, files);
  await addBackupThroughDialog(app.page, { name, path: folder });
  const first = await checkNow(name);
  assert.equal(first.card.message, MESSAGES.ok(1000, 1000));

  // The last file in every order the app could use; a tenth of the files is read per check.
  const victim = join(folder, 'IMG_0999.jpg');
  const stamp = join(desktop.root, 'IMG_0999.stamp');
  await runOk('touch', ['-r', victim, stamp]);
  writeFileSync(victim, randomBytes(2048));
  await runOk('touch', ['-r', stamp, victim]);

  let foundAt = 0;
  for (let n = 1; n <= 10 && !foundAt; n++) {
    const { card, run } = await checkNow(name);
    if (card.pill === STATUS_LABELS.error) {
      assert.equal(card.message, MESSAGES.changed(1));
      assert.equal(run.files_changed_unexpectedly, 1);
      foundAt = n;
    } else {
      assert.equal(card.pill, STATUS_LABELS.ok, `check ${n}: ${card.message}`);
    }
  }
  assert.ok(foundAt > 0, 'the corrupted photo was reported within 10 checks on demand');
  trace(`the corrupted photo was found by check ${foundAt} after the corruption`);
  await expectNotification('error', name, `${MESSAGES.changed(1)}: IMG_0999.jpg`);
}, { timeoutMs: 420000 });

scenario('«Проверить полностью» reads a backup of 20,000 files whole: its progress, its coverage, and a corruption at the end of the order named', async () => {
  const name = 'Двадцать тысяч снимков';
  const folder = desktop.scratch(slug(name));
  const count = 20000;
  for (let i = 0; i < count; i++) {
    const sub = join(folder, `папка-${String(Math.floor(i / 1000)).padStart(2, '0')}`);
    if (i % 1000 === 0) mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `снимок-${String(i).padStart(5, '0')}.raw`), randomBytes(16 * 1024));
  }
  await addBackupThroughDialog(app.page, { name, path: folder });
  const first = await checkNow(name);
  assert.equal(first.card.message, MESSAGES.ok(count, 3000));
  const plain = (lines) => lines.map((line) => line.replace(/\u00a0/g, ' '));
  const incomplete = await waitForCard(app.page, name, 'to tell how much of it has a fingerprint', (c) =>
    plain(c.coverage).includes('Отпечатки есть у 3 000 из 20 000 файлов'));
  assert.ok(incomplete.buttons.some((b) => b.text === 'Проверить полностью' && !b.disabled), JSON.stringify(incomplete.buttons));
  await photograph('a backup fingerprinted in part');

  // The fingerprinted file last in path order goes bad behind its date.
  const { id } = await backupRow(name);
  const [{ rel_path: victim }] = await sql(profile.dbPath,
    'SELECT rel_path FROM file_hashes WHERE backup_id = ?1 ORDER BY rel_path DESC LIMIT 1', [id]);
  const file = join(folder, victim);
  const stamp = join(desktop.root, 'verify-victim.stamp');
  await runOk('touch', ['-r', file, stamp]);
  writeFileSync(file, randomBytes(16 * 1024));
  await runOk('touch', ['-r', stamp, file]);

  await clickCardButton(app.page, name, 'Проверить полностью');
  const texts = new Set();
  await waitFor('the full verification to be recorded', async () => {
    const card = await readCard(app.page, name);
    if (card?.progress?.text) texts.add(card.progress.text);
    return (await checkRows(id)).length > first.runs.length;
  }, { intervalMs: 50, timeoutMs: 300000 });
  trace(`progress seen: ${[...texts].join(' | ')}`);
  assert.ok([...texts].some((text) => text.startsWith('Полная проверка: ')), `a progress line of the verification: ${[...texts]}`);

  const told = `${MESSAGES.changed(1)}; полная проверка — прочитаны все ${grouped(count)} файлов`;
  const card = await waitForCard(app.page, name, 'to show the verification\'s verdict and its complete coverage', (c) =>
    c.pill === STATUS_LABELS.error && c.progress === null &&
    c.buttons.some((b) => b.text === 'Проверить сейчас' && !b.disabled) &&
    c.coverage.length > 0 && !plain(c.coverage).some((line) => line.startsWith('Отпечатки есть')), 60000);
  assert.equal(card.message, told);
  const today = new Date();
  const date = `${String(today.getDate()).padStart(2, '0')}.${String(today.getMonth() + 1).padStart(2, '0')}.${today.getFullYear()}`;
  assert.deepEqual(plain(card.coverage), [`Всё содержимое перечитано с ${date}`]);
  const runs = await checkRows(id);
  assert.equal(runs.at(-1).files_sampled, count);
  assert.deepEqual(await sql(profile.dbPath, 'SELECT count(*) AS n FROM file_hashes WHERE backup_id = ?1', [id]), [{ n: count }]);

  await clickCardButton(app.page, name, 'История проверок');
  await openRowFiles(app.page, name, 0);
  const opened = await waitForCard(app.page, name, 'to list the changed file under the verification', (c) =>
    c.history?.rows[0]?.files.some((group) => group.paths.includes(victim)));
  assert.equal(opened.history.rows[0].message, told);
  await expectNotification('error', name, `${MESSAGES.changed(1)}: ${victim}; полная проверка — прочитаны все ${grouped(count)} файлов`);
  await photograph('a full verification that found a corruption');
  await clickCardButton(app.page, name, 'Скрыть историю');
}, { timeoutMs: 420000 });

scenario('a backup folder that is gone is reported as an unreachable path', async () => {
  const folder = desktop.scratch('Документы');
  await ensureBackup('Документы', folder);
  rmSync(folder, { recursive: true, force: true });
  const { card, run } = await checkNow('Документы');
  assert.equal(card.pill, STATUS_LABELS.error);
  assert.equal(card.message, MESSAGES.unreachable);
  assert.equal(run.files_scanned, 0);
  assert.equal(run.newest_file_at, null);
  await expectNotification('error', 'Документы', MESSAGES.unreachable);
});

scenario('a backup folder moved on disk is pointed at its new place with «Изменить», its history kept and its litter left out', async () => {
  const name = 'Переезд';
  const folder = desktop.scratch('Переезд прежний');
  writeFiles(folder, { 'a.txt': 'раз', 'папка/b.txt': 'два', 'папка/Thumbs.db': 'мусор' });
  await addBackupThroughDialog(app.page, { name, path: folder });
  const { id } = await backupRow(name);
  assert.equal((await checkNow(name)).card.pill, STATUS_LABELS.ok);
  const moved = join(dirname(folder), 'Переезд новый');
  renameSync(folder, moved);
  const gone = await checkNow(name);
  assert.equal(gone.card.pill, STATUS_LABELS.error);
  assert.equal(gone.card.message, MESSAGES.unreachable);

  await clickCardButton(app.page, name, 'Изменить');
  await app.page.waitForSelector('.modal input[name="path"]', { timeout: 15000 });
  assert.equal(await app.page.$eval('.modal input[name="path"]', (input) => input.value), folder);
  await app.page.click('.modal input[name="path"]', { clickCount: 3 });
  await app.page.keyboard.press('Backspace');
  await app.page.type('.modal input[name="path"]', moved);
  await app.page.type('.modal textarea[name="exclude"]', 'Thumbs.db');
  await photograph('the backup dialog changing a moved folder');
  await clickButton(app.page, 'Сохранить', { scope: '.modal-actions' });
  await waitFor('the dialog to close', async () => !(await readScreen(app.page)).dialogOpen, { timeoutMs: 15000 });
  const row = await backupRow(name);
  assert.equal(row.path, moved);
  assert.equal(row.exclude, 'Thumbs.db');

  const back = await checkNow(name);
  assert.equal(back.card.pill, STATUS_LABELS.ok, back.card.message);
  assert.equal(back.run.files_scanned, 2);
  assert.equal(back.run.files_missing, 0);
  assert.equal((await checkRows(id)).length, 3, 'the history of the old place is kept');
  assert.deepEqual(await sql(profile.dbPath, 'SELECT rel_path FROM file_hashes WHERE backup_id = ?1 ORDER BY rel_path', [id]),
    [{ rel_path: 'a.txt' }, { rel_path: 'папка/b.txt' }]);
  assert.ok((await app.page.evaluate((wanted) => [...document.querySelectorAll('.backup-card')]
    .find((card) => card.querySelector('h2')?.textContent === wanted)?.textContent ?? '', name)).includes('без 1 шаблона'));
});

// --- a monitor elsewhere --------------------------------------------------------------------

/**
 * A healthchecks-style monitor on a loopback port: it keeps every request (method, path,
 * body) and answers 200, or, with `stalled`, takes requests and never answers them.
 */
async function startPingServer() {
  const server = { requests: [], stalled: false, held: [] };
  server.http = createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      server.requests.push({ method: request.method, path: request.url, headers: request.headers, body: Buffer.concat(chunks).toString('utf8') });
      if (server.stalled) server.held.push(response);
      else response.end('OK');
    });
  });
  await new Promise((resolve) => server.http.listen(0, '127.0.0.1', resolve));
  server.port = server.http.address().port;
  server.close = () => {
    for (const response of server.held) response.destroy();
    server.http.closeAllConnections();
    return new Promise((resolve) => server.http.close(resolve));
  };
  return server;
}

function pingFailureOn(name) {
  return app.page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-card')].find((c) => c.querySelector('h2')?.textContent === wanted);
    return card?.querySelector('.ping-failure')?.textContent ?? null;
  }, name);
}

scenario('a ping address and the metrics folder take each check to a monitor and to Prometheus, whose alert fires on a corruption and clears once it is mended', async () => {
  const name = 'На сервере';
  const token = randomUUID();
  const folder = desktop.scratch('На сервере');
  const [report] = writeFiles(folder, { 'report.xlsx': randomBytes(64 * 1024), 'notes.txt': 'план\n', 'photo.jpg': randomBytes(32 * 1024) });
  const original = readFileSync(report);
  const pings = await startPingServer();
  const monitoring = await Monitoring.start({ logDir: desktop.logDir });
  try {
    await addBackupThroughDialog(app.page, { name, path: folder });
    const { id } = await backupRow(name);
    const url = `http://127.0.0.1:${pings.port}/ping/${token}`;
    await clickCardButton(app.page, name, 'Изменить');
    await app.page.waitForSelector('.modal input[name="ping_url"]', { timeout: 15000 });
    await app.page.type('.modal input[name="ping_url"]', url);
    await clickButton(app.page, 'Сохранить', { scope: '.modal-actions' });
    await waitFor('the dialog to close', async () => !(await readScreen(app.page)).dialogOpen, { timeoutMs: 15000 });
    assert.equal((await backupRow(name)).ping_url, url);

    await clickButton(app.page, 'Настройки');
    await app.page.waitForSelector('#settings-metrics-dir:not([disabled])', { timeout: 15000 });
    await app.page.type('#settings-metrics-dir', monitoring.textfileDir);
    await photograph('the settings with the metrics folder');
    await clickButton(app.page, 'Сохранить', { scope: '.modal' });
    await waitFor('the settings to close', async () => !(await readScreen(app.page)).dialogOpen, { timeoutMs: 15000 });
    assert.ok(existsSync(monitoring.metricsFile), 'the file is written as soon as the folder is set');

    // In order: the monitor hears the start and the end, Prometheus the verdict.
    const ok = await checkNow(name);
    assert.equal(ok.card.pill, STATUS_LABELS.ok);
    await waitFor('the start and the end at the monitor', async () => pings.requests.length >= 2, { timeoutMs: 30000 });
    assert.deepEqual(pings.requests.map((r) => `${r.method} ${r.path}`), [`POST /ping/${token}/start`, `POST /ping/${token}`]);
    assert.equal(pings.requests[1].body, ok.row.last_message);
    const labels = `backup="${name}",id="${id}"`;
    await monitoring.waitForValue(`talmira_backup_verdict_code{${labels}}`, 0);
    const checked = await promtoolCheckMetrics(readFileSync(monitoring.metricsFile, 'utf8'));
    assert.ok(checked.ok, checked.output);
    const sample = (await monitoring.exporterMetrics()).split('\n').filter((line) => line.includes(id) || line.startsWith('node_textfile'));
    writeFileSync(join(desktop.artifacts, 'scraped-sample.txt'), `${sample.join('\n')}\n`);

    // Corrupted behind its date: /fail with the file named, and the problem alert fires.
    // The date kept to the nanosecond, as a failing disk keeps it.
    const stamp = join(desktop.root, 'report.xlsx.stamp');
    await runOk('touch', ['-r', report, stamp]);
    writeFileSync(report, randomBytes(original.length));
    await runOk('touch', ['-r', stamp, report]);
    pings.requests.length = 0;
    const bad = await checkNow(name);
    assert.equal(bad.card.pill, STATUS_LABELS.error);
    await waitFor('the fail at the monitor', async () => pings.requests.length >= 2, { timeoutMs: 30000 });
    assert.equal(pings.requests[1].path, `/ping/${token}/fail`);
    assert.match(pings.requests[1].body, /Изменились без изменения даты:\nreport\.xlsx/);
    const firing = await monitoring.waitForAlert('TalmiraBackupProblem', { labels: { backup: name }, timeoutMs: 60000 });
    writeFileSync(join(desktop.artifacts, 'firing-alert.json'), `${JSON.stringify(firing, null, 2)}\n`);
    await photograph('a corruption found, with the alert firing in Prometheus');

    // The change was meant: «Принять изменения» settles it at once, with no check. The card,
    // the history, the monitor and Prometheus all follow, and the alert is resolved.
    pings.requests.length = 0;
    await clickCardButton(app.page, name, 'История проверок');
    await openRowFiles(app.page, name, 0);
    await clickButton(app.page, 'Принять изменения', { scope: '.history-files-group[data-kind="changed"]' });
    await answerConfirmation(true);
    const accepted = await waitForCard(app.page, name, 'to be in order as soon as the change is accepted, the entry on top of its history',
      (c) => c.pill === STATUS_LABELS.ok && c.history?.rows[0]?.message === 'Изменения приняты: report.xlsx', 10000);
    assert.match(accepted.message, /^Всё в порядке/);
    const entries = await sql(profile.dbPath, "SELECT message, status FROM checks WHERE backup_id = ?1 AND kind = 'accept'", [id]);
    assert.deepEqual(entries, [{ message: 'Изменения приняты: report.xlsx', status: 'ok' }]);
    await waitFor('the success ping of the accept', async () => pings.requests.some((r) => r.path === `/ping/${token}`), { timeoutMs: 30000 });
    await monitoring.waitForValue(`talmira_backup_verdict_code{${labels}}`, 0);
    await monitoring.waitForAlertGone('TalmiraBackupProblem', { labels: { backup: name }, timeoutMs: 60000 });
    await photograph('the change accepted: in order again, with no check');
    await clickCardButton(app.page, name, 'Скрыть историю');
    assert.equal((await checkNow(name)).card.pill, STATUS_LABELS.ok, 'the accepted content is the good one now');

    // A monitor that never answers holds up no check; the card says so once its tries are
    // over, and the next delivery clears it.
    pings.stalled = true;
    pings.requests.length = 0;
    const started = Date.now();
    assert.equal((await checkNow(name)).card.pill, STATUS_LABELS.ok);
    await waitFor('the start at the monitor, unanswered', async () => pings.requests.length >= 1, { timeoutMs: 15000 });
    assert.equal(pings.held.length, pings.requests.length, 'the check ended with its ping still unanswered');
    trace(`the check ended ${Date.now() - started} ms after «Проверить сейчас» while the monitor held its ping`);
    const failure = await waitFor('the card to show the failed ping', () => pingFailureOn(name), { timeoutMs: 120000 });
    assert.equal(failure, `Отметка для 127.0.0.1:${pings.port} не доставлена: сервер не ответил за 10 секунд`);
    await photograph('a ping the monitor never answered');
    pings.stalled = false;
    await checkNow(name);
    await waitFor('the failed ping to clear', async () => (await pingFailureOn(name)) === null, { timeoutMs: 120000 });
    // The address, with its token, is in no log of the app and no text it showed.
    for (const file of readdirSync(desktop.logDir)) {
      assert.ok(!readFileSync(join(desktop.logDir, file), 'utf8').includes(token), `the token in ${file}`);
    }
    assert.ok(!(await app.page.evaluate(() => document.body.innerText)).includes(token), 'the token on the page');
  } finally {
    await monitoring.stop();
    await pings.close();
  }
});

// Mounting needs root (as in CI); elsewhere the scenario is skipped, saying why.
function mountRefusal() {
  const probe = join(tmpdir(), `talmira-mount-probe-${process.pid}`);
  mkdirSync(probe, { recursive: true });
  const mounted = spawnSync('mount', ['-t', 'tmpfs', 'probe', probe], { stdio: 'ignore' });
  if (mounted.status === 0) spawnSync('umount', [probe]);
  rmSync(probe, { recursive: true, force: true });
  return mounted.status === 0 ? false : 'mounting a file system is not permitted here (needs root)';
}

/**
 * A real SMTP server on loopback (tests/support/smtp_server.py under Debian's python3): each
 * message it takes is a file in `folder`, its envelope beside it.
 */
async function startMailServer() {
  const folder = desktop.scratch('почтовый ящик');
  const script = join(dirname(new URL(import.meta.url).pathname), '..', '..', 'support', 'smtp_server.py');
  const child = spawn('/usr/bin/python3', ['-I', script, '--out', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk.toString();
      const found = /PORT (\d+)/.exec(seen);
      if (found) resolve(Number(found[1]));
    });
    child.on('exit', (code) => reject(new Error(`the SMTP server ended with ${code}`)));
  });
  const mails = () => readdirSync(folder).filter((n) => n.endsWith('.eml')).sort().map((n) => readFileSync(join(folder, n), 'utf8'));
  return { port, folder, mails, close: () => { child.stdin.end(); child.kill('SIGTERM'); } };
}

/** A header of a received mail, its encoded words (=?UTF-8?B?…?=) read back to text. */
function mailHeader(raw, name) {
  const head = raw.split('\r\n\r\n')[0].replace(/\r\n[ \t]+/g, ' ');
  const line = head.split('\r\n').find((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`)) ?? '';
  return line.slice(name.length + 1).trim()
    .replace(/=\?UTF-8\?B\?([^?]*)\?=\s*/gi, (_, b64) => Buffer.from(b64, 'base64').toString('utf8'))
    .trim();
}

function mailText(raw) {
  const body = raw.split('\r\n\r\n').slice(1).join('\r\n\r\n');
  return Buffer.from(body.replace(/\s+/g, ''), 'base64').toString('utf8');
}

scenario('a corruption found by the app and one found by talmira-cli each reach the mailbox as one mail, and ntfy hears every check; «Отправить проверочное» answers in «Настройки»', async () => {
  const name = 'Бухгалтерия';
  const folder = desktop.scratch(name);
  writeFiles(folder, { 'баланс.xlsx': randomBytes(48 * 1024), 'акт.pdf': randomBytes(24 * 1024), 'счёт.pdf': randomBytes(16 * 1024) });
  const smtp = await startMailServer();
  const ntfy = await startPingServer();
  try {
    await addBackupThroughDialog(app.page, { name, path: folder });
    assert.equal((await checkNow(name)).card.pill, STATUS_LABELS.ok);

    await clickButton(app.page, 'Настройки');
    await app.page.waitForSelector('#settings-metrics-dir:not([disabled])', { timeout: 15000 });
    await app.page.waitForSelector('#settings-alert-url', { timeout: 15000 });
    const addAddress = async (url, level) => {
      await app.page.click('#settings-alert-url');
      await app.page.type('#settings-alert-url', url);
      if (level) await app.page.select('#settings-alert-level', level);
      const before = await app.page.$$eval('.alert-row', (rows) => rows.length);
      await clickButton(app.page, 'Добавить', { scope: '.alert-add' });
      await waitFor('the address to be listed', async () => (await app.page.$$eval('.alert-row', (rows) => rows.length)) > before);
    };
    await addAddress(`mailto://127.0.0.1:${smtp.port}?from=talmira@example.org&to=admin@example.org`);
    await addAddress(`ntfy://127.0.0.1:${ntfy.port}/talmira-e2e`, 'all');
    const rows = await app.page.$$eval('.alert-row .alert-name', (names) => names.map((n) => n.textContent));
    assert.deepEqual(rows, [`Почта 127.0.0.1:${smtp.port}`, `ntfy 127.0.0.1:${ntfy.port}`]);

    await clickButton(app.page, 'Отправить проверочное', { scope: '.alert-row:first-child' });
    const answer = await waitFor('the test mail\'s answer in its row', () =>
      app.page.$eval('.alert-row:first-child [role="status"]', (p) => p.textContent).catch(() => null), { timeoutMs: 30000 });
    assert.equal(answer, `Проверочное письмо принято: 127.0.0.1:${smtp.port} ответил 250`);
    await photograph('«Настройки» with a mailbox and an ntfy topic, the test mail taken');
    await waitFor('the test mail in the mailbox', async () => smtp.mails().length === 1);
    assert.match(mailHeader(smtp.mails()[0], 'Subject'), /^Тальмира: проверочное сообщение с /);
    await clickButton(app.page, 'Сохранить', { scope: '.modal' });
    await waitFor('the settings to close', async () => !(await readScreen(app.page)).dialogOpen, { timeoutMs: 15000 });

    const corrupt = async (file) => {
      const path = join(folder, file);
      const stamp = join(desktop.root, `${file}.stamp`);
      await runOk('touch', ['-r', path, stamp]);
      writeFileSync(path, randomBytes(readFileSync(path).length));
      await runOk('touch', ['-r', stamp, path]);
    };

    // The app's own check: one mail, the file named.
    await corrupt('баланс.xlsx');
    ntfy.requests.length = 0;
    assert.equal((await checkNow(name)).card.pill, STATUS_LABELS.error);
    await waitFor('the problem mail from the app', async () => smtp.mails().length === 2, { timeoutMs: 30000 });
    const fromApp = smtp.mails()[1];
    assert.equal(mailHeader(fromApp, 'Subject'), `Тальмира: проблема с бэкапом «${name}» на ${hostname()}`);
    assert.match(mailText(fromApp), /Изменились без изменения даты:\r?\nбаланс\.xlsx/);
    writeFileSync(join(desktop.artifacts, 'mail-from-the-app.eml'), fromApp);
    await waitFor('the app\'s check at ntfy', async () => ntfy.requests.length >= 1, { timeoutMs: 30000 });
    const heard = ntfy.requests[0];
    writeFileSync(join(desktop.artifacts, 'ntfy-request.json'), `${JSON.stringify(heard, null, 2)}\n`);
    const published = JSON.parse(heard.body);
    assert.equal(heard.path, '/');
    assert.equal(published.topic, 'talmira-e2e');
    assert.equal(published.priority, 5);
    assert.equal(published.title, `Тальмира: проблема с бэкапом «${name}» на ${hostname()}`);

    // talmira-cli's check of another corruption: one mail more, and none from the app.
    await corrupt('акт.pdf');
    const byCli = await cli(['check', name]);
    assert.equal(byCli.code, 2, byCli.stderr);
    assert.equal(smtp.mails().length, 3, 'the command line delivered its mail before it ended');
    assert.match(mailText(smtp.mails()[2]), /акт\.pdf/);
    await sleep(3000);
    assert.equal(smtp.mails().length, 3, 'one mail for each check, whichever program made it');
    trace(`mailbox: ${smtp.mails().length} mails; ntfy: ${ntfy.requests.length} requests`);
  } finally {
    // The scenarios after this one tell no one.
    await sql(profile.dbPath, 'DELETE FROM alert_targets');
    smtp.close();
    await ntfy.close();
  }
});

scenario('a USB disk unplugged is not a backup whose files vanished, and a file corrupted while it was away is named when it is back', async () => {
  const name = 'Флешка';
  const image = join(desktop.root, 'usb.ext4');
  const mountPoint = desktop.scratch('media-usb');
  const elsewhere = desktop.scratch('other-machine');
  writeFileSync(join(mountPoint, 'README.txt'), 'mount the backup disk here\n'); // under the mount point
  await runOk('truncate', ['-s', '32M', image]);
  await runOk('mkfs.ext4', ['-q', '-F', image]);
  await runOk('mount', ['-o', 'loop', image, mountPoint]);
  try {
    const files = {};
    for (let i = 0; i < 100; i++) files[`DCIM/IMG_${String(i).padStart(4, '0')}.jpg`] = randomBytes(4096);
    writeFiles(mountPoint, files);
    await ensureBackup(name, mountPoint);
    const first = await checkNow(name);
    assert.equal(first.card.message, MESSAGES.ok(100, 100));
    const { id } = await backupRow(name);
    const fingerprints = async () => sql(profile.dbPath, 'SELECT rel_path, hash, vanished_at FROM file_hashes WHERE backup_id = ?1 ORDER BY rel_path', [id]);
    const baseline = await fingerprints();

    await runOk('umount', [mountPoint]);
    for (let n = 0; n < 2; n++) {
      const { card, run } = await checkNow(name);
      assert.equal(card.pill, STATUS_LABELS.warning);
      assert.equal(card.message, MESSAGES.diskNotConnected);
      assert.equal(run.files_missing, 0);
      assert.deepEqual(await fingerprints(), baseline, 'nothing was deleted or marked while the disk was away');
    }
    await expectNotification('warning', name, MESSAGES.diskNotConnected);
    await photograph('the USB disk unplugged');

    // In another machine meanwhile, a photo went bad behind its date.
    await runOk('mount', ['-o', 'loop', image, elsewhere]);
    const victim = join(elsewhere, 'DCIM/IMG_0000.jpg');
    const stamp = join(desktop.root, 'IMG_0000.stamp');
    await runOk('touch', ['-r', victim, stamp]);
    writeFileSync(victim, randomBytes(4096));
    await runOk('touch', ['-r', stamp, victim]);
    await runOk('umount', [elsewhere]);

    await runOk('mount', ['-o', 'loop', image, mountPoint]);
    for (let n = 0; n < 2; n++) {
      const { card, run } = await checkNow(name);
      assert.equal(card.pill, STATUS_LABELS.error, card.message);
      assert.equal(card.message, MESSAGES.changed(1));
      assert.equal(run.files_missing, 0);
      await waitForCard(app.page, name, 'to name the changed photo', (c) => c.changedFile === 'DCIM/IMG_0000.jpg');
    }
    await expectNotification('error', name, `${MESSAGES.changed(1)}: DCIM/IMG_0000.jpg`);
  } finally {
    spawnSync('umount', [mountPoint]);
    spawnSync('umount', [elsewhere]);
  }
}, { skip: mountRefusal() });

scenario('an emptied backup folder is worth a look', async () => {
  const folder = desktop.scratch('Документы');
  await ensureBackup('Документы', folder);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(join(folder, 'пустая подпапка'), { recursive: true }); // empty subfolders hold no files
  const { card } = await checkNow('Документы');
  assert.equal(card.pill, STATUS_LABELS.warning);
  assert.match(card.classes, /\bstatus-border-warning\b/);
  assert.equal(card.message, MESSAGES.empty);
  await expectNotification('warning', 'Документы', MESSAGES.empty);
});

scenario('the open history shows a new run on top; removal waits for the answer of the confirmation box', async () => {
  const name = 'Фотографии';
  const folder = desktop.scratch(name);
  writeFiles(folder, { 'лето/море.jpg': randomBytes(64 * 1024), 'зима.png': randomBytes(32 * 1024), 'list.txt': 'a\nb\n' });
  await ensureBackup(name, folder);
  const first = await checkNow(name);
  assert.equal(first.card.pill, STATUS_LABELS.ok);

  await clickCardButton(app.page, name, 'История проверок');
  const opened = await waitForCard(app.page, name, 'to list its history', (c) => c.history?.rows.length > 0);
  assert.equal(opened.history.rows.length, first.runs.length);
  assert.equal(opened.history.rows[0].message, MESSAGES.ok(3, 3));
  assert.ok(opened.buttons.some((b) => b.text === 'Скрыть историю'), 'the history button now hides it');

  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder);
  await checkNow(name);
  const refreshed = await waitForCard(app.page, name, 'to show the new run at the top of the open history', (c) =>
    c.history?.rows.length === first.runs.length + 1,
  );
  assert.deepEqual(
    refreshed.history.rows.map((r) => [r.pill, r.message]),
    [[STATUS_LABELS.warning, MESSAGES.empty], [STATUS_LABELS.ok, MESSAGES.ok(3, 3)]],
    'newest first',
  );

  const { id } = await backupRow(name);
  await clickCardButton(app.page, name, 'Убрать');
  await answerConfirmation(false);
  await sleep(1000);
  assert.ok(await readCard(app.page, name), 'after "no" the card stays');
  assert.equal((await sql(profile.dbPath, 'SELECT id FROM backups WHERE id = ?1', [id])).length, 1, 'after "no" the backup stays');

  await clickCardButton(app.page, name, 'Убрать');
  await answerConfirmation(true);
  await waitForNoCard(app.page, name, 'to go after "yes"');
  assert.deepEqual(await sql(profile.dbPath, 'SELECT id FROM backups WHERE id = ?1', [id]), []);
  assert.deepEqual(await checkRows(id), [], 'its history went with it');
  assert.deepEqual(await sql(profile.dbPath, 'SELECT rel_path FROM file_hashes WHERE backup_id = ?1', [id]), []);
  assert.ok(await readCard(app.page, 'Документы'), 'the other backup is untouched');
});

// A check's cost grows with the number of files it walks, looks up and records, more than
// with their bytes (hashing is fast and the disk is cached): a folder of many small files
// keeps a check busy for seconds.
// Empty files, 50 a folder.
function writeManyFiles(folder, count) {
  for (let i = 0; i < count; i++) {
    const sub = join(folder, `часть-${String(Math.floor(i / 50)).padStart(4, '0')}`);
    if (i % 50 === 0) mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `файл-${i}.txt`), '');
  }
}

// A check that lasts: `count` files behind a share whose every listing takes 100 ms, so that
// the check takes seconds however fast this machine walks a disk (folders are listed four at
// a time: 20 000 files, 400 folders, about 10 s).
async function longCheckFolder(name, count) {
  const source = desktop.scratch(slug(name));
  writeManyFiles(source, count);
  return desktop.slowShare(source, 100);
}

scenario('while a long check runs, the window, the tray, the page and the list of backups still respond', async () => {
  let count = 20000;
  for (let attempt = 1; ; attempt++) {
    const name = `Архив ${attempt}`;
    const folder = await longCheckFolder(name, count);
    await addBackupThroughDialog(app.page, { name, path: folder });
    const { id } = await backupRow(name);
    const running = async () => (await checkRows(id)).length === 0;

    await clickCardButton(app.page, name, 'Проверить сейчас');
    await waitFor('the check to start (or to have ended already)', async () =>
      !(await running()) || (await readCard(app.page, name)).buttons.some((b) => b.text === 'Проверяю…'),
    );
    const stillRunningAtStart = await running();

    // The window: Alt+F4 through the window manager hides it; the tray icon brings it back.
    const main = await app.mainWindowId();
    await desktop.xOk('xdotool', ['windowactivate', '--sync', String(main)]).catch(() => {});
    await desktop.key('alt+F4');
    await waitHidden('after Alt+F4 during the check');
    await desktop.clickCentre(await theTrayIcon(), 1);
    await waitShown('after a click on the tray icon during the check');
    // The page and the native side: the document answers, and so does a native call.
    const title = await app.page.evaluate(() => document.title);
    const version = await app.page.evaluate(() =>
      window.__TALMIRA__.invoke('plugin:app|version').then((v) => ({ ok: v }), (e) => ({ error: String(e) })),
    );
    // The list does not wait for the check: the check holds the database only for its own
    // statements, never while it walks or reads.
    await app.page.evaluate(() => {
      window.__e2eList = null;
      window.__TALMIRA__.invoke('list_backups').then((list) => { window.__e2eList = list; }, (e) => { window.__e2eList = String(e); });
    });
    const listed = await waitFor('the list call made during the check to be answered', () => app.page.evaluate(() => window.__e2eList));
    const stillRunningAtEnd = await running();
    await desktop.screenshot(`during the long check (${name})`);
    trace(`check of ${count} files running at start: ${stillRunningAtStart}, at end: ${stillRunningAtEnd}`);

    if (!stillRunningAtStart || !stillRunningAtEnd) {
      // This machine checked the folder faster than the window could be hidden and shown:
      // once more with three times the files.
      await waitForCard(app.page, name, 'to finish', (c) => c.pill === STATUS_LABELS.ok, 120000);
      assert.ok(attempt < 3, `a check of ${count} files still ended before the window could be hidden and shown`);
      count *= 3;
      continue;
    }
    assert.equal(title, APP_TITLE);
    assert.ok('ok' in version || 'error' in version, 'a native call answered during the check');

    const card = await waitForCard(app.page, name, 'to finish its long check', (c) => c.pill === STATUS_LABELS.ok && c.buttons.some((b) => b.text === 'Проверить сейчас'), 300000);
    // A first check takes up to 3000 new files.
    assert.equal(card.message, MESSAGES.ok(count, Math.min(count, 3000)));
    assert.ok(Array.isArray(listed), `list_backups answered with a list: ${JSON.stringify(listed)}`);
    const entry = listed.find((b) => b.id === id);
    assert.equal(entry?.last_status, 'pending', 'the list was answered while the check still ran');
    return;
  }
});

scenario('a long check shows its progress moving, and «Остановить» ends it with nothing recorded', async () => {
  let count = 20000;
  for (let attempt = 1; ; attempt++) {
    const name = `Большой архив ${attempt}`;
    const folder = await longCheckFolder(name, count);
    await addBackupThroughDialog(app.page, { name, path: folder });
    const { id } = await backupRow(name);
    const recorded = async () => (await checkRows(id)).length > 0;

    await clickCardButton(app.page, name, 'Проверить сейчас');
    const texts = new Set();
    await waitFor('the card to show the check moving (or the check to have ended)', async () => {
      const card = await readCard(app.page, name);
      if (card?.progress?.text) texts.add(card.progress.text);
      return [...texts].filter((text) => text !== 'Проверяю…').length >= 2 || (await recorded());
    }, { intervalMs: 100, timeoutMs: 120000 });
    if (!(await recorded())) {
      trace(`progress seen: ${[...texts].join(' | ')}`);
      await photograph(`a long check in progress (${name})`);
      const moving = [...texts].filter((text) => text !== 'Проверяю…');
      assert.ok(moving.every((text) => text.startsWith('Проверяю… ')), `progress lines: ${moving}`);
      // The check may end between the last look and the click: then it is tried with more files.
      const stopped = await clickCardButton(app.page, name, 'Остановить').then(() => true, async (error) => {
        if (await recorded()) return false;
        throw error;
      });
      const card = stopped && await waitForCard(app.page, name, 'to return to its state before the check', (c) =>
        c.progress === null && c.buttons.some((b) => b.text === 'Проверить сейчас' && !b.disabled), 120000);
      if (stopped && !(await recorded())) {
        assert.equal(card.pill, STATUS_LABELS.pending);
        assert.ok(!card.buttons.some((b) => b.text === 'Остановить'), 'no stop button once the check is over');
        const row = await backupRow(name);
        assert.equal(row.last_check_at, null);
        assert.equal(row.last_status, 'pending');
        assert.deepEqual(await sql(profile.dbPath, 'SELECT count(*) AS n FROM file_hashes WHERE backup_id = ?1', [id]), [{ n: 0 }]);
        assert.deepEqual(notificationsAbout(name), [], 'a stopped check tells nothing');
        // Gone again, so that the scheduler of a later scenario has no folder this large to check.
        await clickCardButton(app.page, name, 'Убрать');
        await answerConfirmation(true);
        await waitForNoCard(app.page, name, 'to go');
        return;
      }
    }
    // This machine checked the folder before it could be stopped: once more with three times the files.
    await waitForCard(app.page, name, 'to finish', (c) => c.buttons.some((b) => b.text === 'Проверить сейчас'), 300000);
    assert.ok(attempt < 2, `a check of ${count} files ended before it could be stopped`);
    count *= 3;
  }
}, { timeoutMs: 600000 });

scenario('closing the window hides it in the tray; the tray, its menu and a second launch bring it back; "Выход" ends the app', async () => {
  const main = await app.mainWindowId();
  await waitShown('before closing');
  const pid = app.proc.pid;

  // Close through the window manager (what the title bar's X does).
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${main.toString(16)}`]);
  await waitHidden('after the close request');
  await sleep(1500);
  assert.ok(app.running, `the process keeps running after its window was closed (pid ${pid})`);
  assert.equal(await app.page.evaluate(() => document.title), APP_TITLE, 'the page stays loaded while hidden');
  await desktop.screenshot('window closed, only the tray icon left');

  // A left click on the tray icon shows it, and opens no menu.
  await desktop.clickCentre(await theTrayIcon(), 1);
  await waitShown('after a left click on the tray icon');
  await pointerAway();
  await sleep(1000);
  assert.deepEqual(await app.popups(), [], 'a left click opens no menu');

  // The menu: right click opens it; its first item is «Открыть».
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${main.toString(16)}`]);
  await waitHidden('before opening the tray menu');
  await openTrayMenu();
  await desktop.screenshot('tray menu: Открыть above Выход');
  await desktop.key('Down');
  await desktop.key('Return');
  await waitShown('after the first menu item («Открыть»)');

  // A second launch shows the hidden window, ends with 0, and adds no icon.
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${main.toString(16)}`]);
  await waitHidden('before the second launch');
  const second = app.launchAgain();
  const { code } = await second.waitExit('the second launch hands over and ends', 60000);
  assert.equal(code, 0, `the second launch exits with 0 (stderr: ${second.stderr.trim()})`);
  await waitShown('after the second launch');
  await waitFor('the main window to have the keyboard focus after the second launch', async () =>
    Number((await desktop.x('xdotool', ['getactivewindow'])).stdout.trim()) === main,
  { timeoutMs: 10000 });
  await theTrayIcon(); // still exactly one

  // A minimised window comes back with a click on the tray icon as well.
  await desktop.xOk('xdotool', ['windowminimize', '--sync', String(main)]);
  await waitHidden('after minimising');
  await desktop.clickCentre(await theTrayIcon(), 1);
  await waitShown('restored after a click on the tray icon');

  // «Выход», the second item of the menu, ends the process with 0 and takes the icon along.
  await openTrayMenu();
  app.mayExit();
  await desktop.key('Down');
  await desktop.key('Down');
  await desktop.key('Return');
  const exit = await app.proc.waitExit('after «Выход»', 30000);
  assert.deepEqual([exit.code, exit.signal], [0, null], '«Выход» ends the app with code 0');
  await waitFor('the tray to be empty', async () => (await desktop.trayIcons()).length === 0, { timeoutMs: 15000 });
  assert.equal(app.proc.stdout, '', 'the app printed nothing on stdout');
  // Only the web engine's own banner for the remote-debugging port this test opened may
  // appear; the app itself prints nothing while it runs.
  const printed = app.proc.stderr.split('\n').filter((line) => line.trim() && !/^DevTools listening on ws:/.test(line));
  assert.deepEqual(printed, [], 'the app printed nothing on stderr');
  await app.disconnect();
});

scenario('after a restart the scheduler checks a never-checked backup by itself, and the page follows', async () => {
  if (app?.running) await app.stop(); // a failed scenario above may have left it up
  const name = 'По расписанию';
  const folder = desktop.scratch(name);
  writeFiles(folder, { 'a.txt': 'раз', 'b.txt': 'два', 'c/d.txt': 'три' });
  const id = randomUUID();
  const before = await sql(profile.dbPath, 'SELECT id, name, last_check_at FROM backups ORDER BY created_at');
  // Added while the app is stopped, as an earlier session could have left it: never checked.
  await runOk('sqlite3', [
    profile.dbPath,
    `INSERT INTO backups (id, name, path, schedule, created_at) VALUES ('${id}', '${name}', '${folder.replace(/'/g, "''")}', 'daily', '${nowRfc3339()}')`,
  ]);

  // Started from a command line that asks the web engine for a debugging port of its own:
  // the program takes no options, and the engine must not take this one from it.
  const askedPort = await freePort();
  app = await App.launch(desktop, profile, { args: [`--remote-debugging-port=${askedPort}`, '--remote-allow-origins=*'] });
  await app.connect();
  assert.equal(await portListening(askedPort), false, `no debugging port opened on ${askedPort} from the command line`);
  await app.page.evaluate(() => { window.__e2eSameDocument = true; });
  const card = await waitForCard(app.page, name, 'to be listed after the restart');
  const shownPending = card.pill === STATUS_LABELS.pending;

  const [checked] = await waitFor(
    'the scheduler to check the backup (about 10 s after start)',
    async () => {
      const rows = await checkRows(id);
      return rows.length > 0 ? rows : null;
    },
    { timeoutMs: 40000, intervalMs: 500 },
  );
  assert.equal(checked.status, 'ok');
  // The first check of a backup fingerprints all its files as new ones.
  assert.equal(checked.message, MESSAGES.ok(3, 3));
  const updated = await waitForCard(app.page, name, 'to show the scheduled result without a click', (c) => c.pill === STATUS_LABELS.ok, 20000);
  assert.equal(updated.message, MESSAGES.ok(3, 3));
  assert.equal(await app.page.evaluate(() => window.__e2eSameDocument), true, 'the page reloaded its list, not itself');
  if (!shownPending) {
    // The page came up after the check: the event-driven update could not be seen this time.
    trace('note: the page loaded after the scheduled check had already run');
    process.stderr.write('note: the page loaded after the scheduled check had already run\n');
  }

  // The restart kept every row of the first session.
  const kept = await sql(profile.dbPath, 'SELECT id, name, last_check_at FROM backups ORDER BY created_at');
  assert.deepEqual(kept.filter((b) => b.id !== id), before, 'the rows of the first session are unchanged');
  // Checked by the scheduler alone: the other backups were checked in the first session and
  // are not due, so none of them got a run in this one.
  const runsNow = await sql(profile.dbPath, 'SELECT backup_id FROM checks WHERE started_at >= ?1', [new Date(app.startedAt).toISOString().replace('Z', '+00:00')]);
  assert.deepEqual([...new Set(runsNow.map((r) => r.backup_id))], [id]);
});

// --- a start at sign-in, and the page let go while the window is in the tray ------------

const AUTOSTART_ENTRY = () => join(profile.configHome, 'autostart', 'ru.talmira.desktop.desktop');

/**
 * The command line of a desktop entry's Exec value: the key-file escapes undone, then split
 * into arguments by the desktop-entry rules (double quotes, backslash escapes inside them).
 */
function execArguments(value) {
  const unescaped = value.replace(/\\(.)/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c] ?? `\\${c}`);
  const args = [];
  let current = null;
  for (let i = 0; i < unescaped.length; i++) {
    const c = unescaped[i];
    if (c === '"') {
      current ??= '';
      for (i++; i < unescaped.length && unescaped[i] !== '"'; i++) {
        current += unescaped[i] === '\\' ? unescaped[++i] : unescaped[i];
      }
    } else if (c === ' ') {
      if (current !== null) args.push(current);
      current = null;
    } else {
      current = (current ?? '') + c;
    }
  }
  if (current !== null) args.push(current);
  return args;
}

/** The web engine's processes under the app that come and go with a page. */
function pageProcesses() {
  return processTree(app.proc.pid).filter((p) => p.type && p.type !== 'zygote');
}

async function stopTheApp() {
  if (app?.running) await app.stop();
  await waitFor('the tray to be empty', async () => (await desktop.trayIcons()).length === 0, { timeoutMs: 15000 });
}

scenario('an earlier version\'s autostart entry is brought up to date; started by it, the app shows no window, only its icon in the tray; the icon and a launch by hand bring the window up', async () => {
  const execLine = () => /^Exec=(.*)$/m.exec(readFileSync(AUTOSTART_ENTRY(), 'utf8'))?.[1];
  if (existsSync(AUTOSTART_ENTRY())) {
    // Written by «Запускать» after the first backup.
    assert.match(execLine(), / --autostart$/, 'the entry the page switched on passes the sign-in argument');
  }
  await stopTheApp();
  // The entry as an earlier version wrote it, the program alone: a start by hand brings it up
  // to date. (Written by hand here only for a path that needs no escaping in it.)
  const binary = realpathSync(APP_BINARY);
  if (!/["`$\\%\n]/.test(binary)) {
    mkdirSync(dirname(AUTOSTART_ENTRY()), { recursive: true });
    writeFileSync(AUTOSTART_ENTRY(), `[Desktop Entry]\nType=Application\nVersion=1.0\nName=${APP_TITLE}\nExec="${binary}"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n`);
    app = await App.launch(desktop, profile);
    await theTrayIcon();
    await waitFor('the start to bring the autostart entry up to date', () => / --autostart$/.test(execLine() ?? ''));
    await stopTheApp();
  } else {
    trace(`note: the earlier entry is not written for ${binary}`);
    assert.ok(existsSync(AUTOSTART_ENTRY()), 'the first scenarios have switched the entry on');
  }
  const exec = execLine();
  assert.ok(exec, 'the autostart entry has an Exec line');
  const [program, ...args] = execArguments(exec);
  assert.equal(realpathSync(program), realpathSync(APP_BINARY), `the entry starts this program: ${exec}`);
  assert.deepEqual(args, ['--autostart'], `the entry passes the sign-in argument: ${exec}`);

  app = await App.launch(desktop, profile, { args });
  await theTrayIcon();
  // Start-up has finished once the icon is there; give a window every chance to appear.
  await sleep(3000);
  assert.deepEqual(await desktop.visibleWindowsNamed(APP_TITLE), [], 'no window of the app is shown');
  assert.deepEqual((await desktop.managedWindows()).filter((w) => w.title === APP_TITLE), [], 'the window manager knows no window of the app');
  assert.deepEqual(await debuggingPages(app.port), [], 'no page is loaded for a window never shown');
  assert.deepEqual(pageProcesses(), [], 'no renderer runs for a window never shown');
  await desktop.screenshot('started at sign-in: only the tray icon');

  await desktop.clickCentre(await theTrayIcon(), 1);
  await waitShown('after a click on the tray icon');
  await app.connect();
  const screen = await waitFor('the page to list the backups', async () => {
    const shownNow = await readScreen(app.page);
    return !shownNow.loading && (shownNow.emptyHeading !== null || shownNow.cards.length > 0) ? shownNow : null;
  });
  const stored = (await sql(profile.dbPath, 'SELECT name FROM backups')).map((r) => r.name);
  assert.deepEqual([...screen.cards].sort(), stored.sort(), 'the page lists the backups the database holds');
  await photograph('started at sign-in, opened from the tray');

  // Closed to the tray again; a launch by hand brings it back, as it does for any running app.
  const main = await app.mainWindowId();
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${main.toString(16)}`]);
  await waitHidden('after the close request');
  const second = app.launchAgain();
  const { code } = await second.waitExit('the launch by hand hands over and ends', 60000);
  assert.equal(code, 0, `the launch by hand exits with 0 (stderr: ${second.stderr.trim()})`);
  await waitShown('after the launch by hand');
  await theTrayIcon(); // still exactly one
});

scenario('a window hidden for the release delay lets its page and renderer go; a check that ends meanwhile reaches the desktop, and the page built anew shows it', async () => {
  await stopTheApp();
  // The release delay of a minute, shortened for the test.
  app = await App.launch(desktop, profile, { overrides: { TALMIRA_TEST_PAGE_RELEASE_MS: '3000' } });
  await app.connect();
  const name = 'Пока окно в трее';
  const folder = desktop.scratch(name);
  writeFiles(folder, { 'смета.xlsx': randomBytes(48 * 1024), 'письмо.txt': 'текст\n'.repeat(50) });
  const added = await cli(['add', folder, '--name', name, '--period', 'daily']);
  assert.equal(added.code, 0, added.stderr);
  const first = await cli(['check', name]);
  assert.equal(first.code, 0, first.stderr);
  await waitForCard(app.page, name, 'to show the first check', (c) => c.pill === STATUS_LABELS.ok);
  const shown = pageProcesses();
  assert.ok(shown.some((p) => p.type === 'renderer'), `a renderer runs for the shown page: ${JSON.stringify(processTree(app.proc.pid))}`);

  const main = await app.mainWindowId();
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${main.toString(16)}`]);
  await waitHidden('after the close request');
  await waitFor('the page\'s web engine processes to end', () => pageProcesses().length === 0, { timeoutMs: 60000 });
  await waitFor('the page to leave the remote-debugging list', async () => (await debuggingPages(app.port)).length === 0);
  for (const { pid } of shown) assert.ok(!existsSync(`/proc/${pid}`), `process ${pid} of the page has ended`);
  await app.disconnect();
  assert.ok(app.running, 'the app itself runs on in the tray');

  // A check by talmira-cli finds a file changed behind its date while the page is away.
  const victim = join(folder, 'смета.xlsx');
  const stamp = join(desktop.root, 'смета.stamp');
  await runOk('touch', ['-r', victim, stamp]);
  writeFileSync(victim, randomBytes(48 * 1024));
  await runOk('touch', ['-r', stamp, victim]);
  const second = await cli(['check', name]);
  assert.equal(second.code, 2, second.stderr);
  await expectNotification('error', name, `${MESSAGES.changed(1)}: смета.xlsx`);
  assert.deepEqual(pageProcesses(), [], 'the notification brought no page back');
  assert.deepEqual(await desktop.visibleWindowsNamed(APP_TITLE), [], 'nor the window');
  await desktop.screenshot('page released, the check told by notification');

  await desktop.clickCentre(await theTrayIcon(), 1);
  await waitShown('after a click on the tray icon');
  await app.connect();
  const card = await waitForCard(app.page, name, 'to show the check made while the page was away', (c) => c.pill === STATUS_LABELS.error);
  assert.equal(card.message, MESSAGES.changed(1));
  const [row] = await sql(profile.dbPath, 'SELECT last_status, last_message FROM backups WHERE name = ?1', [name]);
  assert.deepEqual([row.last_status, row.last_message], ['error', card.message], 'the card shows what the database holds');
  assert.equal(notificationsAbout(name).length, 1, 'the check was told once');
});
