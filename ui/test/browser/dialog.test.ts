import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { backup, readPathField, readPathNote, readScreen, useBrowser, type Fake, type OpenOptions } from './harness';

const { open } = useBrowser();

const existing = backup({ name: 'Архив' });
const PICK = { directory: true, multiple: false, title: 'Выберите папку с бэкапом' };

async function openDialog(extra: OpenOptions = {}): Promise<{ page: Page; fake: Fake }> {
  const opened = await open({
    ...extra,
    fake: { ...extra.fake, queues: { list_backups: [{ result: [existing] }], ...extra.fake?.queues } },
  });
  await opened.page.getByRole('button', { name: 'Добавить бэкап' }).click();
  await opened.page.locator('form.modal').waitFor();
  return opened;
}

/** The dialog's fields and messages as a person reads them. */
function readDialog(page: Page) {
  return page.locator('form.modal').evaluate((form) => {
    const input = (name: string) => form.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
    const submit = form.querySelector<HTMLButtonElement>('.modal-actions > button[type="submit"]')!;
    return {
      path: input('path').value,
      name: input('name').value,
      schedule: form.querySelector<HTMLSelectElement>('select')!.value,
      error: form.querySelector('p.form-error')?.textContent ?? null,
      // Each field's error under it, and the form's own, in their order.
      errors: [...form.querySelectorAll('p.form-error')].map((p) => p.textContent ?? ''),
      submit: [submit.textContent, submit.disabled],
    };
  });
}

describe('add-backup dialog', () => {
  const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.7.2 Chrome/118.0.5993.220 Safari/537.36';
  it.each([
    { system: 'Linux', userAgent: undefined, placeholder: 'например, /media/usb/Backups/Documents' },
    // A backslash a separator, as the path is typed there.
    { system: 'Windows', userAgent: WINDOWS, placeholder: 'например, D:\\Backups\\Documents' },
  ])('lays out its fields with their captions, placeholders and choices ($system)', async ({ userAgent, placeholder }) => {
    const { page } = await openDialog({ userAgent });
    const layout = await page.locator('.modal-backdrop > form.modal').evaluate((form) => ({
      heading: form.querySelector(':scope > h2')?.textContent,
      fields: [...form.querySelectorAll(':scope > label.field')].map((field) => ({
        caption: field.firstElementChild?.textContent,
        controls: [...field.querySelectorAll('input, select, button')].map((c) =>
          c instanceof HTMLInputElement
            ? ['input', c.placeholder]
            : c instanceof HTMLSelectElement
              ? ['select', [...c.options].map((o) => `${o.value}=${o.text}`).join(',')]
              : [c.className, c.textContent],
        ),
      })),
      actions: [...form.querySelectorAll(':scope > .modal-actions > button')].map((b) => [b.className, b.textContent]),
      pathInRow: form.querySelector('.field-row > input[name="path"] + button') !== null,
    }));
    expect(layout).toEqual({
      heading: 'Добавить бэкап',
      fields: [
        {
          caption: 'Путь к папке с бэкапом',
          controls: [
            ['input', placeholder],
            ['btn btn-ghost', 'Обзор…'],
          ],
        },
        { caption: 'Название', controls: [['input', 'Например, «Документы»']] },
        {
          caption: 'Как часто проверять',
          controls: [['select', 'daily=Каждый день,weekly=Каждую неделю,monthly=Раз в месяц']],
        },
      ],
      actions: [
        ['btn btn-ghost', 'Отмена'],
        ['btn btn-primary', 'Добавить'],
      ],
      pathInRow: true,
    });
    expect(await readDialog(page)).toEqual({ path: '', name: '', schedule: 'daily', error: null, errors: [], submit: ['Добавить', false] });
  });

  // Each missing field says so under itself; a name typed keeps the path's from taking its place.
  it.each([
    { label: 'nothing typed', path: '', name: '', errors: ['Укажите путь к папке с бэкапом', 'Укажите название'] },
    { label: 'a name of spaces', path: 'D:\\Backups', name: '   ', errors: ['Укажите название'] },
    { label: 'a path of spaces', path: ' \t ', name: 'Архив', errors: ['Укажите путь к папке с бэкапом'] },
  ])('refuses $label and keeps what was typed', async ({ path, name, errors }) => {
    const { page, fake } = await openDialog();
    await page.getByLabel('Путь к папке с бэкапом').fill(path);
    await page.getByLabel('Название').fill(name);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path, name, errors });
    expect(await fake.callsOf('add_backup')).toEqual([]);
  });

  it('sends trimmed texts with the chosen schedule on Enter, appends the answer and closes', async () => {
    const added = backup({ name: 'Фото', path: '/mnt/nas/Фото', schedule: 'weekly' });
    const { page, fake } = await openDialog({ fake: { queues: { add_backup: [{ result: added }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill('  /mnt/nas/Фото \t');
    await page.getByLabel('Как часто проверять').selectOption('weekly');
    await page.getByLabel('Название').fill('  Фото ');
    await page.getByLabel('Название').press('Enter');
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Архив', 'Фото'] });
    expect(await fake.callsOf('add_backup')).toEqual([{ new: { name: 'Фото', path: '/mnt/nas/Фото', schedule: 'weekly' } }]);
    expect(await fake.callsOf('list_backups')).toHaveLength(1);
  });

  it('shows a failure, stays open for a second try, and opens blank next time', async () => {
    const { page, fake } = await openDialog({
      fake: { queues: { add_backup: [{ error: 'database or disk is full' }] } },
    });
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Архив');
    await page.getByLabel('Название').fill('Архив 2');
    await page.getByLabel('Как часто проверять').selectOption('monthly');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readDialog(page)).toEqual({
      path: 'D:\\Архив',
      name: 'Архив 2',
      schedule: 'monthly',
      error: 'database or disk is full',
      errors: ['database or disk is full'],
      submit: ['Добавить', false],
    });

    await page.getByRole('button', { name: 'Отмена' }).click();
    expect((await readScreen(page)).dialog).toBe(false);
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    expect(await readDialog(page)).toEqual({ path: '', name: '', schedule: 'daily', error: null, errors: [], submit: ['Добавить', false] });
    expect(await fake.callsOf('add_backup')).toHaveLength(1);
  });

  it('allows one submit at a time, closes during it, and still appends a late success', async () => {
    const added = backup({ name: 'Почта' });
    const { page, fake } = await openDialog();
    await page.getByLabel('Путь к папке с бэкапом').fill(added.path);
    await page.getByLabel('Название').fill('Почта');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readDialog(page)).toMatchObject({ submit: ['Добавляю…', true] });
    await page.getByLabel('Название').press('Enter');
    expect(await fake.callsOf('add_backup')).toHaveLength(1);

    // Closing by a click on the backdrop outside the dialog.
    await page.mouse.click(20, 580);
    expect((await readScreen(page)).dialog).toBe(false);
    // The user opens the dialog again before the first answer arrives; that answer must not close it.
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await fake.settle('add_backup', { result: added });
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Почта'], dialog: true });
    expect(await readDialog(page)).toMatchObject({ name: '', error: null, submit: ['Добавить', false] });
  });

  it('closes on the backdrop, on Escape and on Отмена, but not on clicks inside', async () => {
    const { page, fake } = await openDialog();
    await page.locator('form.modal h2').click();
    await page.getByText('Как часто проверять').click();
    expect((await readScreen(page)).dialog).toBe(true);
    await page.mouse.click(780, 20);
    expect((await readScreen(page)).dialog).toBe(false);

    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.keyboard.press('Escape');
    expect((await readScreen(page)).dialog).toBe(false);

    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Название').fill('Не сохранять');
    await page.getByRole('button', { name: 'Отмена' }).click();
    expect((await readScreen(page)).dialog).toBe(false);
    expect(await fake.callsOf('add_backup')).toEqual([]);
  });
});

describe('the path', () => {
  const RELATIVE = 'Укажите полный путь к папке — относительный путь не подходит';
  const HOME = 'Укажите полный путь к папке — «~» здесь не раскрывается';
  const FILE = 'Это путь к файлу, а нужна папка';
  const NOT_FOUND = 'Папка сейчас не найдена — если это диск, который подключается иногда, всё в порядке: проверка дождётся его';

  it.each([
    { label: 'a «~» left to a shell', path: '~/Backups', refusal: HOME, reason: 'path_refused' },
    { label: 'a relative path', path: 'relative/path', refusal: RELATIVE, reason: 'path_refused' },
    { label: 'the path of a file', path: 'D:\\Backups\\notes.txt', refusal: FILE, reason: 'path_refused' },
    { label: 'another backup\u2019s folder', path: 'D:\\Backups\\Архив', refusal: 'Эта папка уже отслеживается как «Архив»', reason: 'path_taken' },
  ])('shows the refusal of $label under the path field, and takes the path once mended', async ({ path, refusal, reason }) => {
    const { page, fake } = await openDialog({ fake: { queues: { add_backup: [{ error: refusal, reason }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill(path);
    await page.getByLabel('Название').fill('Архив 2');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readPathField(page)).toEqual({
      under: refusal,
      invalid: 'true',
      description: refusal,
      focused: true,
      formError: null,
    });
    expect(await readDialog(page)).toMatchObject({ path, name: 'Архив 2', submit: ['Добавить', false] });

    const added = backup({ name: 'Архив 2', path: 'D:\\Backups' });
    await fake.script('add_backup', { result: added });
    await page.getByLabel('Путь к папке с бэкапом').fill(added.path);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Архив', 'Архив 2'] });
    expect(await readPathNote(page, 'Архив 2')).toBeNull();
  });

  it('keeps other refusals for the form, the path field unmarked', async () => {
    const { page } = await openDialog({ fake: { queues: { add_backup: [{ error: 'Ошибка базы данных: database or disk is full', reason: 'store_failed' }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Архив');
    await page.getByLabel('Название').fill('Архив 2');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(async () => (await readPathField(page)).formError).toBe('Ошибка базы данных: database or disk is full');
    expect(await readPathField(page)).toMatchObject({ under: null, invalid: null, description: null });
  });

  it('adds a folder not there now, and the card says so until a check has looked', async () => {
    const added = backup({ name: 'Диск', path: 'F:\\Бэкапы', path_note: NOT_FOUND });
    const { page, fake } = await openDialog({ fake: { queues: { add_backup: [{ result: added }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill(added.path);
    await page.getByLabel('Название').fill('Диск');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Архив', 'Диск'] });
    expect(await readPathNote(page, 'Диск')).toBe(NOT_FOUND);
    await expect.poll(() => page.locator('[aria-live]').allTextContents()).toContainEqual(expect.stringContaining(`«Диск»: ${NOT_FOUND}`));

    // The list the app reads again does not carry the note; the card keeps it all the same.
    const { path_note: _said, ...listed } = added;
    await fake.script('list_backups', { result: [existing, listed] });
    await fake.fire('backups-changed', null);
    await expect.poll(() => fake.callsOf('list_backups')).toHaveLength(2);
    expect(await readPathNote(page, 'Диск')).toBe(NOT_FOUND);

    await fake.script('list_backups', { result: [existing, { ...listed, last_status: 'error', last_check_at: '2026-03-10T05:00:12+00:00' }] });
    await fake.fire('backup-checked', added.id);
    await expect.poll(() => readPathNote(page, 'Диск')).toBeNull();
  });
});

// The fields the native side may refuse besides the path, each refusal said under its own field.
describe('a refusal of the patterns or the address', () => {
  it.each([
    { label: 'a pattern', reason: 'input_refused', refusal: 'Шаблон в строке 2 («[») не разобран: не закрыта «[»', field: 'exclude' },
    { label: 'the address', reason: 'ping_refused', refusal: 'Адрес для отметок должен начинаться с http:// или https://', field: 'ping_url' },
  ])('says the refusal of $label under that field, tied to it, and focuses it', async ({ reason, refusal, field }) => {
    const { page } = await openDialog({ fake: { queues: { add_backup: [{ error: refusal, reason }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Архив 2');
    await page.getByLabel('Не проверять файлы').fill('*.tmp\n[');
    await page.getByLabel('Адрес для отметок').fill('hc-ping.com/abc');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    const tied = await page.waitForFunction(
      (name) => {
        const input = document.querySelector(`form.modal [name="${name}"]`)!;
        const ids = (input.getAttribute('aria-describedby') ?? '').split(' ');
        const error = ids.map((id) => document.getElementById(id)).find((el) => el?.matches('p.form-error'));
        return error ? { invalid: input.getAttribute('aria-invalid'), error: error.textContent, focused: document.activeElement === input } : null;
      },
      field,
    );
    expect(await tied.jsonValue()).toEqual({ invalid: 'true', error: refusal, focused: true });
    // Nothing else is blamed.
    expect(await page.locator('form.modal [aria-invalid="true"]').count()).toBe(1);
    expect(await page.locator('form.modal p.form-error').allTextContents()).toEqual([refusal]);
  });
});

describe('the name from the path', () => {
  it('comes from a path typed or pasted while the name is empty, until a name is written', async () => {
    const { page } = await openDialog();
    const path = page.getByLabel('Путь к папке с бэкапом');
    const name = page.getByLabel('Название');
    await path.click();
    await page.keyboard.type('D:\\Backups\\Почта');
    expect(await readDialog(page)).toMatchObject({ path: 'D:\\Backups\\Почта', name: 'Почта' });
    // Pasted over, as a path copied from a file manager.
    await path.selectText();
    await page.keyboard.insertText('/media/anna/Резерв/');
    expect(await readDialog(page)).toMatchObject({ path: '/media/anna/Резерв/', name: 'Резерв' });
    await path.fill('');
    expect(await readDialog(page)).toMatchObject({ name: '' });

    // A name written stays what it is.
    await path.fill('D:\\Backups\\Фото');
    await name.fill('Семейные фото');
    await path.fill('E:\\Архив\\Фото 2');
    expect(await readDialog(page)).toMatchObject({ path: 'E:\\Архив\\Фото 2', name: 'Семейные фото' });
    // Cleared, it is the folder's again.
    await name.fill('');
    await path.fill('E:\\Архив\\Фото 3');
    expect(await readDialog(page)).toMatchObject({ name: 'Фото 3' });
  });

  it('follows a folder picked after a path was typed, and then stays what the pick gave', async () => {
    const { page } = await openDialog({ fake: { queues: { 'plugin:dialog|open': [{ result: 'E:\\Выбрано\\Почта' }] } } });
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Набрано\\Фото');
    expect(await readDialog(page)).toMatchObject({ name: 'Фото' });
    await page.getByRole('button', { name: 'Обзор…' }).click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path: 'E:\\Выбрано\\Почта', name: 'Почта' });
    await page.getByLabel('Путь к папке с бэкапом').fill('E:\\Выбрано\\Почта 2');
    expect(await readDialog(page)).toMatchObject({ name: 'Почта' });
  });

  it('is not touched in a backup\u2019s change dialog, whose name is written already', async () => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [existing] }] } } });
    await page.locator('.backup-card').waitFor();
    await page.getByRole('button', { name: `Изменить ${existing.name}`, exact: true }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill('F:\\Перенесено\\Архив-новый');
    expect(await readDialog(page)).toMatchObject({ path: 'F:\\Перенесено\\Архив-новый', name: 'Архив' });
  });
});

describe('the period', () => {
  it('says under it how old the newest file may get, as its description', async () => {
    const { page } = await openDialog();
    const hint = () =>
      page.locator('form.modal select[name="schedule"]').evaluate((select) => document.getElementById(select.getAttribute('aria-describedby')!)?.textContent);
    expect(await hint()).toBe('Бэкап считается устаревшим, если самый свежий файл старше двух дней');
    await page.getByLabel('Как часто проверять').selectOption('weekly');
    expect(await hint()).toBe('Бэкап считается устаревшим, если самый свежий файл старше двух недель');
    await page.getByLabel('Как часто проверять').selectOption('monthly');
    expect(await hint()).toBe('Бэкап считается устаревшим, если самый свежий файл старше 60 дней');
  });
});

describe('browse', () => {
  it.each([
    { label: 'a Windows folder', chosen: 'D:\\Backups\\Documents', name: 'Documents' },
    { label: 'a folder ending in a separator', chosen: 'D:\\Backups\\Фото\\', name: 'Фото' },
    { label: 'a drive root', chosen: 'D:\\', name: 'D:' },
    { label: 'a POSIX folder', chosen: '/media/anna/Резерв/', name: 'Резерв' },
  ])('takes the name from $label', async ({ chosen, name }) => {
    const { page, fake } = await openDialog({ fake: { queues: { 'plugin:dialog|open': [{ result: chosen }] } } });
    await page.getByRole('button', { name: 'Обзор…' }).click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path: chosen, name });
    expect(await fake.callsOf('plugin:dialog|open')).toEqual([PICK]);
    // Browse does not submit.
    expect(await fake.callsOf('add_backup')).toEqual([]);
  });

  it('keeps a name already there, even one of spaces, and changes nothing on cancel', async () => {
    const { page, fake } = await openDialog({
      fake: {
        queues: {
          'plugin:dialog|open': [{ result: 'E:\\Первая' }, { result: 'E:\\Вторая' }, { result: null }],
        },
      },
    });
    const browse = page.getByRole('button', { name: 'Обзор…' });
    await browse.click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path: 'E:\\Первая', name: 'Первая' });
    await browse.click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path: 'E:\\Вторая', name: 'Первая' });
    await browse.click();
    await expect.poll(() => fake.callsOf('plugin:dialog|open')).toHaveLength(3);
    expect(await readDialog(page)).toMatchObject({ path: 'E:\\Вторая', name: 'Первая' });

    await page.getByLabel('Название').fill('  ');
    await fake.script('plugin:dialog|open', { result: 'E:\\Третья' });
    await browse.click();
    await expect.poll(() => readDialog(page)).toMatchObject({ path: 'E:\\Третья', name: '  ' });
  });
});
