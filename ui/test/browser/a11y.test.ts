// Every screen of the page measured by axe-core, in both colour schemes: no serious or
// critical finding, and headings in order.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  accessibilityFaults,
  alertAddress,
  backup,
  cardButton,
  checkFiles,
  copyIn,
  coverage,
  healOutcome,
  progress,
  readRowFiles,
  revealButton,
  run,
  testPing,
  useBrowser,
  type Fake,
  type FakeConfig,
  type Outcome,
} from './harness';

const { open } = useBrowser();

const GB = 1024 ** 3;
const ok = backup({
  name: 'Документы',
  path: 'D:\\Backups\\Documents',
  last_check_at: '2026-03-10T06:12:41+00:00',
  last_status: 'ok',
  last_message: 'Всё на месте: 18 342 файла, 512 перепроверены, изменений нет.',
  exclude: ['Thumbs.db', '*.tmp'],
  ping_url: 'https://hc-ping.com/5f0c',
});
const warning = backup({
  name: 'Фотоархив',
  path: '\\\\nas\\photo\\Архив семейных фотографий 2009–2026\\Полные копии с телефонов и камер',
  schedule: 'weekly',
  last_check_at: '2026-03-04T19:40:03+00:00',
  last_status: 'warning',
  last_message: 'Самый новый файл старше 7 дней: копия, похоже, перестала обновляться.',
  ping_failure: 'Не удалось отправить отметку: сервер ответил 404',
});
const failed = backup({
  name: 'Сервер 1С',
  path: 'E:\\1C-backup',
  last_check_at: '2026-03-10T05:00:12+00:00',
  last_status: 'error',
  last_message: 'Изменились 3 файла, которые не должны были меняться, и пропало 12 файлов.',
});
const pending = backup({ name: 'Облако', path: '/home/anna/Яндекс.Диск/Backup', schedule: 'monthly' });
const running = backup({ name: 'Почта', path: 'F:\\Mail', last_check_at: '2026-03-09T05:00:12+00:00', last_status: 'ok', last_message: 'Всё на месте.' });
const all = [ok, warning, failed, pending, running];
// Where good copies of the failed backup's files are: a backup of another window, not listed here.
const mirror = backup({ name: 'Диск Б', path: 'G:\\1C-mirror' });

const failedRun = run({
  id: 58,
  backup_id: failed.id,
  status: 'error',
  started_at: failed.last_check_at!,
  message: failed.last_message!,
  files_changed_unexpectedly: 3,
  files_missing: 12,
  files_unreadable: 1,
  files_moved: 1,
});
const history = [
  failedRun,
  run({ id: 51, backup_id: failed.id, status: 'warning', started_at: '2026-03-09T05:00:09+00:00', message: 'Копия не обновлялась 3 дня.' }),
  run({ id: 44, backup_id: failed.id, status: 'ok', started_at: '2026-03-08T05:00:09+00:00' }),
];

const listed: FakeConfig = {
  defaults: { list_backups: { result: all }, get_coverage: { result: null } },
  when: [
    { cmd: 'get_history', args: { id: failed.id, limit: 1 }, outcomes: [{ result: [failedRun] }, { result: [failedRun] }] },
    { cmd: 'get_history', args: { id: failed.id, limit: 20 }, outcomes: [{ result: history }] },
    { cmd: 'get_coverage', args: { id: ok.id }, outcomes: [{ result: coverage(ok, { files: 18_342, fingerprinted: 9000 }) }] },
    {
      cmd: 'get_check_files',
      args: { id: 58 },
      outcomes: [
        {
          result: checkFiles(58, {
            changed: ['base/1Cv8.1CD', 'base/1Cv8Log/1Cv8.lgd', 'base/Сведения.txt'],
            repairs: [copyIn(mirror, 'base/1Cv8.1CD'), { state: 'none' }, copyIn(failed, 'old/Сведения.txt')],
            missing: { total: 12, paths: ['Выгрузки/01.dt', 'Выгрузки/02.dt'] },
            unreadable: ['base/1Cv8tmp.1CD'],
            moved: [['old/отчёт.xlsx', 'new/отчёт.xlsx']],
          }),
        },
      ],
    },
  ],
};

async function cardsShown(page: Page, fake: Fake) {
  await page.locator('.backup-changed-file').waitFor();
  await fake.progress(progress(running, 'hashing', { filesDone: 700, filesPlanned: 1800, bytesDone: 2 * GB, bytesPlanned: 5 * GB }));
  await fake.fire('check-failed', { backupId: pending.id, message: 'Проверка не удалась: database is locked' });
  await page.locator('.check-progress').waitFor();
  await page.locator('.backup-check-error').waitFor();
}

async function historyOpen(page: Page, fake: Fake) {
  await cardsShown(page, fake);
  await cardButton(page, failed.name, 'История проверок').click();
  await page.getByRole('button', { name: 'Файлы', exact: true }).click();
  await expect.poll(async () => (await readRowFiles(page, failed.name))[0].panel?.groups.length).toBe(4);
  await fake.script('plugin:opener|reveal', { error: 'Не удалось показать «E:\\1C-backup\\base\\1Cv8.1CD» в папке' });
  await revealButton(page, 'base/1Cv8.1CD').click();
  await page.locator('.history-file-error').waitFor();
}

/** Every line a heal leaves: a file restored, one that failed, and a refusal of the next press. */
async function healed(page: Page, fake: Fake) {
  await historyOpen(page, fake);
  await fake.script(
    'heal_files',
    {
      result: healOutcome(failed, {
        healed: [{ path: 'base/1Cv8.1CD', from_backup_id: mirror.id, from_backup_name: mirror.name, from_path: 'base/1Cv8.1CD' }],
        failed: [{ path: 'base/Сведения.txt', reason: 'cannot_read', message: '«base/Сведения.txt»: копию не удалось прочитать' }],
        stopped: true,
      }),
    },
    { error: 'Этот бэкап сейчас проверяется — восстановить файлы можно, когда проверка закончится', reason: 'busy_here' },
  );
  await page.getByRole('button', { name: 'Восстановить все', exact: true }).click();
  await page.locator('.history-file-healed').waitFor();
  await page.getByRole('button', { name: 'Восстановить из копии', exact: true }).click();
  await expect.poll(() => page.locator('.history-file .form-error').count()).toBe(3);
}

async function addDialogError(page: Page) {
  await page.getByRole('button', { name: 'Добавить бэкап' }).click();
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await page.locator('.modal .form-error').first().waitFor();
}

/** The change dialog of the backup with an address, after a test ping that came to `outcome`. */
function testPingAnswered(outcome: Outcome) {
  return async (page: Page, fake: Fake) => {
    await cardButton(page, ok.name, 'Изменить').click();
    await fake.script('send_test_ping', outcome);
    await page.getByRole('button', { name: 'Отправить проверочную отметку' }).click();
    await page.locator('form.modal p[role="status"], form.modal p[role="alert"]').waitFor();
  };
}

async function updateState(page: Page, fake: Fake, state: 'checking' | 'none' | 'error' | 'available' | 'downloading' | 'installing') {
  const control = page.locator('.update-control > button').first();
  if (state === 'checking') {
    await fake.script('plugin:updater|check', { hold: true });
    await control.click();
    return;
  }
  if (state === 'none') await fake.script('plugin:updater|check', { result: null });
  else if (state === 'error') await fake.script('plugin:updater|check', { error: 'Не удалось проверить обновления: сервер не ответил' });
  else await fake.script('plugin:updater|check', { result: { rid: 1, currentVersion: '0.2.5', version: '0.4.0', date: null, body: null, rawJson: {} } });
  await control.click();
  await page.waitForFunction(() => !document.querySelector('.update-control > button')!.textContent!.startsWith('Проверка'));
  if (state === 'none' || state === 'error' || state === 'available') return;
  await fake.script('plugin:updater|download_and_install', { hold: true });
  await control.click();
  await fake.waitPending('plugin:updater|download_and_install');
  const [{ onEvent }] = (await fake.callsOf('plugin:updater|download_and_install')) as Array<{ onEvent: string }>;
  await fake.fire(onEvent, { event: 'Started', data: { contentLength: 1000 } });
  await fake.fire(onEvent, { event: 'Progress', data: { chunkLength: 420 } });
  if (state === 'installing') await fake.fire(onEvent, { event: 'Finished' });
}

interface Screen {
  name: string;
  fake: FakeConfig;
  viewport?: { width: number; height: number };
  reach: (page: Page, fake: Fake) => Promise<void>;
}

const settingsFake: FakeConfig = {
  defaults: {
    list_backups: { result: [] },
    get_settings: { result: { metrics_dir: '/srv/metrics', metrics_error: 'Не удалось записать talmira.prom: Permission denied', autostart_offered: false } },
    'plugin:autostart|is_enabled': { result: false },
  },
};

// Three notification addresses: one whose last message failed, one whose level this version
// does not know, and tests that came to either answer.
const alertsFake: FakeConfig = {
  defaults: {
    ...settingsFake.defaults,
    get_settings: {
      result: {
        metrics_dir: '',
        metrics_error: null,
        autostart_offered: true,
        alerts: [
          alertAddress({ service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: 'Не удалось отправить письмо через smtp.example.org:587: сервер отверг пароль (535)' }),
          alertAddress({ service: 'ntfy', host: 'ntfy.sh' }),
          { ...alertAddress({ service: 'matrix', host: 'matrix.org' }), level: 'failures' },
        ],
      },
    },
  },
  queues: {
    send_test_alert: [
      { result: testPing(true, 'Проверочное сообщение доставлено: ntfy.sh ответил 200') },
      { result: testPing(false, 'Сообщение для matrix.org не доставлено: сервер не принимает соединения') },
    ],
    add_alert: [{ error: 'Адрес для уведомлений: у mailto:// нет получателя — добавьте ?to=АДРЕС', reason: 'input_refused' }],
    update_alert: [{ error: 'database is locked' }],
  },
};

async function settingsWithAlerts(page: Page) {
  await page.getByRole('button', { name: 'Настройки', exact: true }).click();
  await page.locator('.alert-row').first().waitFor();
  for (const nth of [1, 2]) {
    await page.locator('.alert-row').nth(nth).getByRole('button', { name: 'Отправить проверочное' }).click();
    await page.locator('.alert-row').nth(nth).locator('p[role]').waitFor();
  }
}

const screens: Screen[] = [
  { name: 'cards in every state', fake: listed, reach: cardsShown },
  { name: 'a history with its files', fake: listed, viewport: { width: 800, height: 1400 }, reach: historyOpen },
  { name: 'the narrowest window', fake: listed, viewport: { width: 360, height: 900 }, reach: historyOpen },
  { name: 'what a heal of the files came to', fake: listed, viewport: { width: 800, height: 1400 }, reach: healed },
  { name: 'the empty list', fake: { defaults: { list_backups: { result: [] } } }, reach: (page) => page.locator('.empty-state').waitFor() },
  {
    name: 'a list that failed to load',
    fake: { queues: { list_backups: [{ error: 'Не удалось открыть базу данных: disk I/O error' }] } },
    reach: (page) => page.locator('.app-main > .form-error').waitFor(),
  },
  {
    name: 'the add dialog',
    fake: listed,
    reach: async (page) => {
      await page.getByRole('button', { name: 'Добавить бэкап' }).click();
      await page.locator('.modal').waitFor();
    },
  },
  { name: 'the add dialog with its error', fake: listed, reach: addDialogError },
  {
    name: 'the change dialog with a delivered test ping',
    fake: listed,
    reach: testPingAnswered({ result: testPing(true, 'Проверочная отметка доставлена: hc-ping.com ответил 200 «OK»') }),
  },
  {
    name: 'the change dialog with a test ping refused',
    fake: listed,
    reach: testPingAnswered({ error: 'Адрес для отметок должен начинаться с http:// или https://', reason: 'ping_refused' }),
  },
  {
    name: 'the settings dialog with its error',
    fake: settingsFake,
    reach: async (page) => {
      await page.getByRole('button', { name: 'Настройки', exact: true }).click();
      await page.locator('.field-error').waitFor();
    },
  },
  { name: 'the settings dialog with notification addresses and test answers', fake: alertsFake, reach: settingsWithAlerts },
  {
    name: 'the settings dialog with a refused address and a change that failed',
    fake: alertsFake,
    reach: async (page) => {
      await settingsWithAlerts(page);
      await page.locator('.alert-row').first().getByRole('checkbox').click();
      await page.locator('.alert-error').waitFor();
      await page.getByLabel('Новый адрес для уведомлений').fill('mailto://smtp.example.org');
      await page.getByRole('button', { name: 'Добавить', exact: true }).click();
      await page.locator('.alert-add [role="alert"]').waitFor();
    },
  },
  {
    name: 'the question at the first backup',
    fake: { ...settingsFake, queues: { add_backup: [{ result: backup({ name: 'Первый' }) }] } },
    reach: async (page) => {
      await page.getByRole('button', { name: 'Добавить первый бэкап' }).click();
      await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Первый');
      await page.getByLabel('Название').fill('Первый');
      await page.getByRole('button', { name: 'Добавить', exact: true }).click();
      await page.getByRole('alertdialog').waitFor();
    },
  },
  {
    name: 'the add dialog with another backup\u2019s folder refused',
    fake: { ...listed, queues: { add_backup: [{ error: 'Эта папка уже отслеживается как «Документы»', reason: 'path_taken' }] } },
    reach: async (page) => {
      await page.getByRole('button', { name: 'Добавить бэкап' }).click();
      await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Backups\\Documents');
      await page.getByRole('button', { name: 'Добавить', exact: true }).click();
      await page.locator('.modal .field-error').waitFor();
    },
  },
  { name: 'a wide window, two columns of cards', fake: listed, viewport: { width: 1280, height: 900 }, reach: cardsShown },
  {
    name: 'the update control of a build that does not update itself',
    fake: { defaults: { list_backups: { result: [ok] } } },
    reach: async (page, fake) => {
      await page.locator('.backup-card').waitFor();
      await fake.script('plugin:updater|check', { result: { updatesItself: false, message: 'Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или соберите новую версию из исходного кода.' } });
      await page.locator('.update-control > button').click();
      await page.locator('.update-elsewhere').waitFor();
    },
  },
  ...(['checking', 'none', 'error', 'available', 'downloading', 'installing'] as const).map(
    (state): Screen => ({
      name: `the update control, ${state}`,
      fake: { defaults: { list_backups: { result: [ok] } } },
      reach: async (page, fake) => {
        await page.locator('.backup-card').waitFor();
        await updateState(page, fake, state);
      },
    }),
  ),
];

describe.each(['light', 'dark'] as const)('accessibility, %s', (colorScheme) => {
  it.each(screens)('$name', async ({ fake: config, viewport, reach }) => {
    const { page, fake, errors } = await open({ colorScheme, fake: config, viewport });
    await reach(page, fake);
    expect(await accessibilityFaults(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});
