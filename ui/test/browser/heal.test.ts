// Restoring changed files from their good copies: what the lists say about each file, the
// buttons of the latest check's list, and what a heal comes to.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  backup,
  cardButton,
  checkFiles,
  copyIn,
  healOutcome,
  progress,
  readAccept,
  readCard,
  readProgress,
  readRepairs,
  readRowFiles,
  run,
  useBrowser,
  type FakeConfig,
  type OpenOptions,
  type RepairsView,
} from './harness';
import type { Backup, CheckRun, Repair } from '../../src/types';

const { open } = useBrowser();

const GB = 1024 ** 3;
// Digit groups, and a figure and its unit, are held apart by a no-break space.
const ru = (text: string) => text.replace(/(\d) (?=\d|[КМГТ]?Б)/g, '$1\u00a0');

const docs = backup({
  name: 'Документы',
  path: '/mnt/backup/docs',
  last_status: 'warning',
  last_message: 'Изменились 4 файла, которые не должны были меняться; можно восстановить из копий: 2 из 4',
});
const diskB = backup({ name: 'Диск Б', path: '/media/anna/disk-b' });

const CONTRACT = 'Документы/договор.pdf';
const ESTIMATE = 'Документы/смета.xlsx';
const INVOICE = 'Документы/счёт.pdf';
const PHOTO = 'Фото/IMG_0042.jpg';
const changedPaths = [CONTRACT, ESTIMATE, INVOICE, PHOTO];
// One copy in another backup, one under another path of the same backup.
const repairs: Repair[] = [copyIn(diskB, CONTRACT), { state: 'none' }, { state: 'settled' }, copyIn(docs, 'Старое/IMG_0042.jpg')];

const check = run({
  id: 58,
  backup_id: docs.id,
  status: 'error',
  message: 'Изменились 4 файла, которые не должны были меняться.',
  files_changed_unexpectedly: 4,
});
const heal = (id: number, files: number, startedAt: string): CheckRun =>
  run({
    id,
    backup_id: docs.id,
    kind: 'heal',
    status: 'ok',
    started_at: startedAt,
    message: `Восстановлено из копий: ${files} ${files === 1 ? 'файл' : 'файла'}`,
    files_scanned: 0,
    files_sampled: 0,
    files_healed: files,
  });
const filesOf58 = (given: Repair[] = repairs) => checkFiles(58, { changed: changedPaths, repairs: given });

const COPY_LINE = 'Есть верная копия: «Диск Б» — Документы/договор.pdf';
const SAME_BACKUP_LINE = 'Есть верная копия: «Документы» — Старое/IMG_0042.jpg';
const NO_COPY = 'Верной копии среди бэкапов нет';
const SETTLED = 'Уже исправлено';
const HEAL: [string, boolean] = ['Восстановить из копии', false];
const HEALING: [string, boolean] = ['Восстанавливаю…', true];
const HEAL_WAITS: [string, boolean] = ['Восстановить из копии', true];
const REFUSAL = 'Этот бэкап сейчас проверяется — восстановить файлы можно, когда проверка закончится';
const CONTRACT_FAILED = '«Документы/договор.pdf»: копия тоже изменилась — восстановить не из чего';

type FileView = RepairsView['files'][number];
const file = (path: string, line: string | null, heal: [string, boolean] | null = null, errors: string[] = []): FileView => ({
  path,
  line,
  heal,
  errors,
});
const offered: RepairsView = {
  files: [file(CONTRACT, COPY_LINE, HEAL), file(ESTIMATE, NO_COPY), file(INVOICE, SETTLED), file(PHOTO, SAME_BACKUP_LINE, HEAL)],
  busy: null,
  all: ['Восстановить все', false],
  notes: [],
};

const openFiles = (page: Page, nth = 0) => page.getByRole('button', { name: 'Файлы', exact: true }).nth(nth).click();
const healButton = (page: Page, path: string) =>
  page.locator('.history-file').filter({ hasText: path }).getByRole('button', { name: 'Восстановить из копии', exact: true });
const healAll = (page: Page) => page.getByRole('button', { name: 'Восстановить все', exact: true });

/** A page with the backup's history open; its card asks nothing itself, since it is no error. */
async function withHistory(history: CheckRun[], fake: FakeConfig = {}, options: OpenOptions = {}) {
  const opened = await open({
    ...options,
    fake: { ...fake, queues: { list_backups: [{ result: [docs] }], get_history: [{ result: history }], ...fake.queues } },
  });
  await cardButton(opened.page, docs.name, 'История проверок').click();
  await expect.poll(async () => (await readCard(opened.page, docs.name))?.history?.rows.length).toBe(history.length);
  return opened;
}

/** The latest check's list, open, with its offers in sight. */
async function offering(fake: FakeConfig = {}) {
  const opened = await withHistory([check], { ...fake, when: [{ cmd: 'get_check_files', args: { id: 58 }, outcomes: [{ result: filesOf58() }] }] });
  await openFiles(opened.page);
  await expect.poll(() => readRepairs(opened.page, docs.name)).toEqual(offered);
  return opened;
}

describe('what can be done about changed files', () => {
  it('is said under each of them in every list, and offered as buttons in the latest check\'s only', async () => {
    const older = run({ id: 51, backup_id: docs.id, status: 'error', started_at: '2026-03-02T08:05:00+00:00', files_changed_unexpectedly: 1 });
    // From a native side that knew nothing of copies.
    const oldest = run({ id: 44, backup_id: docs.id, status: 'error', started_at: '2026-03-01T08:05:00+00:00', files_changed_unexpectedly: 1 });
    const history = [heal(60, 1, '2026-03-03T09:00:00+00:00'), check, older, oldest];
    const { page, errors } = await withHistory(history, {
      when: [
        { cmd: 'get_check_files', args: { id: 60 }, outcomes: [{ result: checkFiles(60, { healed: [[INVOICE, '«Диск Б» — Документы/счёт.pdf']] }) }] },
        { cmd: 'get_check_files', args: { id: 58 }, outcomes: [{ result: filesOf58() }] },
        { cmd: 'get_check_files', args: { id: 51 }, outcomes: [{ result: checkFiles(51, { changed: [CONTRACT], repairs: [copyIn(diskB, CONTRACT)] }) }] },
        { cmd: 'get_check_files', args: { id: 44 }, outcomes: [{ result: checkFiles(44, { changed: [CONTRACT] }) }] },
      ],
    });
    for (const nth of [0, 1, 2, 3]) await openFiles(page, nth);
    // The heal on top is no check: the one under it keeps the offers.
    await expect.poll(() => readRepairs(page, docs.name, 1)).toEqual(offered);
    expect(await readAccept(page, docs.name, 1)).toEqual({ offered: [['changed', true]], accepted: null, error: null });
    await expect.poll(() => readRepairs(page, docs.name, 2)).toEqual({ files: [file(CONTRACT, COPY_LINE)], busy: null, all: null, notes: [] });
    expect(await readAccept(page, docs.name, 2)).toEqual({ offered: [], accepted: null, error: null });
    await expect.poll(() => readRepairs(page, docs.name, 3)).toEqual({ files: [file(CONTRACT, null)], busy: null, all: null, notes: [] });

    // The heal's own entry lists what it restored, and from where.
    const [pill, , message] = (await readCard(page, docs.name))!.history!.rows[0];
    expect([pill, message]).toEqual(['Всё в порядке', 'Восстановлено из копий: 1 файл']);
    await expect.poll(async () => (await readRowFiles(page, docs.name))[0].panel?.groups).toEqual([
      {
        heading: 'Восстановлены из копий (1)',
        paths: ['Документы/счёт.pdf ← «Диск Б» — Документы/счёт.pdf'],
        reveal: ['Показать в папке'],
        more: null,
      },
    ]);
    expect(await readAccept(page, docs.name, 0)).toEqual({ offered: [], accepted: null, error: null });
    expect(errors).toEqual([]);
  });

  it('is asked for again when another program\'s heal gives the backup a new verdict', async () => {
    const { page, fake } = await offering();
    // A list that brings the same verdict tells nothing new about the files.
    await fake.script('list_backups', { result: [docs] });
    await fake.fire('backups-changed');
    await expect.poll(() => fake.callsOf('list_backups')).toHaveLength(2);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    expect(await fake.callsOf('get_check_files')).toHaveLength(1);

    // talmira-cli restored the contract.
    await fake.script('list_backups', { result: [{ ...docs, last_message: 'Изменились 4 файла; можно восстановить из копий: 1 из 3' }] });
    await fake.script('get_check_files', { result: filesOf58([{ state: 'settled' }, ...repairs.slice(1)]) });
    await fake.fire('backups-changed');
    await expect.poll(() => readRepairs(page, docs.name)).toEqual({
      ...offered,
      files: [file(CONTRACT, SETTLED), ...offered.files.slice(1)],
      all: null,
    });
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 58 }, { id: 58 }]);
  });

  it('names on the card the first file still damaged, past a heal on top of the history', async () => {
    const failing: Backup = { ...docs, last_status: 'error', last_check_at: '2026-03-03T09:00:00+00:00' };
    const healed = heal(60, 1, '2026-03-03T09:00:00+00:00');
    const { page, fake } = await open({
      fake: {
        queues: { list_backups: [{ result: [failing] }] },
        when: [
          { cmd: 'get_history', args: { limit: 1 }, outcomes: [{ result: [healed] }] },
          { cmd: 'get_history', args: { limit: 20 }, outcomes: [{ result: [healed, check] }] },
          { cmd: 'get_check_files', args: { id: 58 }, outcomes: [{ result: filesOf58([{ state: 'settled' }, { state: 'none' }, { state: 'settled' }, copyIn(diskB, PHOTO)]) }] },
        ],
      },
    });
    await expect.poll(async () => (await readCard(page, docs.name))?.changedFile).toBe('Документы/смета.xlsx и ещё 1');
    expect(await fake.callsOf('get_check_files')).toEqual([{ id: 58 }]);
  });
});

describe('restoring from a copy', () => {
  it('restores the file pressed, shows where it came from, and moves the offers with the new list', async () => {
    const { page, fake, errors } = await offering();
    await healButton(page, CONTRACT).click();
    await expect.poll(() => fake.callsOf('heal_files')).toEqual([{ id: docs.id, paths: [CONTRACT] }]);

    // Every offer waits, and the card shows the heal under way in its place of a check.
    await expect.poll(() => readRepairs(page, docs.name)).toEqual({
      ...offered,
      files: [file(CONTRACT, COPY_LINE, HEALING), offered.files[1], offered.files[2], file(PHOTO, SAME_BACKUP_LINE, HEAL_WAITS)],
      busy: 'true',
      all: ['Восстановить все', true],
    });
    expect((await readAccept(page, docs.name))?.offered).toEqual([['changed', false]]);
    expect(await readProgress(page, docs.name)).toEqual({ bar: 'moving', label: 'Ход восстановления', text: 'Восстановление из копий…' });
    expect((await readCard(page, docs.name))?.actions.slice(0, 2)).toEqual([
      ['btn btn-primary', 'Проверить сейчас', true],
      ['btn btn-ghost', 'Остановить', false],
    ]);
    await fake.progress(progress(docs, 'healing', { filesPlanned: 1, bytesDone: 0.5 * GB, bytesPlanned: 2 * GB }));
    await expect.poll(() => readProgress(page, docs.name)).toEqual({
      bar: [0.5 * GB, 2 * GB],
      label: 'Ход восстановления',
      text: ru('Восстановление из копий… 0 из 1 файла · 512 МБ из 2,0 ГБ'),
    });

    const after = { ...docs, last_message: 'Изменились 4 файла, которые не должны были меняться; можно восстановить из копий: 1 из 3' };
    await fake.script('get_history', { result: [heal(60, 1, '2026-03-03T09:00:00+00:00'), check] });
    await fake.script('get_check_files', { result: filesOf58([{ state: 'settled' }, ...repairs.slice(1)]) });
    await fake.progress(progress(docs, 'ended'));
    await fake.settle('heal_files', {
      result: healOutcome(after, {
        healed: [{ path: CONTRACT, from_backup_id: diskB.id, from_backup_name: diskB.name, from_path: CONTRACT }],
        entry_id: 60,
      }),
    });

    // The check is second now, under the heal's entry, and still the one that offers.
    await expect.poll(async () => (await readCard(page, docs.name))?.history?.rows.map((row) => row[2])).toEqual([
      'Восстановлено из копий: 1 файл',
      check.message,
    ]);
    await expect.poll(() => fake.callsOf('get_check_files')).toEqual([{ id: 58 }, { id: 58 }]);
    await expect.poll(() => readRepairs(page, docs.name, 1)).toEqual({
      files: [
        file(CONTRACT, 'Восстановлено из копии «Диск Б» — Документы/договор.pdf'),
        offered.files[1],
        offered.files[2],
        file(PHOTO, SAME_BACKUP_LINE, HEAL),
      ],
      busy: null,
      // One file left: its own button is enough.
      all: null,
      notes: [],
    });
    expect((await readAccept(page, docs.name, 1))?.offered).toEqual([['changed', true]]);
    expect((await readCard(page, docs.name))?.message).toBe(after.last_message);
    expect(await readProgress(page, docs.name)).toBeNull();
    // The focus left with the pressed button; it is back beside the file.
    expect(
      await page.evaluate(() => {
        const active = document.activeElement;
        return [active?.textContent, active?.closest('.history-file')?.querySelector('.history-file-path')?.textContent];
      }),
    ).toEqual(['Показать в папке', CONTRACT]);
    // Asked for once more, not again for the verdict the heal brought.
    expect(await fake.callsOf('get_check_files')).toHaveLength(2);
    expect(errors).toEqual([]);
  });

  it('restores all at once, stops when told, and says of each file that failed why', async () => {
    const { page, fake, errors } = await offering({ queues: { stop_check: [{ result: true }] } });
    await healAll(page).click();
    await expect.poll(() => fake.callsOf('heal_files')).toEqual([{ id: docs.id }]);
    await expect.poll(async () => (await readRepairs(page, docs.name))?.all).toEqual(['Восстанавливаю…', true]);

    await fake.progress(progress(docs, 'healing', { filesDone: 1, filesPlanned: 2, bytesDone: 1 * GB, bytesPlanned: 3 * GB }));
    await cardButton(page, docs.name, 'Остановить').click();
    await expect.poll(() => fake.callsOf('stop_check')).toEqual([{ id: docs.id }]);

    await fake.script('get_check_files', { result: filesOf58([{ state: 'none' }, repairs[1], repairs[2], { state: 'settled' }]) });
    await fake.progress(progress(docs, 'ended', { stopped: true }));
    await fake.settle('heal_files', {
      result: healOutcome(docs, {
        healed: [{ path: PHOTO, from_backup_id: docs.id, from_backup_name: docs.name, from_path: 'Старое/IMG_0042.jpg' }],
        failed: [
          { path: CONTRACT, reason: 'copies_changed', message: CONTRACT_FAILED },
          // Past the listed files: said under the group, having no line of its own.
          { path: 'Архив/2019/отчёт.pdf', reason: 'cannot_read', message: '«Архив/2019/отчёт.pdf»: копию не удалось прочитать' },
        ],
        stopped: true,
        entry_id: 61,
      }),
    });
    await expect.poll(() => readRepairs(page, docs.name, 0)).toEqual({
      files: [
        file(CONTRACT, NO_COPY, null, [CONTRACT_FAILED]),
        offered.files[1],
        offered.files[2],
        file(PHOTO, 'Восстановлено из копии «Документы» — Старое/IMG_0042.jpg'),
      ],
      busy: null,
      all: null,
      notes: ['Восстановление остановлено: остальные файлы остались как были', '«Архив/2019/отчёт.pdf»: копию не удалось прочитать'],
    });
    expect(await page.locator('.history-file .form-error').evaluate((el) => getComputedStyle(el).color)).toBe(
      await page.locator('.history-files-heal-notes .form-error').evaluate((el) => getComputedStyle(el).color),
    );
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'one file', press: (page: Page) => healButton(page, CONTRACT).click(), at: 'file' as const },
    { label: 'all', press: (page: Page) => healAll(page).click(), at: 'group' as const },
  ])('says why a heal of $label was refused, and offers it again', async ({ press, at }) => {
    const { page, fake } = await offering({
      queues: { heal_files: [{ error: REFUSAL, reason: 'busy_here' }, { result: healOutcome(docs) }] },
    });
    await press(page);
    await expect.poll(() => readRepairs(page, docs.name)).toEqual(
      at === 'file'
        ? { ...offered, files: [file(CONTRACT, COPY_LINE, HEAL, [REFUSAL]), ...offered.files.slice(1)] }
        : { ...offered, notes: [REFUSAL] },
    );
    // Nothing changed: nothing is asked for again.
    expect(await fake.callsOf('get_history')).toHaveLength(1);
    expect(await fake.callsOf('get_check_files')).toHaveLength(1);

    await press(page);
    await expect.poll(() => fake.callsOf('heal_files')).toHaveLength(2);
    await expect.poll(() => readRepairs(page, docs.name)).toEqual(offered);
  });
});
