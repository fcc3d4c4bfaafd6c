// The page with the keyboard alone, and what screen readers are told: the focus stays in a
// modal dialog and comes back to what opened it, lands on a backup just added and on the
// button of a check that ended; form errors are tied to their fields; checks and verdicts
// are announced once.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { alertAddress, backup, cardButton, coverage, progress, testPing, useBrowser } from './harness';

const { open } = useBrowser();

const docs = backup({ name: 'Документы', path: 'D:\\Backups\\Documents' });
const photos = backup({ name: 'Фото', path: '/mnt/nas/Фото' });

/** The focused element as a person hears it: its role and its name. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const label =
      el.getAttribute('aria-label') ??
      (el instanceof HTMLButtonElement ? el.textContent : null) ??
      (el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : null) ??
      el.closest('label')?.querySelector('span')?.textContent ??
      (el instanceof HTMLInputElement ? el.name : null) ??
      (el.hasAttribute('aria-labelledby') ? document.getElementById(el.getAttribute('aria-labelledby')!)?.textContent : null) ??
      el.textContent;
    const inDialog = el.closest('dialog[open]') !== null ? 'dialog ' : '';
    const card = el.closest('.backup-card');
    const ofCard = card && el !== card ? ` of ${card.querySelector('h2')?.textContent}` : '';
    const name = el.matches('.backup-card') ? `card ${el.querySelector('h2')?.textContent}` : `${el.tagName.toLowerCase()} ${label}`;
    return `${inDialog}${name}${ofCard}`;
  });
}

async function tabs(page: Page, count: number, key = 'Tab'): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

const DIALOG_ORDER = [
  'dialog input Путь к папке с бэкапом',
  'dialog button Обзор…',
  'dialog input Название',
  'dialog select Как часто проверять',
  'dialog textarea Не проверять файлы',
  'dialog button Добавить типичный мусор',
  'dialog input Файлы в этом бэкапе только добавляются',
  'dialog input Адрес для отметок',
  'dialog button Отмена',
  'dialog button Добавить',
];

describe('a modal dialog', () => {
  it('keeps Tab and Shift+Tab among its own controls, and gives the focus back at Escape', async () => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('dialog[open] form.modal').waitFor();
    expect(await focused(page)).toBe(DIALOG_ORDER[0]);
    // Twice round, so the step from the last control back to the first is taken too.
    expect(await tabs(page, 2 * DIALOG_ORDER.length)).toEqual([...DIALOG_ORDER.slice(1), ...DIALOG_ORDER, DIALOG_ORDER[0]]);
    expect(await tabs(page, DIALOG_ORDER.length, 'Shift+Tab')).toEqual([...DIALOG_ORDER].reverse());

    // Shown modal: the page behind is out of reach of the mouse and of assistive technology too.
    expect(await page.locator('dialog').evaluate((dialog) => dialog.matches(':modal'))).toBe(true);

    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button Добавить бэкап');
  });

  it.each([
    { opener: 'Изменить', close: 'Отмена', want: 'button Изменить of Документы' },
    { opener: 'Изменить', close: 'Escape', want: 'button Изменить of Документы' },
    { opener: 'Настройки', close: 'Отмена', want: 'button Настройки' },
    { opener: 'Настройки', close: 'Escape', want: 'button Настройки' },
  ])('opened by «$opener» and closed by $close gives the focus back to its opener', async ({ opener, close, want }) => {
    const { page } = await open({
      fake: {
        queues: { list_backups: [{ result: [docs] }] },
        defaults: {
          get_settings: { result: { metrics_dir: '', metrics_error: null, autostart_offered: true } },
          'plugin:autostart|is_enabled': { result: false },
        },
      },
    });
    const button = opener === 'Изменить' ? cardButton(page, 'Документы', opener) : page.getByRole('button', { name: opener, exact: true });
    await button.focus();
    await page.keyboard.press('Enter');
    await page.locator('dialog[open]').waitFor();
    await expect.poll(() => focused(page)).toMatch(/^dialog input/);
    if (close === 'Escape') await page.keyboard.press('Escape');
    else await page.getByRole('button', { name: close, exact: true }).click();
    await page.locator('dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(want);
  });

  it('hands the focus to the card of the backup it added, and the question after the first backup back to it', async () => {
    const added = backup({ name: 'Фото', path: '/mnt/nas/Фото' });
    const { page } = await open({
      fake: {
        queues: { list_backups: [{ result: [] }], add_backup: [{ result: added }] },
        defaults: {
          get_settings: { result: { metrics_dir: '', metrics_error: null, autostart_offered: false } },
          'plugin:autostart|is_enabled': { result: false },
          'plugin:autostart|enable': { result: null },
          update_settings: { result: { metrics_dir: '', metrics_error: null, autostart_offered: true } },
        },
      },
    });
    await page.getByRole('button', { name: 'Добавить первый бэкап' }).focus();
    await page.keyboard.press('Enter');
    await page.keyboard.type(added.path);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type(added.name);
    await page.keyboard.press('Enter');
    // The question comes up over the new card, and gives the focus back to it when answered.
    await page.getByRole('alertdialog').waitFor();
    expect(await focused(page)).toBe('dialog button Запускать');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('card Фото');
  });

  it('hands the focus to a card added beside others', async () => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [docs] }], add_backup: [{ result: photos }] } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill(photos.path);
    await page.getByLabel('Название').fill(photos.name);
    await page.keyboard.press('Enter');
    await page.locator('dialog').waitFor({ state: 'detached' });
    await expect.poll(() => focused(page)).toBe('card Фото');
    // The card is named by its heading for screen readers.
    expect(await page.getByRole('article', { name: 'Фото' }).count()).toBe(1);
  });
});

describe('the notification addresses', () => {
  it('are added, changed, tested and removed with the keyboard alone', async () => {
    const ntfy = alertAddress({ service: 'ntfy', host: 'ntfy.sh' });
    const mail = alertAddress({ service: 'mail', host: 'smtp.example.org:587', level: 'all', weekly: true });
    const { page, fake } = await open({
      fake: {
        queues: {
          list_backups: [{ result: [docs] }],
          add_alert: [{ result: mail }],
          update_alert: [{ result: { ...ntfy, level: 'all' } }, { result: { ...ntfy, level: 'all', weekly: true } }],
          send_test_alert: [{ result: testPing(true, 'Проверочное сообщение доставлено: smtp.example.org:587 принял письмо') }],
          remove_alert: [{ result: null }],
        },
        defaults: {
          get_settings: { result: { metrics_dir: '', metrics_error: null, autostart_offered: true, alerts: [ntfy] } },
          'plugin:autostart|is_enabled': { result: false },
        },
      },
    });
    await page.getByRole('button', { name: 'Настройки', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.alert-row').waitFor();
    // Start at sign-in matters to everyone: first, and where the focus starts.
    await expect.poll(() => focused(page)).toBe('dialog input Запускать Тальмиру при входе в систему');
    expect(await tabs(page, 13)).toEqual([
      'dialog input Проверять и от батареи',
      'dialog input Папка для метрик Prometheus',
      'dialog button Выбрать…',
      'dialog button Отправить проверочное',
      'dialog button Убрать',
      'dialog select О чём сообщать',
      'dialog input Сводка раз в неделю',
      'dialog input Новый адрес для уведомлений',
      'dialog select О чём сообщать',
      'dialog input Сводка раз в неделю',
      'dialog button Добавить',
      'dialog button Отмена',
      'dialog button Сохранить',
    ]);

    // The row's level and summary, each sent as it changes.
    expect((await tabs(page, 7, 'Shift+Tab')).at(-1)).toBe('dialog select О чём сообщать');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await expect.poll(() => fake.callsOf('update_alert')).toEqual([
      { id: ntfy.id, changes: { level: 'all' } },
      { id: ntfy.id, changes: { weekly: true } },
    ]);

    // A new one: typed, its level and summary chosen, added with Enter; the focus goes to its row.
    await page.keyboard.press('Tab');
    await page.keyboard.type('mailtos://anna:s3cret@smtp.example.org:587?to=anna@example.org');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(page)).toBe('dialog li Почта smtp.example.org:587');
    expect(await fake.callsOf('add_alert')).toEqual([{ url: 'mailtos://anna:s3cret@smtp.example.org:587?to=anna@example.org', level: 'all', weekly: true }]);
    expect(await page.locator('dialog').isVisible()).toBe(true);

    // Tested and removed from its row; the focus goes to the row before it.
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('dialog button Отправить проверочное');
    await page.keyboard.press('Enter');
    await page.locator('.alert-row p[role="status"]').waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(page)).toBe('dialog li ntfy ntfy.sh');
    expect(await fake.callsOf('remove_alert')).toEqual([{ id: mail.id }]);
    expect(await fake.callsOf('update_settings')).toEqual([]);
  });
});

describe('the add dialog\u2019s errors', () => {
  it.each([
    { path: '', name: '', invalid: ['path', 'name'], focus: 'dialog input Путь к папке с бэкапом' },
    { path: 'D:\\Фото', name: '  ', invalid: ['name'], focus: 'dialog input Название' },
    { path: '', name: 'Фото', invalid: ['path'], focus: 'dialog input Путь к папке с бэкапом' },
  ])('marks the missing fields $invalid, each tied to its own text', async ({ path, name, invalid, focus }) => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill(path);
    await page.getByLabel('Название').fill(name);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('alert').first().waitFor();
    const fields = await page.evaluate(() =>
      ['path', 'name', 'ping_url'].map((field) => {
        const input = document.querySelector(`dialog input[name="${field}"]`)!;
        const ids = (input.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean);
        return [field, input.getAttribute('aria-invalid'), ids.map((id) => document.getElementById(id)?.textContent)];
      }),
    );
    const missing: Record<string, string> = { path: 'Укажите путь к папке с бэкапом', name: 'Укажите название' };
    const described = (field: string) => (invalid.includes(field) ? ['true', [missing[field]]] : [null, []]);
    expect(fields).toEqual([
      ['path', ...described('path')],
      ['name', ...described('name')],
      ['ping_url', null, [expect.stringMatching(/^Необязательно/)]],
    ]);
    expect(await page.getByRole('alert').allTextContents()).toEqual(invalid.map((field) => missing[field]));
    expect(await focused(page)).toBe(focus);
  });
});

describe('a check', () => {
  it('gives the focus back to «Проверить сейчас» once it is over', async () => {
    const checked = { ...docs, last_status: 'ok' as const, last_check_at: '2026-03-10T07:00:00+00:00', last_message: 'Всё на месте' };
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }] } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').focus();
    await page.keyboard.press('Enter');
    await fake.waitPending('run_check_now');
    await fake.settle('run_check_now', { result: checked });
    await expect.poll(() => focused(page)).toBe('button Проверить сейчас of Документы');
  });

  // Read whole, the backup has no files without a fingerprint any more: the verification's
  // button leaves the line that said so for the row of buttons, a new element where the old
  // one had the focus.
  it.each([
    { label: 'moves', after: coverage(docs, { files: 1200, fingerprinted: 1200, reread_since: '2026-03-10T07:00:00+00:00' }), want: 'button Проверить полностью of Документы' },
    { label: 'goes', after: null, want: 'button Проверить сейчас of Документы' },
  ])('gives the focus back to a button of its card after a full verification, when its button $label', async ({ after, want }) => {
    const verified = { ...docs, last_status: 'ok' as const, last_check_at: '2026-03-10T07:00:00+00:00', last_message: 'Всё в порядке: полная проверка — прочитаны все 1 200 файлов' };
    const { page, fake } = await open({
      fake: {
        queues: { list_backups: [{ result: [docs, photos] }] },
        when: [{ cmd: 'get_coverage', args: { id: docs.id }, outcomes: [{ result: coverage(docs, { files: 1200, fingerprinted: 300 }) }, { hold: true }] }],
        defaults: { get_coverage: { result: null } },
      },
    });
    const button = page.locator('.backup-coverage-offer').getByRole('button', { name: 'Проверить полностью Документы', exact: true });
    await button.focus();
    await page.keyboard.press('Enter');
    await fake.settle('verify_backup', { result: verified });
    await expect.poll(() => focused(page)).toBe('button Проверить полностью of Документы');
    // The run over, the card asks what the checks vouch for now.
    await fake.settle('get_coverage', after === null ? { result: null } : { result: after }, 0);
    await expect.poll(() => page.locator('.backup-coverage-offer').count()).toBe(0);
    await expect.poll(() => focused(page)).toBe(want);
  });

  it('leaves the focus where the user took it meanwhile', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }] } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await fake.waitPending('run_check_now');
    await cardButton(page, 'Фото', 'История проверок').focus();
    await fake.settle('run_check_now', { result: { ...docs, last_status: 'ok', last_check_at: '2026-03-10T07:00:00+00:00' } });
    await expect.poll(async () => (await cardButton(page, 'Документы', 'Проверить сейчас').isEnabled())).toBe(true);
    expect(await focused(page)).toBe('button История проверок of Фото');
  });
});

describe('a removed backup', () => {
  it('hands the focus to the card that takes its place, and the last one to «Добавить первый бэкап»', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs, photos] }] }, defaults: { remove_backup: { result: null } } },
    });
    await cardButton(page, 'Документы', 'Убрать').focus();
    await page.keyboard.press('Enter');
    await fake.answerConfirm(true);
    await expect.poll(() => focused(page)).toBe('card Фото');
    await cardButton(page, 'Фото', 'Убрать').focus();
    await page.keyboard.press('Enter');
    await fake.answerConfirm(true);
    await expect.poll(() => focused(page)).toBe('button Добавить первый бэкап');
  });
});

describe('the live region', () => {
  const said = (page: Page) => page.locator('[role="log"][aria-live="polite"] > p').allTextContents();

  it('says a check started and ended once, however many events it sends, then its verdict', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs, photos] }, { result: [{ ...docs, last_status: 'error', last_check_at: '2026-03-10T07:00:00+00:00', last_message: 'Изменился 1 файл' }, photos] }] } },
    });
    await page.locator('.backup-card').first().waitFor();
    expect(await said(page)).toEqual([]);
    for (let done = 0; done <= 500; done += 100) {
      await fake.progress(progress(docs, done === 0 ? 'walking' : 'hashing', { filesDone: done, filesPlanned: 500 }));
    }
    await page.locator('.check-progress').waitFor();
    await fake.progress(progress(photos, 'walking', { full: true }));
    await fake.progress(progress(photos, 'ended', { full: true, stopped: true }));
    await fake.progress(progress(docs, 'ended'));
    await fake.fire('backup-checked', docs.id);
    await expect.poll(() => said(page)).toEqual([
      'Проверка «Документы» началась',
      'Полная проверка «Фото» началась',
      'Полная проверка «Фото» остановлена',
      'Проверка «Документы» закончилась',
      '«Документы»: Проблема — Изменился 1 файл',
    ]);
  });

  it('says a verdict the card\u2019s own check brings once, and a check that could not be recorded', async () => {
    const checked = { ...docs, last_status: 'ok' as const, last_check_at: '2026-03-10T07:00:00+00:00', last_message: 'Всё на месте' };
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }, { result: [checked, photos] }] } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await fake.settle('run_check_now', { result: checked });
    await fake.fire('backup-checked', docs.id);
    await fake.fire('check-failed', { backupId: photos.id, message: 'Не удалось записать итог проверки: database is locked' });
    await expect.poll(() => said(page)).toEqual([
      '«Документы»: Всё в порядке — Всё на месте',
      '«Фото»: Проблема — Не удалось записать итог проверки: database is locked',
    ]);
  });
});
