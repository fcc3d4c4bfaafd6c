// The page in the narrowest window it supports, 360 px: nothing scrolls sideways, the header
// wraps with every control in sight, and the add dialog with its error fits.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { alertAddress, artifactsDir, backup, cardButton, checkFiles, copyIn, readRowFiles, run, testPing, useBrowser } from './harness';

const { open } = useBrowser();

beforeAll(async () => {
  await mkdir(artifactsDir, { recursive: true });
});

const NARROW = { width: 360, height: 740 };

const photos = backup({
  name: 'Фотоархив семьи Ивановых, полные копии с телефонов и камер',
  path: '\\\\nas\\photo\\Архив семейных фотографий 2009–2026\\Полные копии с телефонов и камер',
  last_check_at: '2026-03-10T05:00:12+00:00',
  last_status: 'error',
  last_message: 'Изменились 3 файла, которые не должны были меняться, и пропало 12 файлов.',
});
const docs = backup({ name: 'Документы', path: 'D:\\Backups\\Documents', last_status: 'ok', last_check_at: '2026-03-10T06:12:41+00:00', last_message: 'Всё на месте: 18 342 файла.' });
const failedRun = run({ id: 58, backup_id: photos.id, status: 'error', started_at: photos.last_check_at!, message: photos.last_message!, files_changed_unexpectedly: 3, files_missing: 12 });
const deepFile =
  'Фото/2019/Поездка на Байкал, август/Необработанные снимки с камеры Анны (RAW, без сжатия)/IMG_20190814_213355_HDR_ORIGINAL.CR2';
// Good copies of both changed files, so that every button a changed file may have is there.
const mirror = backup({ name: 'Фотоархив на внешнем диске WD Elements', path: 'F:\\Фото' });

/** Everything that sticks out of the window, or of its card, sideways, by its text; empty when nothing does. */
function outOfWindow(page: Page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [...document.querySelectorAll<HTMLElement>('button, h1, h2, h3, p, input, select, textarea, .status-pill')]
      .filter((el) => el.getClientRects().length > 0 && !el.closest('.visually-hidden'))
      .filter((el) => {
        const box = el.getBoundingClientRect();
        const card = el.closest('.backup-card')?.getBoundingClientRect();
        return box.left < (card?.left ?? 0) - 0.5 || box.right > (card?.right ?? width) + 0.5;
      })
      .map((el) => el.textContent || el.tagName);
    return { scrolls: document.documentElement.scrollWidth > width, out };
  });
}

describe('the narrowest window', () => {
  it.each(['light', 'dark'] as const)('the list with a history open, %s', async (colorScheme) => {
    const { page, errors } = await open({
      colorScheme,
      viewport: NARROW,
      fake: {
        defaults: { list_backups: { result: [photos, docs] } },
        when: [
          { cmd: 'get_history', args: { id: photos.id, limit: 1 }, outcomes: [{ result: [failedRun] }] },
          { cmd: 'get_history', args: { id: photos.id, limit: 20 }, outcomes: [{ result: [failedRun] }] },
          { cmd: 'get_check_files', args: { id: 58 }, outcomes: [{ result: checkFiles(58, {
                  changed: [deepFile, 'base/1Cv8.1CD'],
                  repairs: [copyIn(mirror, deepFile), copyIn(photos, 'Старое/base/1Cv8.1CD')],
                  missing: ['Выгрузки/01.dt'],
                }), }] },
        ],
      },
    });
    await page.locator('.backup-changed-file').waitFor();
    // Every control of the header is in the window, the title above or beside them.
    const header = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('header h1, header button')].map((el) => {
        const box = el.getBoundingClientRect();
        return [el.textContent, box.left >= 0 && box.right <= document.documentElement.clientWidth];
      }),
    );
    expect(header).toEqual([
      ['Тальмира', true],
      ['Проверить обновления', true],
      ['Настройки', true],
      ['Добавить бэкап', true],
    ]);
    // A long name wraps between words.
    const title = await page.locator('.backup-card h2').first().evaluate((h) => ({
      lines: h.getBoundingClientRect().height / parseFloat(getComputedStyle(h).fontSize),
      wrap: getComputedStyle(h).overflowWrap,
    }));
    expect(title.lines).toBeGreaterThan(2);
    expect(title.wrap).toBe('break-word');
    await page.screenshot({ path: join(artifactsDir, `narrow-list-${colorScheme}.png`) });

    await cardButton(page, photos.name, 'История проверок').click();
    await page.getByRole('button', { name: 'Файлы', exact: true }).click();
    await expect.poll(async () => (await readRowFiles(page, photos.name))[0].panel?.groups.length).toBe(2);
    expect(await outOfWindow(page)).toEqual({ scrolls: false, out: [] });
    await page.setViewportSize({ width: NARROW.width, height: 1500 });
    await page.screenshot({ path: join(artifactsDir, `narrow-history-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('the add dialog with its error, %s', async (colorScheme) => {
    const { page, errors } = await open({ colorScheme, viewport: NARROW, fake: { defaults: { list_backups: { result: [docs] } } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('alert').first().waitFor();
    expect(await outOfWindow(page)).toEqual({ scrolls: false, out: [] });
    await page.locator('.modal-backdrop').hover({ position: { x: 3, y: 3 } });
    await page.screenshot({ path: join(artifactsDir, `narrow-dialog-error-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('the change dialog with a test ping\u2019s answer, %s', async (colorScheme) => {
    const message = 'Отметка для backup-monitor.office.example-company.internal:8000 не доставлена: сервер не принимает соединения';
    const { page, errors } = await open({
      colorScheme,
      viewport: NARROW,
      fake: {
        defaults: { list_backups: { result: [{ ...docs, ping_url: 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03' }] } },
        queues: { send_test_ping: [{ result: testPing(false, message) }] },
      },
    });
    await cardButton(page, 'Документы', 'Изменить').click();
    await page.getByRole('button', { name: 'Отправить проверочную отметку' }).click();
    await page.getByRole('alert').waitFor();
    expect(await outOfWindow(page)).toEqual({ scrolls: false, out: [] });
    await page.locator('.modal-backdrop').hover({ position: { x: 3, y: 3 } });
    await page.screenshot({ path: join(artifactsDir, `narrow-test-ping-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('the settings with notification addresses, a failure, a test\u2019s answer and a refusal, %s', async (colorScheme) => {
    const alerts = [
      alertAddress({
        service: 'mail',
        host: 'mail.backup-monitor.office.example-company.internal:587',
        level: 'problems',
        weekly: true,
        last_failure: 'Не удалось отправить письмо через mail.backup-monitor.office.example-company.internal:587: сервер отверг пароль (535)',
      }),
      alertAddress({ service: 'ntfy', host: 'ntfy.sh', level: 'warnings' }),
      alertAddress({ service: 'telegram', host: 'api.telegram.org', level: 'all' }),
    ];
    const { page, errors } = await open({
      colorScheme,
      viewport: NARROW,
      fake: {
        defaults: {
          list_backups: { result: [docs] },
          get_settings: { result: { metrics_dir: '/var/lib/prometheus/node-exporter', metrics_error: null, autostart_offered: true, alerts } },
          'plugin:autostart|is_enabled': { result: false },
          send_test_alert: { result: testPing(false, 'Сообщение для ntfy.sh не доставлено: сервер не принимает соединения') },
          add_alert: { error: 'Адрес для уведомлений: у mailto:// нет получателя — добавьте ?to=АДРЕС', reason: 'input_refused' },
        },
      },
    });
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    await page.locator('.alert-row').first().waitFor();
    await page.locator('.alert-row').nth(1).getByRole('button', { name: 'Отправить проверочное' }).click();
    await page.locator('.alert-row [role="alert"]').waitFor();
    await page.getByLabel('Новый адрес для уведомлений').fill('mailto://anna:s3cret@smtp.example.org');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.locator('.alert-add [role="alert"]').waitFor();
    expect(await outOfWindow(page)).toEqual({ scrolls: false, out: [] });
    // Every control of a row within the row.
    const outOfRow = await page.evaluate(() =>
      [...document.querySelectorAll('.alert-row')].flatMap((row) => {
        const box = row.getBoundingClientRect();
        return [...row.querySelectorAll('button, select, input, p')]
          .filter((el) => {
            const inner = el.getBoundingClientRect();
            return inner.left < box.left - 0.5 || inner.right > box.right + 0.5;
          })
          .map((el) => el.textContent || el.tagName);
      }),
    );
    expect(outOfRow).toEqual([]);
    await page.locator('.modal-backdrop').hover({ position: { x: 3, y: 3 } });
    await page.locator('.alert-row').first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(artifactsDir, `narrow-settings-alerts-${colorScheme}.png`) });
    await page.setViewportSize({ width: NARROW.width, height: 1500 });
    await page.screenshot({ path: join(artifactsDir, `narrow-settings-alerts-whole-${colorScheme}.png`) });
    expect(errors).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('the add dialog with its error in the window\u2019s own size, %s', async (colorScheme) => {
    const { page } = await open({ colorScheme, fake: { defaults: { list_backups: { result: [docs] } } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    // The name the path gave, taken away again: the one field left to fill says so.
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Backups\\Почта');
    await page.getByLabel('Название').fill('');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('alert').waitFor();
    await page.locator('.modal-backdrop').hover({ position: { x: 3, y: 3 } });
    await page.screenshot({ path: join(artifactsDir, `dialog-error-${colorScheme}.png`) });
  });
});
