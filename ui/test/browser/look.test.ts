import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  alertAddress,
  artifactsDir,
  backup,
  cardButton,
  checkFiles,
  copyIn,
  coverage,
  healOutcome,
  progress,
  readProgress,
  readRowFiles,
  readScreen,
  run,
  testPing,
  useBrowser,
  type FakeConfig,
} from './harness';

const { open } = useBrowser();

beforeAll(async () => {
  await mkdir(artifactsDir, { recursive: true });
});

// A realistic list: one card of every verdict, as the native side would send it.
const documents = backup({
  name: 'Документы',
  path: 'D:\\Backups\\Documents',
  schedule: 'daily',
  last_check_at: '2026-03-10T06:12:41.534871200+00:00',
  last_status: 'ok',
  last_message: 'Всё на месте: 18 342 файла, 512 перепроверены, изменений нет.',
});
const photos = backup({
  name: 'Фотоархив',
  path: '\\\\nas\\photo\\Архив семейных фотографий 2009–2026\\Полные копии с телефонов и камер',
  schedule: 'weekly',
  last_check_at: '2026-03-04T19:40:03.100+00:00',
  last_status: 'warning',
  last_message: 'Самый новый файл старше 7 дней: копия, похоже, перестала обновляться.',
});
const server1c = backup({
  name: 'Сервер 1С',
  path: 'E:\\1C-backup',
  schedule: 'daily',
  last_check_at: '2026-03-10T05:00:12+00:00',
  last_status: 'error',
  last_message: 'Изменились 3 файла, которые не должны были меняться, и пропало 12 файлов.',
});
const cloud = backup({ name: 'Облако', path: '/home/anna/Яндекс.Диск/Backup', schedule: 'monthly' });
const history = [
  run({ id: 31, backup_id: photos.id, status: 'warning', started_at: '2026-03-04T19:40:03.100+00:00', message: photos.last_message! }),
  run({ id: 24, backup_id: photos.id, status: 'ok', started_at: '2026-02-25T19:38:51+00:00', message: 'Всё на месте: 9 870 файлов, 311 перепроверены.' }),
  run({ id: 17, backup_id: photos.id, status: 'ok', started_at: '2026-02-18T19:41:10+00:00', message: 'Всё на месте: 9 812 файлов, 305 перепроверены.' }),
];

// The card of the failed backup names its first changed file.
const server1cRun = run({
  id: 58,
  backup_id: server1c.id,
  status: 'error',
  started_at: server1c.last_check_at!,
  message: server1c.last_message!,
  files_changed_unexpectedly: 3,
  files_missing: 12,
});
const server1cLook: FakeConfig['when'] = [
  { cmd: 'get_history', args: { id: server1c.id, limit: 1 }, outcomes: [{ result: [server1cRun] }] },
  {
    cmd: 'get_check_files',
    args: { id: 58 },
    outcomes: [{ result: checkFiles(58, { changed: ['base/1Cv8.1CD', 'base/1Cv8Log/1Cv8.lgd', 'base/Сведения.txt'] }) }],
  },
];

const tokens = (page: Page) =>
  page.evaluate(() => {
    const css = (selector: string, property: string) =>
      getComputedStyle(document.querySelector(selector)!).getPropertyValue(property);
    return {
      scheme: css(':root', 'color-scheme'),
      page: css('body', 'background-color'),
      text: css('body', 'color'),
      card: css('.backup-card', 'background-color'),
      okEdge: css('.status-border-ok', 'border-left-color'),
      errPill: [css('.status-pill.status-error', 'color'), css('.status-pill.status-error', 'background-color')],
      primary: [css('.btn-primary', 'background-color'), css('.btn-primary', 'color')],
    };
  });

describe('colour schemes', () => {
  it('follows the system preference without reloading the page', async () => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [documents, server1c] }] } } });
    await expect.poll(async () => (await readScreen(page)).cards.length).toBe(2);
    await page.evaluate(() => Object.assign(window, { notReloaded: true }));

    const light = {
      scheme: 'light',
      page: 'rgb(244, 242, 237)',
      text: 'rgb(34, 31, 24)',
      card: 'rgb(255, 255, 255)',
      okEdge: 'rgb(60, 115, 77)',
      errPill: ['rgb(168, 36, 58)', 'rgb(243, 221, 217)'],
      primary: ['rgb(168, 81, 31)', 'rgb(255, 255, 255)'],
    };
    const dark = {
      scheme: 'dark',
      page: 'rgb(23, 20, 15)',
      text: 'rgb(239, 233, 221)',
      card: 'rgb(32, 28, 21)',
      okEdge: 'rgb(127, 191, 143)',
      errPill: ['rgb(239, 122, 133)', 'rgb(58, 32, 29)'],
      primary: ['rgb(224, 138, 79)', 'rgb(23, 20, 15)'],
    };
    expect(await tokens(page)).toEqual(light);
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await tokens(page)).toEqual(dark);
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await tokens(page)).toEqual(light);
    expect(await page.evaluate(() => 'notReloaded' in window)).toBe(true);
  });
});

describe('screenshots', () => {
  it.each(['light', 'dark'] as const)('%s', async (colorScheme) => {
    const { page, fake, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 1080 },
      fake: {
        queues: { list_backups: [{ result: [documents, photos, server1c, cloud] }] },
        when: [...server1cLook!, { cmd: 'get_history', args: { id: photos.id, limit: 20 }, outcomes: [{ result: history }] }],
      },
    });
    await cardButton(page, 'Фотоархив', 'История проверок').click();
    await page.locator('.history-row').first().waitFor();
    await page.locator('.backup-changed-file').waitFor();
    await page.screenshot({ path: join(artifactsDir, `list-${colorScheme}.png`) });

    // The same list in the window's own size, with the dialog over it.
    await page.setViewportSize({ width: 800, height: 600 });
    await fake.script('plugin:dialog|open', { result: 'F:\\Backups\\Почта\\' });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByRole('button', { name: 'Обзор…' }).click();
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.screenshot({ path: join(artifactsDir, `dialog-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  // A backup with patterns: its card's quiet line, and its dialog filled in, in the window's own size.
  it.each(['light', 'dark'] as const)('changing a backup, %s', async (colorScheme) => {
    const withPatterns = {
      ...documents,
      exclude: ['Thumbs.db', 'desktop.ini', '~$*', '*.tmp', '**/node_modules/', 'Черновики/'],
    };
    const { page, errors } = await open({
      colorScheme,
      fake: { queues: { list_backups: [{ result: [withPatterns, photos, server1c, cloud] }] }, when: server1cLook },
    });
    await page.locator('.backup-exclude').waitFor();
    await page.locator('.backup-changed-file').waitFor();
    await page.mouse.move(400, 590);
    await page.screenshot({ path: join(artifactsDir, `edit-card-${colorScheme}.png`) });

    await cardButton(page, 'Документы', 'Изменить').click();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.screenshot({ path: join(artifactsDir, `edit-dialog-${colorScheme}.png`) });

    // The whole dialog fits the window, its patterns field included, with nothing to scroll.
    const fit = await page.locator('form.modal').evaluate((form) => {
      const box = form.getBoundingClientRect();
      return { top: box.top >= 0, bottom: box.bottom <= window.innerHeight, scrolls: form.scrollHeight > form.clientHeight };
    });
    expect(fit).toEqual({ top: true, bottom: true, scrolls: false });
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('update control, %s', async (colorScheme) => {
    const { page, fake, errors } = await open({
      colorScheme,
      fake: { queues: { list_backups: [{ result: [documents, photos, server1c, cloud] }] } },
    });
    await page.locator('.backup-card').first().waitFor();
    await fake.script('plugin:updater|check', {
      result: { rid: 1, currentVersion: '0.2.5', version: '0.4.0', date: null, body: null, rawJson: {} },
    });
    const control = page.locator('.update-control > button').first();
    await control.click();
    await page.getByRole('button', { name: 'Обновить до 0.4.0' }).waitFor();
    await page.mouse.move(400, 300);
    await page.screenshot({ path: join(artifactsDir, `update-offer-${colorScheme}.png`) });

    // The widest text the control shows.
    await control.click();
    await fake.waitPending('plugin:updater|download_and_install');
    const [{ onEvent }] = (await fake.callsOf('plugin:updater|download_and_install')) as Array<{ onEvent: string }>;
    await fake.fire(onEvent, { event: 'Finished' });
    await page.getByRole('button', { name: 'Установка, программа закроется…' }).waitFor();
    await page.screenshot({ path: join(artifactsDir, `update-installing-${colorScheme}.png`) });

    // The reason of a failure, in sight under the button.
    await fake.settle('plugin:updater|download_and_install', { error: 'Не удалось запустить установщик: файл повреждён' });
    await page.locator('.update-reason').waitFor();
    await page.screenshot({ path: join(artifactsDir, `update-failed-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  // The widest a files list gets: a path far longer than the card, and a group cut off.
  it.each(['light', 'dark'] as const)('history files, %s', async (colorScheme) => {
    const deepPath =
      'Фото/2019/Поездка на Байкал, август/Необработанные снимки с камеры Анны (RAW, без сжатия)/' +
      'Листвянка_и_Большие_Коты_вечерняя_съёмка_с_длинной_выдержкой/IMG_20190814_213355_HDR_ORIGINAL.CR2';
    const message = 'Изменились 3 файла, которые не должны были меняться, пропало 1012, и 1 файл не удалось прочитать.';
    const failing = { ...server1c, last_message: message };
    const failed = run({
      id: 58,
      backup_id: server1c.id,
      status: 'error',
      started_at: server1c.last_check_at!,
      message,
      files_changed_unexpectedly: 3,
      files_missing: 1012,
      files_unreadable: 1,
    });
    const { page, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 1080 },
      fake: {
        queues: { list_backups: [{ result: [failing, documents] }] },
        when: [
          { cmd: 'get_history', args: { id: server1c.id, limit: 1 }, outcomes: [{ result: [failed] }] },
          {
            cmd: 'get_history',
            args: { id: server1c.id, limit: 20 },
            outcomes: [{ result: [failed, run({ id: 51, backup_id: server1c.id, started_at: '2026-03-09T05:00:09+00:00' })] }],
          },
          {
            cmd: 'get_check_files',
            args: { id: 58 },
            outcomes: [
              {
                result: checkFiles(58, {
                  changed: [deepPath, 'base/1Cv8.1CD', 'base/1Cv8Log/1Cv8.lgd'],
                  missing: { total: 1012, paths: Array.from({ length: 6 }, (_, i) => `Выгрузки/2026-02/${String(i + 1).padStart(2, '0')}.dt`) },
                  unreadable: ['base/1Cv8tmp.1CD'],
                }),
              },
            ],
          },
        ],
      },
    });
    await cardButton(page, 'Сервер 1С', 'История проверок').click();
    await page.getByRole('button', { name: 'Файлы', exact: true }).click();
    await expect.poll(async () => (await readRowFiles(page, 'Сервер 1С'))[0].panel?.groups.length).toBe(3);
    await page.locator('.history-file').first().hover();
    await page.screenshot({ path: join(artifactsDir, `history-files-${colorScheme}.png`) });

    // The long path wraps inside the card instead of widening it.
    const widths = await page.evaluate(() => ({
      card: document.querySelector('.backup-card')!.getBoundingClientRect().width,
      list: document.querySelector('.backup-list')!.getBoundingClientRect().width,
      path: document.querySelector('.history-file-path')!.getBoundingClientRect().width,
      pageScrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    }));
    expect(widths.card).toBeLessThanOrEqual(widths.list);
    expect(widths.path).toBeLessThan(widths.card);
    expect(widths.pageScrolls).toBe(false);
    expect(errors).toEqual([]);
  });

  // The bar's figures in the window's own size, with the time left; the bar that glides
  // (held still for the picture) under the line about a list waiting for the check.
  it.each(['light', 'dark'] as const)('check under way, %s', async (colorScheme) => {
    const GB = 1024 ** 3;
    const { page, fake, errors } = await open({
      colorScheme,
      fakeClock: true,
      fake: { queues: { list_backups: [{ result: [documents, photos, server1c, cloud] }] }, when: server1cLook },
    });
    await page.clock.runFor(500);
    await page.locator('.backup-changed-file').waitFor();
    await fake.progress(progress(documents, 'hashing', { filesPlanned: 18_342, bytesPlanned: 46.3 * GB }));
    await page.clock.runFor(95_000);
    await fake.progress(progress(documents, 'hashing', { filesDone: 7412, filesPlanned: 18_342, bytesDone: 17.9 * GB, bytesPlanned: 46.3 * GB }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.text).toMatch(/осталось около 3 мин$/);
    await page.screenshot({ path: join(artifactsDir, `check-running-${colorScheme}.png`), animations: 'disabled' });

    await fake.progress(progress(documents, 'ended', { stopped: true }));
    await fake.fire('backup-checked', 'another');
    await fake.waitPending('list_backups');
    await fake.progress(progress(photos, 'walking', { filesDone: 9870, bytesDone: 212.4 * GB }));
    await page.clock.runFor(8000);
    await expect.poll(async () => (await readScreen(page)).busy).not.toBeNull();
    await page.setViewportSize({ width: 800, height: 760 });
    await page.screenshot({ path: join(artifactsDir, `check-listing-${colorScheme}.png`), animations: 'disabled' });
    expect(errors).toEqual([]);
  });

  // The longest verdicts a card gets, beside a check whose outcome never reached the database.
  it.each(['light', 'dark'] as const)('check that could not be recorded, %s', async (colorScheme) => {
    const unplugged = {
      ...photos,
      last_message: 'Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее отслеженных файлов в ней нет',
    };
    const vanished = { ...server1c, last_message: 'Папка пропала во время проверки — диск отключён или папка перемещена/удалена' };
    const failing = {
      ...cloud,
      last_status: 'error' as const,
      last_check_at: '2026-03-09T21:14:05+00:00',
      last_message:
        'Пропало 2 файла; 3 файл(ов) не удалось прочитать из-за ошибки диска — возможно, он выходит из строя',
    };
    const { page, fake, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 1000 },
      fake: {
        queues: { list_backups: [{ result: [documents, unplugged, vanished, failing] }] },
        defaults: { get_history: { result: [] } },
      },
    });
    await expect.poll(async () => (await readScreen(page)).cards.length).toBe(4);
    await fake.fire('check-failed', {
      backupId: documents.id,
      message: 'Проверка не удалась — ошибка базы данных: database or disk is full (/home/anna/.local/share/talmira/talmira.sqlite3)',
    });
    await page.locator('.backup-check-error').waitFor();
    await page.screenshot({ path: join(artifactsDir, `check-failed-${colorScheme}.png`) });

    // Every line wraps within its card.
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll('.backup-message, .backup-check-error')].filter(
        (line) => line.getBoundingClientRect().right > line.closest('.backup-card')!.getBoundingClientRect().right,
      ).length,
    );
    expect(overflow).toBe(0);
    expect(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)).toBe(false);
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('moved files and accepting changes, %s', async (colorScheme) => {
    const message = 'Изменились 2 файла, которые не должны были меняться.';
    const changedRun = run({
      id: 58,
      backup_id: server1c.id,
      status: 'error',
      started_at: server1c.last_check_at!,
      message,
      files_changed_unexpectedly: 2,
      files_moved: 3,
    });
    const movedRun = run({
      id: 51,
      backup_id: server1c.id,
      started_at: '2026-03-09T05:00:09+00:00',
      message: 'Всё на месте: 4 210 файлов, 130 перепроверены.',
      files_moved: 14,
    });
    const { page, fake, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 900 },
      fake: {
        queues: { list_backups: [{ result: [{ ...server1c, last_message: message }, documents] }] },
        when: [
          { cmd: 'get_history', args: { id: server1c.id, limit: 1 }, outcomes: [{ result: [changedRun] }] },
          { cmd: 'get_history', args: { id: server1c.id, limit: 20 }, outcomes: [{ result: [changedRun, movedRun] }] },
        ],
        defaults: {
          get_check_files: {
            result: checkFiles(58, {
              changed: ['base/1Cv8.1CD', 'base/1Cv8Log/1Cv8.lgd'],
              moved: [
                ['Выгрузки/2026-02-27.dt', 'Выгрузки/Февраль 2026/2026-02-27.dt'],
                ['Выгрузки/2026-02-28.dt', 'Выгрузки/Февраль 2026/2026-02-28.dt'],
                [
                  'Входящие от бухгалтерии/Отчёты за квартал (окончательные версии)/Баланс_и_отчёт_о_финансовых_результатах_2025.xlsx',
                  'Отчётность/2025/4 квартал/Баланс_и_отчёт_о_финансовых_результатах_2025.xlsx',
                ],
              ],
            }),
          },
        },
      },
    });
    await cardButton(page, 'Сервер 1С', 'История проверок').click();
    await page.getByRole('button', { name: 'Файлы', exact: true }).first().click();
    await page.getByRole('button', { name: 'Принять изменения', exact: true }).waitFor();
    await page.mouse.move(5, 5);
    await page.screenshot({ path: join(artifactsDir, `files-moved-${colorScheme}.png`) });

    await page.getByRole('button', { name: 'Принять изменения', exact: true }).click();
    await fake.answerConfirm(true);
    await fake.settle('accept_changes', { result: 2 });
    await page.locator('.history-files-accepted').waitFor();
    await page.screenshot({ path: join(artifactsDir, `changes-accepted-${colorScheme}.png`) });
    expect(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)).toBe(false);
    expect(errors).toEqual([]);
  });

  // The changed files with what can be done about each and the buttons to do it; a heal of
  // them all under way on the card; what it came to, beside the list of the heal's own entry.
  it.each(['light', 'dark'] as const)('restoring from copies, %s', async (colorScheme) => {
    const GB = 1024 ** 3;
    const mirror = backup({ name: 'Диск Б', path: 'G:\\1C-mirror' });
    const message = 'Изменились 4 файла, которые не должны были меняться; можно восстановить из копий: 2 из 4';
    const failing = { ...server1c, last_message: message };
    const changedRun = run({
      id: 58,
      backup_id: server1c.id,
      status: 'error',
      started_at: server1c.last_check_at!,
      message: 'Изменились 4 файла, которые не должны были меняться.',
      files_changed_unexpectedly: 4,
    });
    const healRun = run({
      id: 61,
      backup_id: server1c.id,
      kind: 'heal',
      status: 'ok',
      started_at: '2026-03-10T07:41:00+00:00',
      message: 'Восстановлено из копий: 1 файл',
      files_scanned: 0,
      files_sampled: 0,
      files_healed: 1,
    });
    const changed = ['base/1Cv8.1CD', 'base/1Cv8Log/1Cv8.lgd', 'Выгрузки/Февраль 2026/2026-02-27.dt', 'base/Сведения.txt'];
    const { page, fake, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 900 },
      fake: {
        queues: {
          list_backups: [{ result: [failing, documents] }],
          get_check_files: [
            {
              result: checkFiles(58, {
                changed,
                repairs: [
                  copyIn(mirror, 'base/1Cv8.1CD'),
                  { state: 'none' },
                  copyIn(server1c, 'Выгрузки/2026-02-27.dt'),
                  { state: 'settled' },
                ],
              }),
            },
          ],
        },
        when: [
          { cmd: 'get_history', args: { id: server1c.id, limit: 1 }, outcomes: [{ result: [changedRun] }, { result: [healRun] }] },
          {
            cmd: 'get_history',
            args: { id: server1c.id, limit: 20 },
            outcomes: [{ result: [changedRun] }, { result: [healRun, changedRun] }, { result: [healRun, changedRun] }],
          },
        ],
      },
    });
    await cardButton(page, 'Сервер 1С', 'История проверок').click();
    await page.getByRole('button', { name: 'Файлы', exact: true }).click();
    await page.getByRole('button', { name: 'Восстановить все', exact: true }).waitFor();
    await page.locator('.history-file').first().hover();
    await page.screenshot({ path: join(artifactsDir, `heal-offer-${colorScheme}.png`) });

    await page.getByRole('button', { name: 'Восстановить все', exact: true }).click();
    await fake.progress(progress(server1c, 'healing', { filesDone: 1, filesPlanned: 2, bytesDone: 3.1 * GB, bytesPlanned: 7.8 * GB }));
    await expect.poll(async () => (await readProgress(page, 'Сервер 1С'))?.bar).not.toBe('moving');
    await page.mouse.move(5, 5);
    await page.screenshot({ path: join(artifactsDir, `heal-running-${colorScheme}.png`), animations: 'disabled' });

    await fake.scriptWhen('get_check_files', { id: 58 }, {
      result: checkFiles(58, { changed, repairs: [{ state: 'none' }, { state: 'none' }, { state: 'settled' }, { state: 'settled' }] }),
    });
    await fake.scriptWhen('get_check_files', { id: 61 }, {
      result: checkFiles(61, { healed: [[changed[2], '«Сервер 1С» — Выгрузки/2026-02-27.dt']] }),
    });
    await fake.progress(progress(server1c, 'ended'));
    const left = { ...failing, last_message: 'Изменились 2 файла, которые не должны были меняться; можно восстановить из копий: 0 из 2' };
    await fake.settle('heal_files', {
      result: healOutcome(left, {
        healed: [{ path: changed[2], from_backup_id: server1c.id, from_backup_name: server1c.name, from_path: 'Выгрузки/2026-02-27.dt' }],
        failed: [
          { path: changed[0], reason: 'copies_changed', message: '«base/1Cv8.1CD»: копия тоже изменилась — восстановить не из чего' },
        ],
        entry_id: 61,
      }),
    });
    await expect.poll(async () => (await readRowFiles(page, 'Сервер 1С')).length).toBe(2);
    await page.getByRole('button', { name: 'Файлы', exact: true }).first().click();
    await expect.poll(async () => (await readRowFiles(page, 'Сервер 1С'))[0].panel?.groups.length).toBe(1);
    await page.getByText('base/1Cv8.1CD и ещё 1', { exact: true }).waitFor();
    await page.mouse.move(5, 5);
    await page.screenshot({ path: join(artifactsDir, `heal-done-${colorScheme}.png`) });
    expect(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)).toBe(false);
    expect(errors).toEqual([]);
  });

  // Every coverage line a card shows, then a full verification under way with its estimate.
  it.each(['light', 'dark'] as const)('coverage and full verification, %s', async (colorScheme) => {
    const GB = 1024 ** 3;
    const { page, fake, errors } = await open({
      colorScheme,
      fakeClock: true,
      viewport: { width: 800, height: 1000 },
      fake: {
        queues: { list_backups: [{ result: [documents, photos, server1c, cloud] }] },
        when: [
          ...server1cLook!,
          { cmd: 'get_coverage', args: { id: documents.id }, outcomes: [{ result: coverage(documents, { files: 18_342, fingerprinted: 4210 }) }] },
          {
            cmd: 'get_coverage',
            args: { id: photos.id },
            outcomes: [
              {
                result: coverage(photos, {
                  files: 9870,
                  fingerprinted: 9870,
                  reread_since: null,
                  verification: { started_at: '2026-03-08T20:15:00+00:00', files: 9870, read: 4512 },
                }),
              },
            ],
          },
          {
            cmd: 'get_coverage',
            args: { id: server1c.id },
            outcomes: [{ result: coverage(server1c, { files: 4210, fingerprinted: 4210, reread_since: '2026-02-14T05:00:40.5+00:00' }) }],
          },
          { cmd: 'get_coverage', args: { id: cloud.id }, outcomes: [{ result: coverage(cloud, { files: null, fingerprinted: 0 }) }] },
        ],
      },
    });
    await page.clock.runFor(500);
    await page.locator('.backup-changed-file').waitFor();
    await expect.poll(() => page.locator('.backup-coverage').count()).toBe(3);
    const card = (name: string) => page.locator('.backup-card').filter({ has: page.locator('h2', { hasText: name }) });
    await page.screenshot({ path: join(artifactsDir, `coverage-${colorScheme}.png`) });
    await card('Документы').screenshot({ path: join(artifactsDir, `coverage-incomplete-${colorScheme}.png`) });
    await card('Фотоархив').screenshot({ path: join(artifactsDir, `verification-interrupted-${colorScheme}.png`) });

    await cardButton(page, 'Документы', 'Проверить полностью').click();
    await fake.progress(progress(documents, 'hashing', { full: true, filesPlanned: 18_342, bytesPlanned: 46.3 * GB }));
    await page.clock.runFor(95_000);
    await fake.progress(
      progress(documents, 'hashing', { full: true, filesDone: 7412, filesPlanned: 18_342, bytesDone: 17.9 * GB, bytesPlanned: 46.3 * GB }),
    );
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.text).toMatch(/^Полная проверка: .*осталось около 3 мин$/);
    await page.mouse.move(5, 5);
    await card('Документы').screenshot({ path: join(artifactsDir, `verification-running-${colorScheme}.png`), animations: 'disabled' });
    expect(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)).toBe(false);
    expect(errors).toEqual([]);
  });

  // Reports that leave the machine: cards naming where they report, one whose report failed,
  // and the backup's dialog with its address refused, in the window's own size.
  it.each(['light', 'dark'] as const)('ping addresses, %s', async (colorScheme) => {
    const token = '5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03';
    const pinged = {
      ...documents,
      ping_url: `https://hc-ping.com/${token}`,
      ping_failure: 'Не удалось отправить отметку на hc-ping.com: сервер не ответил за 10 секунд',
    };
    const kuma = { ...server1c, ping_url: 'http://192.168.1.20:3001/api/push/Xy12AbC?status=up' };
    const { page, fake, errors } = await open({
      colorScheme,
      viewport: { width: 800, height: 760 },
      fake: { queues: { list_backups: [{ result: [pinged, photos, kuma, cloud] }] }, when: server1cLook },
    });
    await page.locator('.ping-failure').waitFor();
    await page.locator('.backup-changed-file').waitFor();
    await page.mouse.move(400, 750);
    await page.screenshot({ path: join(artifactsDir, `ping-failed-${colorScheme}.png`) });
    expect(await page.locator('.backup-list').innerHTML()).not.toContain(token);

    await page.setViewportSize({ width: 800, height: 600 });
    await fake.script('update_backup', { error: 'Адрес для отметок должен начинаться с http:// или https://' });
    await cardButton(page, 'Фотоархив', 'Изменить').click();
    await page.getByLabel('Не проверять файлы').fill('Thumbs.db\ndesktop.ini\n*.tmp');
    await page.getByLabel('Адрес для отметок').fill('hc-ping.com/5f1c2a9e');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.locator('form.modal .form-error').waitFor();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.screenshot({ path: join(artifactsDir, `ping-dialog-${colorScheme}.png`) });
    // Every field with the refusal under them fits the window, with nothing to scroll.
    const fit = await page.locator('form.modal').evaluate((form) => {
      const box = form.getBoundingClientRect();
      return { top: box.top >= 0, bottom: box.bottom <= window.innerHeight, scrolls: form.scrollHeight > form.clientHeight };
    });
    expect(fit).toEqual({ top: true, bottom: true, scrolls: false });
    expect(errors).toEqual([]);
  });

  // A test ping from the backup's dialog, delivered and not, in the window's own size: the
  // answer right under the field, a long one wrapped within the dialog.
  it.each(['light', 'dark'] as const)('a test ping, %s', async (colorScheme) => {
    const pinged = { ...documents, ping_url: 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03' };
    const { page, fake, errors } = await open({
      colorScheme,
      fake: { queues: { list_backups: [{ result: [pinged, photos, server1c, cloud] }] }, when: server1cLook },
    });
    const answered = [
      {
        shot: 'test-ping-delivered',
        outcome: { result: testPing(true, 'Проверочная отметка доставлена: hc-ping.com ответил 200 «OK»') },
        role: 'status',
      },
      {
        shot: 'test-ping-failed',
        outcome: {
          result: testPing(false, 'Отметка для backup-monitor.office.example-company.internal:8000 не доставлена: сервер не принимает соединения'),
        },
        role: 'alert',
      },
    ];
    await cardButton(page, 'Документы', 'Изменить').click();
    for (const { shot, outcome, role } of answered) {
      await fake.script('send_test_ping', outcome);
      await page.getByRole('button', { name: 'Отправить проверочную отметку' }).click();
      await page.locator(`form.modal p[role="${role}"]`).waitFor();
      await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
      await page.screenshot({ path: join(artifactsDir, `${shot}-${colorScheme}.png`) });
      // Under the address, as wide as its row, wrapped rather than sticking out.
      const place = await page.locator('form.modal').evaluate((form) => {
        const row = form.querySelector('.ping-row')!.getBoundingClientRect();
        const answer = form.querySelector('#backup-ping-url')!.closest('.field')!.nextElementSibling!.getBoundingClientRect();
        return { under: answer.top > row.bottom, left: answer.left === row.left, within: answer.right <= row.right, scrollsSideways: form.scrollWidth > form.clientWidth };
      });
      expect(place).toEqual({ under: true, left: true, within: true, scrollsSideways: false });
    }
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('settings and the question at the first backup, %s', async (colorScheme) => {
    const added = backup({ name: 'Документы', path: 'D:\\Backups\\Documents' });
    const { page, fake, errors } = await open({
      colorScheme,
      fake: {
        queues: { list_backups: [{ result: [] }], add_backup: [{ result: added }] },
        defaults: {
          get_settings: {
            result: {
              metrics_dir: '/srv/metrics',
              metrics_error: 'Не удалось записать talmira.prom в папку /srv/metrics: Permission denied',
              autostart_offered: false,
            },
          },
          'plugin:autostart|is_enabled': { result: false },
        },
      },
    });
    await page.locator('.empty-state').waitFor();
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    await page.locator('.field-error').waitFor();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.screenshot({ path: join(artifactsDir, `settings-${colorScheme}.png`) });
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Добавить первый бэкап' }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill(added.path);
    await page.getByLabel('Название').fill(added.name);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('alertdialog').waitFor();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.screenshot({ path: join(artifactsDir, `autostart-offer-${colorScheme}.png`) });
    expect(await fake.callsOf('plugin:autostart|enable')).toEqual([]);
    expect(errors).toEqual([]);
  });

  // Three notification addresses, one whose last message failed and one just tested, in the
  // window's own size (the dialog scrolls to them) and tall enough to show the whole dialog.
  it.each(['light', 'dark'] as const)('settings with notification addresses, %s', async (colorScheme) => {
    const mail = alertAddress({
      service: 'mail',
      host: 'smtp.example.org:587',
      level: 'problems',
      weekly: true,
      last_failure: 'Не удалось отправить письмо через smtp.example.org:587: сервер отверг пароль (535)',
    });
    const ntfy = alertAddress({ service: 'ntfy', host: 'ntfy.sh', level: 'warnings' });
    const telegram = alertAddress({ service: 'telegram', host: 'api.telegram.org', level: 'all' });
    const { page, errors } = await open({
      colorScheme,
      fake: {
        queues: { list_backups: [{ result: [documents, photos, server1c, cloud] }] },
        when: server1cLook,
        defaults: {
          get_settings: { result: { metrics_dir: '/var/lib/prometheus/node-exporter', metrics_error: null, autostart_offered: true, alerts: [mail, ntfy, telegram] } },
          'plugin:autostart|is_enabled': { result: true },
          send_test_alert: { result: testPing(true, 'Проверочное сообщение доставлено: ntfy.sh ответил 200') },
        },
      },
    });
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    await page.locator('.alert-row').first().waitFor();
    await page.locator('.alert-row').nth(1).getByRole('button', { name: 'Отправить проверочное' }).click();
    await page.locator('.alert-row p[role="status"]').waitFor();
    await page.locator('.modal-backdrop').hover({ position: { x: 5, y: 5 } });
    await page.locator('.alert-row').nth(2).scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(artifactsDir, `settings-alerts-${colorScheme}.png`) });
    // Nothing sideways; the dialog scrolls, within the window.
    const fit = await page.locator('form.modal').evaluate((form) => {
      const box = form.getBoundingClientRect();
      return { top: box.top >= 0, bottom: box.bottom <= window.innerHeight, sideways: form.scrollWidth > form.clientWidth };
    });
    expect(fit).toEqual({ top: true, bottom: true, sideways: false });

    await page.setViewportSize({ width: 800, height: 1080 });
    await page.screenshot({ path: join(artifactsDir, `settings-alerts-whole-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  it('empty state', async () => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [] }] } } });
    await page.locator('.empty-state').waitFor();
    await page.screenshot({ path: join(artifactsDir, 'empty-light.png') });
  });
});
