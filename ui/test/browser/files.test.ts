import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  backup,
  cardButton,
  checkFiles,
  readAccept,
  readCard,
  readRowFiles,
  readScreen,
  revealButton,
  run,
  useBrowser,
  type FakeConfig,
  type OpenOptions,
  type RowFilesView,
} from './harness';
import type { Backup, CheckRun } from '../../src/types';

const { open } = useBrowser();

const CAP = 1000;
const missingPaths = Array.from({ length: CAP }, (_, i) => `Документы/Сканы/${String(i + 1).padStart(4, '0')}.pdf`);

/** Lets a frame pass, and the effects and answers it sets off, before looking for what did not happen. */
const settleFrame = (page: Page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));

const openFiles = (page: Page, nth = 0) => page.getByRole('button', { name: 'Файлы', exact: true }).nth(nth).click();
const rowFiles = async (page: Page, name: string, nth = 0): Promise<RowFilesView | undefined> =>
  (await readRowFiles(page, name))[nth];

/** A page with one backup whose history is `history`; the backup is not an error, so its card asks nothing itself. */
async function withHistory(record: Backup, history: CheckRun[], options: OpenOptions = {}) {
  const opened = await open({
    ...options,
    fake: {
      ...options.fake,
      queues: { list_backups: [{ result: [record] }], get_history: [{ result: history }], ...options.fake?.queues },
    },
  });
  // On a paused clock the list is asked for only once the first frame's effects have run.
  if (options.fakeClock) await opened.page.clock.runFor(500);
  await cardButton(opened.page, record.name, 'История проверок').click();
  await expect.poll(async () => (await readCard(opened.page, record.name))?.history?.rows.length).toBe(history.length);
  return opened;
}

describe('files of a history row', () => {
  const docs = backup({ name: 'Документы', path: '/mnt/backup/docs', last_status: 'warning' });
  const found = run({
    id: 41,
    backup_id: docs.id,
    status: 'error',
    message: 'Изменился 1 файл, пропало 1200, 2 не удалось прочитать',
    files_changed_unexpectedly: 1,
    files_missing: 1200,
    files_unreadable: 2,
  });
  const clean = run({ id: 40, backup_id: docs.id, started_at: '2026-03-02T08:05:00+00:00' });
  const unreadableOnly = run({
    id: 39,
    backup_id: docs.id,
    status: 'warning',
    started_at: '2026-03-01T08:05:00+00:00',
    message: 'Не удалось прочитать 1 файл',
    files_unreadable: 1,
  });
  const answer = checkFiles(41, {
    changed: ['Фото/2019/IMG_0042.jpg'],
    missing: { total: 1200, paths: missingPaths },
    unreadable: ['Почта/archive.pst', 'Почта/inbox.lock'],
  });

  it('lists every kind in order, says how many were cut off, and offers no list for a run without such files', async () => {
    const { page, fake, errors } = await withHistory(docs, [found, clean, unreadableOnly]);
    expect(await readRowFiles(page, 'Документы')).toEqual([
      { toggle: ['Файлы', 'false'], panel: null },
      { toggle: null, panel: null },
      { toggle: ['Файлы', 'false'], panel: null },
    ]);

    await openFiles(page);
    await expect.poll(() => rowFiles(page, 'Документы')).toEqual({
      toggle: ['Файлы', 'true'],
      panel: { loading: true, error: null, copy: null, groups: [] },
    });
    await fake.settle('get_check_files', { result: answer });
    await expect.poll(() => rowFiles(page, 'Документы')).toEqual({
      toggle: ['Файлы', 'true'],
      panel: {
        loading: false,
        error: null,
        copy: 'Скопировать список',
        groups: [
          {
            heading: 'Изменились без изменения даты (1)',
            paths: ['Фото/2019/IMG_0042.jpg'],
            reveal: ['Показать в папке'],
            more: null,
          },
          { heading: 'Пропали (1200)', paths: missingPaths, reveal: missingPaths.map(() => 'Показать в папке'), more: 'и ещё 200' },
          {
            heading: 'Не удалось прочитать (2)',
            paths: ['Почта/archive.pst', 'Почта/inbox.lock'],
            reveal: ['Показать в папке', 'Показать в папке'],
            more: null,
          },
        ],
      },
    });
    // The row itself reads as before, with the list under its body.
    expect((await readCard(page, 'Документы'))?.history?.rows[0]).toEqual([
      'Проблема',
      '03.03.2026, 09:05',
      'Изменился 1 файл, пропало 1200, 2 не удалось прочитать',
    ]);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 41 }]);
    expect(errors).toEqual([]);
  });

  it('leaves out the kinds a check found none of', async () => {
    const { page } = await withHistory(docs, [found], {
      fake: { queues: { get_check_files: [{ result: checkFiles(41, { missing: ['a.txt'] }) }] } },
    });
    await openFiles(page);
    await expect.poll(async () => (await rowFiles(page, 'Документы'))?.panel?.groups).toEqual([
      { heading: 'Пропали (1)', paths: ['a.txt'], reveal: ['Показать в папке'], more: null },
    ]);
  });

  it('shows paths in the folder font, wrapped within the card', async () => {
    const long = 'Очень/длинный/путь/'.repeat(12) + 'Без_единого_пробела_'.repeat(6) + '.jpg';
    const { page } = await withHistory(docs, [found], {
      fake: { queues: { get_check_files: [{ result: checkFiles(41, { changed: [long] }) }] } },
    });
    await openFiles(page);
    const path = page.locator('.history-file-path');
    await path.waitFor();
    const look = await path.evaluate((el) => ({
      font: getComputedStyle(el).fontFamily,
      folderFont: getComputedStyle(document.querySelector('.backup-path')!).fontFamily,
      wrap: getComputedStyle(el).overflowWrap,
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
      right: el.getBoundingClientRect().right,
      cardRight: el.closest('.backup-card')!.getBoundingClientRect().right,
      cardWidth: el.closest('.backup-card')!.getBoundingClientRect().width,
    }));
    expect(look.font).toBe(look.folderFont);
    expect(look.wrap).toBe('anywhere');
    expect(look.lines).toBeGreaterThan(1);
    expect(look.right).toBeLessThan(look.cardRight);
    expect(look.cardWidth).toBeLessThanOrEqual(720);
  });

  it('asks once per run across closing and opening, and asks again after a failure', async () => {
    const { page, fake } = await withHistory(docs, [found, unreadableOnly]);
    // Closed and opened again while the first answer is on its way: still one call.
    await openFiles(page);
    await fake.waitPending('get_check_files');
    await openFiles(page);
    await openFiles(page);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 41 }]);
    expect((await rowFiles(page, 'Документы'))?.panel).toMatchObject({ loading: true });

    await fake.settle('get_check_files', { error: 'check not found' });
    await expect.poll(async () => (await rowFiles(page, 'Документы'))?.panel).toEqual({
      loading: false,
      error: 'check not found',
      copy: null,
      groups: [],
    });
    expect(await page.locator('.history-files .form-error').evaluate((el) => el.className)).toBe('form-error');

    // The next opening asks again.
    await fake.script('get_check_files', { result: answer });
    await openFiles(page);
    await openFiles(page);
    await expect.poll(async () => (await rowFiles(page, 'Документы'))?.panel?.groups.length).toBe(3);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 41 }, { id: 41 }]);

    // Kept across closing the row and the whole history.
    await openFiles(page);
    await cardButton(page, 'Документы', 'Скрыть историю').click();
    await cardButton(page, 'Документы', 'История проверок').click();
    await openFiles(page);
    await expect.poll(async () => (await rowFiles(page, 'Документы'))?.panel?.groups.length).toBe(3);

    // Another run asks for its own.
    await fake.script('get_check_files', { result: checkFiles(39, { unreadable: ['Почта/inbox.lock'] }) });
    await openFiles(page, 1);
    await expect.poll(async () => (await rowFiles(page, 'Документы', 1))?.panel?.groups.map((g) => g.heading)).toEqual([
      'Не удалось прочитать (1)',
    ]);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 41 }, { id: 41 }, { id: 39 }]);
    expect(await fake.callsOf('get_history')).toHaveLength(1);
  });
});

describe('show in folder', () => {
  const relative = { changed: 'Фото/2019/IMG_0042.jpg', missing: 'Документы/Договор.odt', unreadable: 'Почта/inbox.lock' };

  it.each([
    { folder: '/mnt/backup', kind: 'changed', expected: '/mnt/backup/Фото/2019/IMG_0042.jpg' },
    { folder: '/mnt/backup/', kind: 'missing', expected: '/mnt/backup/Документы/Договор.odt' },
    { folder: 'D:\\Backups\\Anna', kind: 'missing', expected: 'D:\\Backups\\Anna\\Документы\\Договор.odt' },
    { folder: 'D:\\', kind: 'changed', expected: 'D:\\Фото\\2019\\IMG_0042.jpg' },
    { folder: '\\\\nas\\photo\\', kind: 'unreadable', expected: '\\\\nas\\photo\\Почта\\inbox.lock' },
  ] as const)('$folder, a $kind file', async ({ folder, kind, expected }) => {
    const record = backup({ name: 'Копия', path: folder, last_status: 'warning' });
    const { page, fake } = await withHistory(
      record,
      [run({ id: 41, backup_id: record.id, files_changed_unexpectedly: 1, files_missing: 1, files_unreadable: 1 })],
      {
        fake: {
          queues: {
            get_check_files: [
              {
                result: checkFiles(41, {
                  changed: [relative.changed],
                  missing: [relative.missing],
                  unreadable: [relative.unreadable],
                }),
              },
            ],
          },
          defaults: { 'plugin:opener|reveal': { result: null } },
        },
      },
    );
    await openFiles(page);
    const button = revealButton(page, relative[kind]);
    // The tooltip says where it leads before the click.
    expect(await button.getAttribute('title')).toBe(expected);
    await button.click();
    await expect.poll(() => fake.callsOf('plugin:opener|reveal')).toEqual([{ path: expected }]);
  });

  it('says under the file why its folder did not open, until the next try', async () => {
    const record = backup({ name: 'Копия', path: '/mnt/backup', last_status: 'warning' });
    const { page, fake } = await withHistory(record, [run({ id: 41, backup_id: record.id, files_missing: 2 })], {
      fake: {
        queues: {
          get_check_files: [{ result: checkFiles(41, { missing: ['a.txt', 'b.txt'] }) }],
          'plugin:opener|reveal': [{ error: 'Не найден файловый менеджер' }, { result: null }],
        },
      },
    });
    await openFiles(page);
    await revealButton(page, 'b.txt').click();
    const failures = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.history-file')].map((li) => li.querySelector('.form-error')?.textContent ?? null),
      );
    await expect.poll(failures).toEqual([null, 'Не найден файловый менеджер']);
    await revealButton(page, 'a.txt').click();
    await expect.poll(() => fake.callsOf('plugin:opener|reveal')).toHaveLength(2);
    await expect.poll(failures).toEqual([null, null]);
  });
});

describe('copy the list', () => {
  const docs = backup({ name: 'Документы', last_status: 'warning' });
  const found = run({ id: 41, backup_id: docs.id, files_changed_unexpectedly: 1, files_missing: 1002 });
  const answer = checkFiles(41, {
    changed: ['Фото/2019/IMG_0042.jpg'],
    missing: { total: 1002, paths: ['Документы/a.odt', 'Документы/b.odt'] },
  });
  const expected =
    'Изменились без изменения даты (1)\nФото/2019/IMG_0042.jpg\n\nПропали (1002)\nДокументы/a.odt\nДокументы/b.odt\nи ещё 1000';

  // How the page's clipboard is broken, arranged after the page has loaded.
  const clipboards: Array<[string, () => void]> = [
    ['the clipboard API', () => {}],
    [
      'a refused clipboard API',
      () => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      },
    ],
    [
      'no clipboard API',
      () => {
        const real = navigator.clipboard;
        Object.assign(window, { realClipboard: real });
        Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
      },
    ],
  ];

  it.each(clipboards)('puts the shown list on the clipboard through %s, and says so for 2 seconds', async (_case, breakIt) => {
    const { page, context } = await withHistory(docs, [found], {
      fakeClock: true,
      fake: { queues: { get_check_files: [{ result: answer }] } },
    });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    // The browser's clipboard outlives the page: whatever an earlier case left there must not pass.
    await page.evaluate(() => navigator.clipboard.writeText('прежнее содержимое'));
    await page.evaluate(breakIt);
    await openFiles(page);
    const copy = page.locator('.history-files-copy');
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe('Скопировано');
    const pasted = await page.evaluate(() => {
      const clipboard = ('realClipboard' in window ? window.realClipboard : navigator.clipboard) as Clipboard;
      return clipboard.readText();
    });
    expect(pasted).toBe(expected);
    // The button keeps the focus, also after the fallback's own field has come and gone.
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('link-button history-files-copy');
    expect(await page.locator('textarea').count()).toBe(0);

    await page.clock.runFor(1900);
    expect(await copy.textContent()).toBe('Скопировано');
    await page.clock.runFor(200);
    expect(await copy.textContent()).toBe('Скопировать список');
  });

  it('does not claim a copy that neither way made', async () => {
    const { page } = await withHistory(docs, [found], { fake: { queues: { get_check_files: [{ result: answer }] } } });
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
      document.execCommand = () => false;
    });
    await openFiles(page);
    const copy = page.locator('.history-files-copy');
    await copy.click();
    await settleFrame(page);
    expect(await copy.textContent()).toBe('Скопировать список');
    expect(await page.locator('textarea').count()).toBe(0);
  });
});

describe('changed file on the card', () => {
  const failedAt = '2026-03-10T05:00:12+00:00';
  const failing = (fields: Partial<Backup> = {}) =>
    backup({
      name: 'Сервер',
      path: 'E:\\1C-backup',
      last_status: 'error',
      last_check_at: failedAt,
      last_message: 'Изменились файлы, которые не должны были меняться',
      ...fields,
    });

  it.each([
    { label: 'the only changed file', changed: ['Фото/2019/IMG_0042.jpg'], total: 1, line: 'Фото/2019/IMG_0042.jpg' },
    {
      label: 'the first of three',
      changed: ['Фото/2019/IMG_0042.jpg', 'Фото/2019/IMG_0043.jpg', 'Фото/2019/IMG_0044.jpg'],
      total: 3,
      line: 'Фото/2019/IMG_0042.jpg и ещё 2',
    },
    { label: 'the first of more than were listed', changed: ['a/b.txt', 'a/c.txt'], total: 1500, line: 'a/b.txt и ещё 1499' },
  ])('names $label under the message', async ({ changed, total, line }) => {
    const record = failing();
    const { page, fake } = await open({
      fake: {
        queues: {
          list_backups: [{ result: [record] }],
          get_history: [{ result: [run({ id: 58, backup_id: record.id, status: 'error', files_changed_unexpectedly: total, files_missing: 4 })] }],
          get_check_files: [{ result: checkFiles(58, { changed: { total, paths: changed }, missing: ['x', 'y', 'z', 'w'] }) }],
        },
      },
    });
    await expect.poll(async () => (await readCard(page, 'Сервер'))?.changedFile).toBe(line);
    const placed = await page.evaluate(() => {
      const lineEl = document.querySelector('.backup-changed-file')!;
      return {
        after: lineEl.previousElementSibling?.className,
        font: getComputedStyle(lineEl).fontFamily === getComputedStyle(document.querySelector('.backup-path')!).fontFamily,
        wrap: getComputedStyle(lineEl).overflowWrap,
      };
    });
    expect(placed).toEqual({ after: 'backup-message', font: true, wrap: 'anywhere' });
    expect(await fake.callsOf('get_history')).toEqual([{ id: record.id, limit: 1 }]);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 58 }]);
  });

  it.each(['ok', 'warning', 'pending'] as const)('asks nothing for a card that is %s', async (status) => {
    const record = failing({ last_status: status });
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [record] }] } } });
    await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Сервер']);
    await settleFrame(page);
    expect((await readCard(page, 'Сервер'))?.changedFile).toBeNull();
    expect(await fake.callsOf('get_history')).toEqual([]);
    expect(await fake.callsOf('get_check_files')).toEqual([]);
  });

  it.each([
    {
      label: 'an error without changed files',
      history: [{ result: [run({ id: 58, backup_id: 'x', status: 'error', files_missing: 3 })] }],
      files: [],
      asksFiles: false,
    },
    { label: 'no check in the history', history: [{ result: [] }], files: [], asksFiles: false },
    { label: 'a failed history', history: [{ error: 'database is locked' }], files: [], asksFiles: false },
    {
      label: 'a failed file list',
      history: [{ result: [run({ id: 58, backup_id: 'x', status: 'error', files_changed_unexpectedly: 1 })] }],
      files: [{ error: 'check not found' }],
      asksFiles: true,
    },
  ])('shows nothing after $label', async ({ history, files, asksFiles }) => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [failing()] }], get_history: history, get_check_files: files } },
    });
    await expect.poll(() => fake.callsOf('get_history')).toHaveLength(1);
    if (asksFiles) await expect.poll(() => fake.callsOf('get_check_files')).toHaveLength(1);
    await settleFrame(page);
    expect((await readCard(page, 'Сервер'))?.changedFile).toBeNull();
    expect(await fake.callsOf('get_check_files')).toHaveLength(asksFiles ? 1 : 0);
  });

  it('follows the newest check and never shows a name from an older one', async () => {
    const record = failing();
    const later = { ...record, last_check_at: '2026-03-10T07:00:00+00:00' };
    const first = run({ id: 58, backup_id: record.id, status: 'error', files_changed_unexpectedly: 1 });
    const second = run({ id: 59, backup_id: record.id, status: 'error', files_changed_unexpectedly: 2 });
    const { page, fake } = await open({
      fake: {
        queues: {
          list_backups: [{ result: [record] }],
          get_history: [{ result: [first] }],
          get_check_files: [{ result: checkFiles(58, { changed: ['old.txt'] }) }],
        },
      },
    });
    const line = async () => (await readCard(page, 'Сервер'))?.changedFile;
    await expect.poll(line).toBe('old.txt');

    // A newer check: its name is not known yet, and the older one is gone at once.
    await fake.script('list_backups', { result: [later] });
    await fake.fire('backup-checked', record.id);
    await fake.waitPending('get_history');
    expect(await line()).toBeNull();
    await fake.settle('get_history', { result: [second] });
    await fake.settle('get_check_files', { result: checkFiles(59, { changed: ['new-1.txt', 'new-2.txt'] }) });
    await expect.poll(line).toBe('new-1.txt и ещё 1');

    // Back to the first check while its answer is on its way, then a newer one again:
    // the late answer for the older check is dropped.
    await fake.script('list_backups', { result: [record] }, { result: [later] });
    await fake.fire('backup-checked', record.id);
    await fake.waitPending('get_history');
    await fake.fire('backup-checked', record.id);
    await fake.waitPending('get_history', 2);
    await fake.settle('get_history', { result: [second] }, 1);
    await expect.poll(line).toBe('new-1.txt и ещё 1');
    await fake.settle('get_history', { result: [first] });
    await settleFrame(page);
    expect(await line()).toBe('new-1.txt и ещё 1');
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 58 }, { id: 59 }]);
  });

  it('shares the file list of its check with the history row', async () => {
    const record = failing();
    const failed = run({ id: 58, backup_id: record.id, status: 'error', files_changed_unexpectedly: 1 });
    const { page, fake } = await open({
      fake: {
        queues: { list_backups: [{ result: [record] }], get_check_files: [{ result: checkFiles(58, { changed: ['a.txt'] }) }] },
        when: [
          { cmd: 'get_history', args: { limit: 1 }, outcomes: [{ result: [failed] }] },
          { cmd: 'get_history', args: { limit: 20 }, outcomes: [{ result: [failed] }] },
        ],
      },
    });
    await expect.poll(async () => (await readCard(page, 'Сервер'))?.changedFile).toBe('a.txt');
    await cardButton(page, 'Сервер', 'История проверок').click();
    await openFiles(page);
    await expect.poll(async () => (await rowFiles(page, 'Сервер'))?.panel?.groups.map((g) => g.paths)).toEqual([['a.txt']]);
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 58 }]);
  });
});

describe('moved files', () => {
  const docs = backup({ name: 'Документы', path: '/mnt/backup/docs', last_status: 'ok' });
  const message = 'Всё на месте: 1200 файлов, 64 проверены заново';
  const movedRun = run({ id: 41, backup_id: docs.id, message, files_moved: 2 });
  const pairs: Array<[string, string]> = [
    ['Входящие/Договор.odt', 'Архив/2025/Договор.odt'],
    ['Входящие/Счёт.pdf', 'Архив/2025/Счёт.pdf'],
  ];

  it('are told beside the verdict, quietly, and open the list like files found wrong', async () => {
    const { page } = await withHistory(docs, [movedRun, run({ id: 40, backup_id: docs.id })]);
    expect((await readCard(page, 'Документы'))?.history?.rows.map((row) => row[2])).toEqual([
      `${message} · перемещено: 2`,
      message,
    ]);
    expect((await readRowFiles(page, 'Документы')).map((row) => row.toggle)).toEqual([['Файлы', 'false'], null]);
    // A move is no problem: the note has the dim colour of the row's time.
    const [note, time] = await page.evaluate(() =>
      ['.history-moved', '.history-time'].map((selector) => getComputedStyle(document.querySelector(selector)!).color),
    );
    expect(note).toBe(time);
  });

  it('are listed last as where they were → where they are, shown and copied that way', async () => {
    const { page, fake, context } = await withHistory(
      docs,
      [{ ...movedRun, status: 'error', files_changed_unexpectedly: 1, files_missing: 1 }],
      {
        fake: {
          queues: { get_check_files: [{ result: checkFiles(41, { changed: ['База/1Cv8.1CD'], missing: ['Старое.txt'], moved: pairs }) }] },
          defaults: { 'plugin:opener|reveal': { result: null } },
        },
      },
    );
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await openFiles(page);
    const movedEntries = pairs.map(([from, to]) => `${from} → ${to}`);
    await expect.poll(async () => (await rowFiles(page, 'Документы'))?.panel?.groups).toEqual([
      { heading: 'Изменились без изменения даты (1)', paths: ['База/1Cv8.1CD'], reveal: ['Показать в папке'], more: null },
      { heading: 'Пропали (1)', paths: ['Старое.txt'], reveal: ['Показать в папке'], more: null },
      { heading: 'Перемещены (2)', paths: movedEntries, reveal: ['Показать в папке', 'Показать в папке'], more: null },
    ]);

    // Where a moved file is now: the place it left holds nothing to show.
    const button = revealButton(page, movedEntries[1]);
    expect(await button.getAttribute('title')).toBe('/mnt/backup/docs/Архив/2025/Счёт.pdf');
    await button.click();
    await expect.poll(() => fake.callsOf('plugin:opener|reveal')).toEqual([{ path: '/mnt/backup/docs/Архив/2025/Счёт.pdf' }]);

    await page.locator('.history-files-copy').click();
    await expect.poll(() => page.locator('.history-files-copy').textContent()).toBe('Скопировано');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      'Изменились без изменения даты (1)\nБаза/1Cv8.1CD\n\nПропали (1)\nСтарое.txt\n\nПеремещены (2)\n' + movedEntries.join('\n'),
    );
  });
});

describe('accept changes', () => {
  const QUESTION =
    'Принять текущее содержимое изменённых файлов как верное? Тальмира перестанет сообщать о них, пока они не изменятся снова.';
  const docs = backup({ name: 'Документы', path: '/mnt/backup/docs', last_status: 'warning' });
  const latest = run({ id: 58, backup_id: docs.id, status: 'error', files_changed_unexpectedly: 2, files_missing: 1 });
  const older = run({ id: 51, backup_id: docs.id, status: 'error', started_at: '2026-03-02T08:05:00+00:00', files_changed_unexpectedly: 1 });
  const latestFiles = checkFiles(58, { changed: ['База/1Cv8.1CD', 'База/1Cv8.cfg'], missing: ['Старое.txt'] });
  const olderFiles = checkFiles(51, { changed: ['База/1Cv8.1CD'] });
  const filesOf: FakeConfig['when'] = [
    { cmd: 'get_check_files', args: { id: 58 }, outcomes: [{ result: latestFiles }] },
    { cmd: 'get_check_files', args: { id: 51 }, outcomes: [{ result: olderFiles }] },
  ];
  const accept = (page: Page) => page.getByRole('button', { name: 'Принять изменения', exact: true }).click();

  it('is offered in the changed files of the latest check only', async () => {
    const { page } = await withHistory(docs, [latest, older], { fake: { when: filesOf } });
    await openFiles(page, 0);
    await openFiles(page, 1);
    await expect.poll(() => readAccept(page, 'Документы', 0)).toEqual({ offered: [['changed', true]], accepted: null, error: null });
    await expect.poll(async () => (await rowFiles(page, 'Документы', 1))?.panel?.groups.length).toBe(1);
    expect(await readAccept(page, 'Документы', 1)).toEqual({ offered: [], accepted: null, error: null });
  });

  it('leaves the offer to a newer check once the history shows one', async () => {
    const newer = run({ id: 59, backup_id: docs.id, started_at: '2026-03-10T07:00:00+00:00' });
    const { page, fake } = await withHistory(docs, [latest, older], { fake: { when: filesOf } });
    await openFiles(page);
    await expect.poll(async () => (await readAccept(page, 'Документы'))?.offered).toEqual([['changed', true]]);
    await fake.script('run_check_now', { result: docs });
    await fake.script('get_history', { result: [newer, latest, older] });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.history?.rows.length).toBe(3);
    // The list stays open under its row, now the second one, without the offer.
    expect(await readAccept(page, 'Документы', 1)).toEqual({ offered: [], accepted: null, error: null });
  });

  it('asks first, then accepts the backup\'s changes and says how many files were taken in', async () => {
    const { page, fake } = await withHistory(docs, [latest, older], { fake: { when: filesOf } });
    await openFiles(page);
    await accept(page);
    await expect.poll(() => fake.confirmTexts()).toEqual([QUESTION]);
    // Nothing is asked of the program while the box is open, and the button waits.
    expect(await fake.callsOf('accept_changes')).toEqual([]);
    expect((await readAccept(page, 'Документы'))?.offered).toEqual([['changed', false]]);

    await fake.answerConfirm(true);
    await fake.settle('accept_changes', { result: 2 });
    await expect.poll(() => readAccept(page, 'Документы')).toEqual({
      offered: [],
      accepted: 'Изменения приняты: 2 файла. Следующие проверки сравнивают с новым содержимым.',
      error: null,
    });
    expect(await fake.callsOf('accept_changes')).toEqual([{ id: docs.id }]);
  });

  it.each([
    { label: 'no', answer: false as const },
    { label: 'a box that failed', answer: 'fail' as const },
  ])('does nothing on $label', async ({ answer }) => {
    const { page, fake } = await withHistory(docs, [latest], { fake: { when: filesOf } });
    await openFiles(page);
    await accept(page);
    await fake.answerConfirm(answer);
    await expect.poll(() => readAccept(page, 'Документы')).toEqual({ offered: [['changed', true]], accepted: null, error: null });
    await settleFrame(page);
    expect(await fake.callsOf('accept_changes')).toEqual([]);
  });

  it.each([
    { label: 'a failure', reason: 'database is locked' },
    // Refused while the backup is being checked: the check is judging the very files.
    { label: 'a refusal during a check', reason: 'Этот бэкап сейчас проверяется — принять изменения можно, когда проверка закончится' },
  ])('says why the changes were not accepted on $label, and offers to try again', async ({ reason }) => {
    const { page, fake } = await withHistory(docs, [latest], {
      fake: { when: filesOf, queues: { accept_changes: [{ error: reason }, { result: 1 }] } },
    });
    await openFiles(page);
    await accept(page);
    await fake.answerConfirm(true);
    await expect.poll(() => readAccept(page, 'Документы')).toEqual({
      offered: [['changed', true]],
      accepted: null,
      error: reason,
    });
    expect(await page.locator('.history-files-accept > p').evaluate((el) => el.className)).toBe('form-error');

    await accept(page);
    await fake.answerConfirm(true);
    await expect.poll(() => readAccept(page, 'Документы')).toEqual({
      offered: [],
      accepted: 'Изменения приняты: 1 файл. Следующие проверки сравнивают с новым содержимым.',
      error: null,
    });
    expect(await fake.callsOf('accept_changes')).toEqual([{ id: docs.id }, { id: docs.id }]);
  });
});
