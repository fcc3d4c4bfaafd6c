import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Backup, BackupChanges } from '../../src/types';
import { backup, cardButton, readCard, readPathField, readPathNote, readScreen, useBrowser, type Fake, type OpenOptions } from './harness';

const { open } = useBrowser();

const HINT = 'По одному шаблону в строке: * и ? — внутри имени, ** — через папки, / в конце — папка целиком';
const LITTER = ['Thumbs.db', 'desktop.ini', '.DS_Store', '~$*', '*.tmp'];
const UNREACHABLE = 'Путь недоступен — диск отключён или папка перемещена/удалена';

const docs = backup({
  name: 'Документы',
  path: 'D:\\Backups\\Documents',
  schedule: 'weekly',
  last_status: 'ok',
  last_check_at: '2026-03-09T07:00:00+00:00',
  last_message: 'Всё на месте: 3 000 файлов',
  exclude: ['Thumbs.db', '*.tmp', '**/cache/'],
});
const photos = backup({ name: 'Фото', path: '/mnt/nas/Фото', schedule: 'monthly' });
// A record as the native side sent them before the patterns existed.
const { exclude: _none, ...legacyFields } = backup({ name: 'Старый', path: 'E:\\Старый', schedule: 'daily' });
const legacy = legacyFields as Backup;
// The card of a backup whose folder was not there at its last check.
const moved = backup({
  name: 'Сервер 1С',
  path: 'E:\\1C-backup',
  last_status: 'error',
  last_check_at: '2026-03-10T05:00:12+00:00',
  last_message: UNREACHABLE,
});

async function openList(list: Backup[], extra: OpenOptions = {}): Promise<{ page: Page; fake: Fake; errors: string[] }> {
  const opened = await open({
    ...extra,
    fake: { ...extra.fake, queues: { list_backups: [{ result: list }], ...extra.fake?.queues } },
  });
  await expect.poll(async () => (await readScreen(opened.page)).cards).toEqual(list.map((entry) => entry.name));
  return opened;
}

async function openEdit(page: Page, name: string) {
  await cardButton(page, name, 'Изменить').click();
  await page.locator('form.modal').waitFor();
}

/** The dialog's fields and messages as a person reads them. */
function readDialog(page: Page) {
  return page.locator('form.modal').evaluate((form) => {
    const value = (name: string) => form.querySelector<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>(`[name="${name}"]`)!.value;
    const submit = form.querySelector<HTMLButtonElement>('.modal-actions > button[type="submit"]')!;
    return {
      heading: form.querySelector(':scope > h2')?.textContent ?? null,
      path: value('path'),
      name: value('name'),
      schedule: value('schedule'),
      exclude: value('exclude'),
      error: form.querySelector('p.form-error')?.textContent ?? null,
      submit: [submit.textContent, submit.disabled] as [string | null, boolean],
    };
  });
}

/** The muted line of the card telling how many patterns its checks leave out, and its tooltip. */
function readPatternsLine(page: Page, name: string) {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    const line = card?.querySelector('.backup-card-titles > .backup-exclude');
    return line ? [line.textContent, line.getAttribute('title')] : null;
  }, name);
}

const coverageCalls = async (fake: Fake, of: { id: string }) =>
  (await fake.callsOf('get_coverage')).filter((args) => (args as { id: string }).id === of.id).length;

describe('the dialog of a backup', () => {
  it.each([
    {
      label: 'with patterns',
      record: docs,
      shown: {
        path: 'D:\\Backups\\Documents',
        name: 'Документы',
        schedule: 'weekly',
        exclude: 'Thumbs.db\n*.tmp\n**/cache/',
      },
    },
    { label: 'without patterns', record: photos, shown: { path: '/mnt/nas/Фото', name: 'Фото', schedule: 'monthly', exclude: '' } },
    { label: 'from before patterns existed', record: legacy, shown: { path: 'E:\\Старый', name: 'Старый', schedule: 'daily', exclude: '' } },
  ])('opens filled with the values of a backup $label', async ({ record, shown }) => {
    const { page, fake, errors } = await openList([docs, photos, legacy]);
    await openEdit(page, record.name);
    expect(await readDialog(page)).toEqual({ heading: 'Изменить бэкап', ...shown, error: null, submit: ['Сохранить', false] });
    expect(await fake.callsOf('update_backup')).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('lays out the patterns field under the others, the same in both modes', async () => {
    const { page } = await openList([docs]);
    const layout = () =>
      page.locator('form.modal').evaluate((form) => ({
        fields: [...form.querySelectorAll(':scope > .field')].map((field) => field.firstElementChild?.textContent),
        patterns: (() => {
          const field = form.querySelector(':scope > .field:has(textarea)')!;
          const textarea = field.querySelector('textarea')!;
          return {
            children: [...field.children].map((child) => [
              child.tagName.toLowerCase(),
              child.className,
              child instanceof HTMLTextAreaElement ? child.value : child.textContent,
            ]),
            labelledBy: document.querySelector(`label[for="${textarea.id}"]`)?.textContent,
            describedBy: document.getElementById(textarea.getAttribute('aria-describedby') ?? '')?.textContent,
          };
        })(),
        actions: [...form.querySelectorAll(':scope > .modal-actions > button')].map((b) => [b.className, b.textContent]),
      }));
    const patterns = {
      children: [
        ['label', '', 'Не проверять файлы'],
        ['textarea', '', ''],
        ['span', 'field-hint', HINT],
        ['button', 'link-button field-action', 'Добавить типичный мусор'],
      ],
      labelledBy: 'Не проверять файлы',
      describedBy: HINT,
    };
    const fields = [
      'Путь к папке с бэкапом',
      'Название',
      'Как часто проверять',
      'Не проверять файлы',
      'Файлы в этом бэкапе только добавляются',
      'Адрес для отметок',
    ];

    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    expect(await layout()).toEqual({
      fields,
      patterns,
      actions: [
        ['btn btn-ghost', 'Отмена'],
        ['btn btn-primary', 'Добавить'],
      ],
    });
    await page.keyboard.press('Escape');

    await openEdit(page, 'Документы');
    expect(await layout()).toEqual({
      fields,
      patterns: {
        ...patterns,
        children: patterns.children.map((child) => (child[0] === 'textarea' ? ['textarea', '', docs.exclude.join('\n')] : child)),
      },
      actions: [
        ['btn btn-ghost', 'Отмена'],
        ['btn btn-primary', 'Сохранить'],
      ],
    });
    // The whole field is called by its caption, as the other fields are.
    expect(await page.getByRole('textbox', { name: 'Не проверять файлы', exact: true }).inputValue()).toBe(docs.exclude.join('\n'));
  });
});

describe('saving a changed backup', () => {
  it.each<{ label: string; edit: (page: Page, fake: Fake) => Promise<void>; changes: BackupChanges; asksCoverage: boolean }>([
    {
      label: 'the name, sent with Enter',
      edit: async (page) => {
        await page.getByLabel('Название').fill('  Документы Анны ');
        await page.getByLabel('Название').press('Enter');
      },
      changes: { name: 'Документы Анны' },
      asksCoverage: false,
    },
    {
      label: 'the folder, picked with Обзор…, which keeps the name',
      edit: async (page, fake) => {
        await fake.script('plugin:dialog|open', { result: 'F:\\Перенесено\\Documents' });
        await page.getByRole('button', { name: 'Обзор…' }).click();
        await expect.poll(() => readDialog(page)).toMatchObject({ path: 'F:\\Перенесено\\Documents', name: 'Документы' });
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { path: 'F:\\Перенесено\\Documents' },
      asksCoverage: true,
    },
    {
      label: 'the period',
      edit: async (page) => {
        await page.getByLabel('Как часто проверять').selectOption('daily');
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { schedule: 'daily' },
      asksCoverage: false,
    },
    {
      label: 'the patterns, typed with Enter between lines, blank lines and spaces dropped',
      edit: async (page) => {
        const patterns = page.getByLabel('Не проверять файлы');
        await patterns.press('Control+End');
        await patterns.press('Enter');
        await patterns.press('Enter');
        await patterns.pressSequentially('  ~$* ');
        await patterns.press('Enter');
        // Enter in the patterns breaks a line rather than saving.
        expect(await readScreen(page)).toMatchObject({ dialog: true });
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { exclude: ['Thumbs.db', '*.tmp', '**/cache/', '~$*'] },
      asksCoverage: true,
    },
    {
      label: 'the patterns, all removed',
      edit: async (page) => {
        await page.getByLabel('Не проверять файлы').fill('\n   \n');
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { exclude: [] },
      asksCoverage: true,
    },
    {
      label: 'the switch for a backup whose files are only added',
      edit: async (page) => {
        await page.getByRole('checkbox', { name: 'Файлы в этом бэкапе только добавляются' }).check();
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { append_only: true },
      asksCoverage: false,
    },
    {
      label: 'name, folder and patterns at once',
      edit: async (page) => {
        await page.getByLabel('Путь к папке с бэкапом').fill('\\\\nas\\docs');
        await page.getByLabel('Название').fill('Документы на NAS');
        await page.getByLabel('Не проверять файлы').fill('*.tmp\n**/cache/');
        await page.getByRole('button', { name: 'Сохранить' }).click();
      },
      changes: { name: 'Документы на NAS', path: '\\\\nas\\docs', exclude: ['*.tmp', '**/cache/'] },
      asksCoverage: true,
    },
  ])('sends just $label and shows the answer on the card', async ({ edit, changes, asksCoverage }) => {
    const answer: Backup = { ...docs, ...changes };
    const { page, fake, errors } = await openList([photos, docs], { fake: { queues: { update_backup: [{ result: answer }] } } });
    await expect.poll(() => coverageCalls(fake, docs)).toBe(1);
    await openEdit(page, 'Документы');
    await edit(page, fake);

    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Фото', answer.name] });
    expect(await fake.callsOf('update_backup')).toEqual([{ id: docs.id, changes }]);
    expect(await readCard(page, answer.name)).toMatchObject({ path: answer.path, pill: 'Всё в порядке' });
    const count = answer.exclude.length;
    expect(await readPatternsLine(page, answer.name)).toEqual(
      count === 0 ? null : [`без ${count} ${count === 1 ? 'шаблона' : 'шаблонов'}`, answer.exclude.join('\n')],
    );
    // The card is changed in place: no reload of the list.
    expect(await fake.callsOf('list_backups')).toHaveLength(1);
    // Another folder or other patterns make the card ask what the checks vouch for again.
    await expect.poll(() => coverageCalls(fake, docs)).toBe(asksCoverage ? 2 : 1);
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'as it opened', edit: async () => {} },
    {
      label: 'with only spaces and blank lines added',
      edit: async (page: Page) => {
        await page.getByLabel('Название').fill('  Документы  ');
        await page.getByLabel('Не проверять файлы').fill(`\n ${docs.exclude.join('  \n\n')}\n\n`);
      },
    },
    {
      label: 'after changes undone',
      edit: async (page: Page) => {
        await page.getByLabel('Как часто проверять').selectOption('daily');
        await page.getByLabel('Как часто проверять').selectOption('weekly');
      },
    },
  ])('closes without a call when saved $label', async ({ edit }) => {
    const { page, fake, errors } = await openList([docs]);
    await openEdit(page, 'Документы');
    await edit(page);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(false);
    expect(await fake.callsOf('update_backup')).toEqual([]);
    expect(await readCard(page, 'Документы')).toMatchObject({ path: docs.path });
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'a name', field: 'Название', error: 'Укажите название' },
    // The name written is kept: it does not follow a path typed over.
    { label: 'a path', field: 'Путь к папке с бэкапом', error: 'Укажите путь к папке с бэкапом' },
  ])('refuses $label emptied to spaces, as adding does', async ({ field, error }) => {
    const { page, fake } = await openList([docs]);
    await openEdit(page, 'Документы');
    await page.getByLabel(field).fill('   ');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readDialog(page)).toMatchObject({ name: field === 'Название' ? '   ' : 'Документы', error, submit: ['Сохранить', false] });
    expect(await fake.callsOf('update_backup')).toEqual([]);
  });

  it.each([
    { label: 'the engine’s English text', failure: 'UNIQUE constraint failed: backups.path' },
    { label: 'a Russian text', failure: 'Папка «D:\\Backups\\Photos» уже отслеживается' },
  ])('shows a refusal in $label in the dialog, keeps everything, and saves on the next try', async ({ failure }) => {
    const { page, fake, errors } = await openList([docs, photos]);
    await openEdit(page, 'Документы');
    await page.getByLabel('Путь к папке с бэкапом').fill('D:\\Backups\\Photos');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    // One save at a time.
    await expect.poll(async () => (await readDialog(page)).submit).toEqual(['Сохраняю…', true]);
    await page.getByLabel('Название').press('Enter');
    await fake.settle('update_backup', { error: failure });

    await expect.poll(() => readDialog(page)).toEqual({
      heading: 'Изменить бэкап',
      path: 'D:\\Backups\\Photos',
      name: 'Документы',
      schedule: 'weekly',
      exclude: docs.exclude.join('\n'),
      error: failure,
      submit: ['Сохранить', false],
    });
    expect(await readCard(page, 'Документы')).toMatchObject({ path: docs.path });
    expect(await fake.callsOf('update_backup')).toHaveLength(1);

    const answer = { ...docs, path: 'D:\\Backups\\Documents 2' };
    await fake.script('update_backup', { result: answer });
    await page.getByLabel('Путь к папке с бэкапом').fill(answer.path);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Документы', 'Фото'] });
    expect(await readCard(page, 'Документы')).toMatchObject({ path: answer.path });
    expect(await fake.callsOf('update_backup')).toEqual([
      { id: docs.id, changes: { path: 'D:\\Backups\\Photos' } },
      { id: docs.id, changes: { path: answer.path } },
    ]);
    expect(errors).toEqual([]);
  });

  // The folder moved to a disk that is plugged in now and then: a path typed as in a terminal
  // is refused under the field, the full one is taken with a note, and a rename keeps it.
  it('refuses a path that is not full under the field, and notes a folder not there now', async () => {
    const HOME = 'Укажите полный путь к папке — «~» здесь не раскрывается';
    const NOT_FOUND = 'Папка сейчас не найдена — если это диск, который подключается иногда, всё в порядке: проверка дождётся его';
    const { page, fake, errors } = await openList([docs, photos], { fake: { queues: { update_backup: [{ error: HOME, reason: 'path_refused' }] } } });
    await openEdit(page, 'Фото');
    await page.getByLabel('Путь к папке с бэкапом').fill('~/nas/Фото');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readPathField(page)).toEqual({ under: HOME, invalid: 'true', description: HOME, focused: true, formError: null });
    expect(await readCard(page, 'Фото')).toMatchObject({ path: photos.path });

    const moved = { ...photos, path: '/media/anna/Резерв/Фото' };
    await fake.script('update_backup', { result: { ...moved, path_note: NOT_FOUND } });
    await page.getByLabel('Путь к папке с бэкапом').fill(moved.path);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false });
    expect(await readCard(page, 'Фото')).toMatchObject({ path: moved.path });
    expect(await readPathNote(page, 'Фото')).toBe(NOT_FOUND);

    await fake.script('update_backup', { result: { ...moved, name: 'Фотографии' } });
    await openEdit(page, 'Фото');
    await page.getByLabel('Название').fill('Фотографии');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Документы', 'Фотографии'] });
    expect(await readPathNote(page, 'Фотографии')).toBe(NOT_FOUND);
    expect(await fake.callsOf('update_backup')).toEqual([
      { id: photos.id, changes: { path: '~/nas/Фото' } },
      { id: photos.id, changes: { path: moved.path } },
      { id: photos.id, changes: { name: 'Фотографии' } },
    ]);
    expect(errors).toEqual([]);
  });

  it('closes on Escape and Отмена without saving, and opens with the stored values again', async () => {
    const { page, fake } = await openList([docs]);
    for (const close of [() => page.keyboard.press('Escape'), () => page.getByRole('button', { name: 'Отмена' }).click()]) {
      await openEdit(page, 'Документы');
      await page.getByLabel('Название').fill('Не сохранять');
      await page.getByLabel('Не проверять файлы').fill('*');
      await close();
      expect((await readScreen(page)).dialog).toBe(false);
    }
    // Escape from the patterns themselves too.
    await openEdit(page, 'Документы');
    await page.getByLabel('Не проверять файлы').press('Escape');
    expect((await readScreen(page)).dialog).toBe(false);

    await openEdit(page, 'Документы');
    expect(await readDialog(page)).toMatchObject({ name: 'Документы', exclude: docs.exclude.join('\n'), error: null });
    expect(await fake.callsOf('update_backup')).toEqual([]);
  });

  it('still shows a change answered after the dialog was closed', async () => {
    const { page, fake } = await openList([docs]);
    await openEdit(page, 'Документы');
    await page.getByLabel('Название').fill('Документы 2026');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await fake.waitPending('update_backup');
    await page.keyboard.press('Escape');
    expect((await readScreen(page)).dialog).toBe(false);
    await fake.settle('update_backup', { result: { ...docs, name: 'Документы 2026' } });
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Документы 2026'], dialog: false });
  });
});

describe('Добавить типичный мусор', () => {
  it.each([
    { label: 'an empty list, adding a backup', mode: 'add', before: '', after: LITTER },
    { label: 'an empty list, changing a backup', mode: 'edit', before: '', after: LITTER },
    {
      label: 'a list with some of them',
      mode: 'edit',
      before: 'Thumbs.db\n*.tmp\n**/cache/',
      after: ['Thumbs.db', '*.tmp', '**/cache/', 'desktop.ini', '.DS_Store', '~$*'],
    },
  ])('adds the missing patterns to $label, once', async ({ mode, before, after }) => {
    const { page } = await openList([{ ...docs, exclude: before === '' ? [] : before.split('\n') }]);
    if (mode === 'add') await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    else await openEdit(page, 'Документы');
    // Nothing is added until asked for.
    expect((await readDialog(page)).exclude).toBe(before);

    const litter = page.getByRole('button', { name: 'Добавить типичный мусор' });
    await litter.click();
    await expect.poll(async () => (await readDialog(page)).exclude).toBe(after.join('\n'));
    await litter.click();
    expect((await readDialog(page)).exclude).toBe(after.join('\n'));
    // It is no submit button.
    expect((await readScreen(page)).dialog).toBe(true);
  });

  it('keeps what was typed and goes with a new backup', async () => {
    const added = backup({ name: 'Почта', path: 'F:\\Почта', exclude: ['*.pst.bak', ...LITTER] });
    const { page, fake } = await openList([docs], { fake: { queues: { add_backup: [{ result: added }] } } });
    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill('F:\\Почта');
    await page.getByLabel('Название').fill('Почта');
    await page.getByLabel('Не проверять файлы').fill('  *.pst.bak\n\n');
    await page.getByRole('button', { name: 'Добавить типичный мусор' }).click();
    expect((await readDialog(page)).exclude).toBe(['  *.pst.bak', ...LITTER].join('\n'));
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();

    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Документы', 'Почта'] });
    expect(await fake.callsOf('add_backup')).toEqual([
      { new: { name: 'Почта', path: 'F:\\Почта', schedule: 'daily', exclude: ['*.pst.bak', ...LITTER] } },
    ]);
    expect(await readPatternsLine(page, 'Почта')).toEqual(['без 6 шаблонов', added.exclude.join('\n')]);
  });
});

describe('the card', () => {
  const many = (count: number) => Array.from({ length: count }, (_, i) => `Папка ${i + 1}/`);

  it.each([
    { label: 'one pattern', exclude: ['*.tmp'], line: 'без 1 шаблона' },
    { label: 'three patterns', exclude: ['Thumbs.db', '*.tmp', '**/cache/'], line: 'без 3 шаблонов' },
    { label: 'eleven patterns', exclude: many(11), line: 'без 11 шаблонов' },
    { label: 'twenty-one patterns', exclude: many(21), line: 'без 21 шаблона' },
    { label: 'no patterns', exclude: [], line: null },
  ])('of a backup with $label says so under its path', async ({ exclude, line }) => {
    const { page } = await openList([{ ...docs, exclude }]);
    expect(await readPatternsLine(page, 'Документы')).toEqual(line === null ? null : [line, exclude.join('\n')]);
    const text = await page.locator('.backup-card').textContent();
    expect(text?.includes('шаблон')).toBe(line !== null);
  });

  it('of a backup from before patterns existed says nothing of them', async () => {
    const { page } = await openList([legacy]);
    expect(await readPatternsLine(page, 'Старый')).toBeNull();
    expect(await page.locator('.backup-card').textContent()).not.toContain('шаблон');
  });

  it('whose folder was not there offers Изменить in sight, to point it at the folder’s new place', async () => {
    const answer = { ...moved, path: 'G:\\1C-backup' };
    const { page, fake, errors } = await openList([docs, moved], {
      fake: { queues: { 'plugin:dialog|open': [{ result: 'G:\\1C-backup' }], update_backup: [{ result: answer }] } },
    });
    expect(await readCard(page, 'Сервер 1С')).toMatchObject({
      pill: 'Проблема',
      message: UNREACHABLE,
      actions: [
        ['btn btn-primary', 'Проверить сейчас', false],
        ['btn btn-ghost', 'История проверок', false],
        ['btn btn-ghost', 'Изменить', false],
        ['btn btn-ghost btn-danger', 'Убрать', false],
      ],
    });
    const edit = cardButton(page, 'Сервер 1С', 'Изменить');
    await edit.scrollIntoViewIfNeeded();
    expect(await edit.isVisible()).toBe(true);
    // Inside its card, not cut off by it.
    const [button, card] = await Promise.all([edit.boundingBox(), page.locator('.backup-card').nth(1).boundingBox()]);
    expect(button!.x + button!.width).toBeLessThanOrEqual(card!.x + card!.width);

    await edit.click();
    expect(await readDialog(page)).toMatchObject({ heading: 'Изменить бэкап', path: 'E:\\1C-backup', name: 'Сервер 1С' });
    await page.getByRole('button', { name: 'Обзор…' }).click();
    await expect.poll(async () => (await readDialog(page)).path).toBe('G:\\1C-backup');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false });
    expect(await fake.callsOf('update_backup')).toEqual([{ id: moved.id, changes: { path: 'G:\\1C-backup' } }]);
    expect(await readCard(page, 'Сервер 1С')).toMatchObject({ path: 'G:\\1C-backup' });
    expect(errors).toEqual([]);
  });
});
