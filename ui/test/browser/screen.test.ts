import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { backup, progress, readCard, readProgress, readScreen, useBrowser, type Fake } from './harness';

const TIMEOUT_MESSAGE = 'Программа не отвечает — похоже, зависла база данных.';
const busyText = (name: string) => `Идёт проверка «${name}» — список обновится, когда она закончится`;

const { open } = useBrowser();

const archive = backup({ name: 'Архив' });
const photos = backup({ name: 'Фото', last_status: 'ok', last_check_at: '2026-03-03T08:05:00+00:00' });

describe('screen states', () => {
  it('loads, fails, retries into the empty state, and opens the dialog from there', async () => {
    const { page, fake, errors } = await open();
    expect(await page.title()).toBe('Тальмира');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('ru');

    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null, headerButtons: ['Проверить обновления', 'Настройки'] });
    expect(await fake.callsOf('list_backups')).toEqual([{}]);

    await fake.settle('list_backups', { error: 'database disk image is malformed' });
    await expect.poll(() => readScreen(page)).toEqual({
      loading: false,
      error: 'database disk image is malformed Повторить',
      busy: null,
      empty: false,
      headerButtons: ['Проверить обновления', 'Настройки'],
      cards: [],
      dialog: false,
    });

    await page.getByRole('button', { name: 'Повторить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null });

    await fake.settle('list_backups', { result: [] });
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: false, empty: true, headerButtons: ['Проверить обновления', 'Настройки'] });
    expect(await page.locator('.empty-state').innerText()).toBe(
      'Пока нет ни одного бэкапа под присмотром\n\n' +
        'Укажите папку с копией — на внешнем диске, в сети или в облачной синхронизации. ' +
        'Программа сама будет проверять, что она на месте, обновляется и не портится, ' +
        'и предупредит, только если что-то не так.\n\nДобавить первый бэкап',
    );
    await page.getByRole('button', { name: 'Добавить первый бэкап' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: true });

    expect(await fake.cspViolations()).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('keeps the list under a failed reload, with the header button following the list', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [archive, photos] }] } },
    });
    await expect.poll(() => readScreen(page)).toMatchObject({
      cards: ['Архив', 'Фото'],
      headerButtons: ['Проверить обновления', 'Настройки', 'Добавить бэкап'],
    });

    await fake.script('list_backups', { error: 'database is locked' });
    await fake.fire('backup-checked', archive.id);
    await expect.poll(() => readScreen(page)).toEqual({
      loading: false,
      error: 'database is locked Повторить',
      busy: null,
      empty: false,
      headerButtons: ['Проверить обновления', 'Настройки', 'Добавить бэкап'],
      cards: ['Архив', 'Фото'],
      dialog: false,
    });

    // A reload that fails over an empty list leaves the empty state under the error line.
    await fake.script('list_backups', { result: [] }, { error: 'disk I/O error' });
    await page.getByRole('button', { name: 'Повторить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ error: null, empty: true, headerButtons: ['Проверить обновления', 'Настройки'] });
    await fake.fire('backup-checked');
    await expect.poll(() => readScreen(page)).toMatchObject({
      error: 'disk I/O error Повторить',
      empty: true,
      cards: [],
    });
  });

  it('gives the list call 8 seconds, ignores its late answer, and recovers on the next event', async () => {
    const { page, fake } = await open({ fakeClock: true });
    // Effects run after the first frame, which waits for the fake clock too.
    await page.clock.runFor(500);
    await fake.waitPending('list_backups');
    const sinceCall = await page.evaluate(() => Date.now() - window.__fake.calls[0].at);

    await page.clock.runFor(7999 - sinceCall);
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null });
    await page.clock.runFor(1);
    await expect.poll(() => readScreen(page)).toMatchObject({
      loading: false,
      error: `${TIMEOUT_MESSAGE} Повторить`,
      cards: [],
    });

    // The stuck call answers at last: too late to count.
    await fake.settle('list_backups', { result: [archive] });
    await page.clock.runFor(100);
    expect(await readScreen(page)).toMatchObject({ error: `${TIMEOUT_MESSAGE} Повторить`, cards: [] });

    await fake.fire('backup-checked', archive.id);
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null });
    await fake.settle('list_backups', { result: [archive, photos] });
    await expect.poll(() => readScreen(page)).toMatchObject({ error: null, cards: ['Архив', 'Фото'] });

    // An answer in time stops its timer: nothing is reported 8 seconds later.
    await page.clock.runFor(10_000);
    expect(await readScreen(page)).toMatchObject({ error: null, cards: ['Архив', 'Фото'] });
  });

  it('applies each overlapping reload in the order the answers arrive', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [archive] }] } },
    });
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив'] });

    await fake.fire('backup-checked');
    await fake.fire('backup-checked');
    await fake.waitPending('list_backups', 2);
    await fake.settle('list_backups', { result: [archive, photos] }, 1);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Фото'] });
    await fake.settle('list_backups', { result: [photos] }, 0);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Фото'] });
    expect(await fake.callsOf('list_backups')).toEqual([{}, {}, {}]);
  });

  it('subscribes to finished, unrecorded and running checks once and reloads behind an open dialog without touching it', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [archive] }] } },
    });
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив'] });
    expect(await page.evaluate(() => window.__fake.listenerIds.map((l) => l.event))).toEqual(['backup-checked', 'backup-pinged', 'backups-changed', 'check-failed', 'check-progress']);

    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Название').fill('Почта');
    await fake.script('list_backups', { result: [archive, photos] });
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Фото'], dialog: true });
    expect(await page.getByLabel('Название').inputValue()).toBe('Почта');

    // talmira-cli changed the database: the list is read again, the dialog left alone.
    await fake.script('list_backups', { result: [photos] });
    await fake.fire('backups-changed', null);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Фото'], dialog: true });
    expect(await page.getByLabel('Название').inputValue()).toBe('Почта');
  });

  it('keeps the header in place while a long list scrolls inside the main area', async () => {
    const many = Array.from({ length: 8 }, (_, i) => backup({ name: `Бэкап ${i + 1}` }));
    const { page } = await open({ fake: { queues: { list_backups: [{ result: many }] } } });
    await expect.poll(async () => (await readScreen(page)).cards.length).toBe(8);

    await page.locator('main.app-main').hover();
    await page.mouse.wheel(0, 3000);
    await expect.poll(() => page.locator('main.app-main').evaluate((m) => m.scrollTop)).toBeGreaterThan(0);
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
    expect((await page.locator('header.app-header').boundingBox())?.y).toBe(0);

    // The header is the window's drag handle, but its buttons take clicks.
    expect(await page.locator('header.app-header').evaluate((h) => getComputedStyle(h).getPropertyValue('-webkit-app-region'))).toBe('drag');
    const addButton = page.getByRole('button', { name: 'Добавить бэкап' });
    expect(await addButton.evaluate((b) => getComputedStyle(b).getPropertyValue('-webkit-app-region'))).toBe('no-drag');
    await addButton.click();
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: true });
  });
});

describe('a list call held up by a running check', () => {
  const GB = 1024 ** 3;
  const reading = (done: number) => ({ filesDone: done, filesPlanned: 100, bytesDone: done * 0.05 * GB, bytesPlanned: 5 * GB });

  /** The list shown, then a reload whose list call stays open, on the page's paused clock. */
  async function openWithStuckReload(): Promise<{ page: Page; fake: Fake }> {
    const { page, fake } = await open({ fakeClock: true, fake: { queues: { list_backups: [{ result: [archive, photos] }] } } });
    await page.clock.runFor(500);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Фото'] });
    await fake.fire('backup-checked', 'another');
    await fake.waitPending('list_backups');
    return { page, fake };
  }

  it('names the check that moved meanwhile, keeps the list, and reloads when that check ends', async () => {
    const { page, fake } = await openWithStuckReload();
    await page.clock.runFor(1000);
    // Of two checks the latest to move is named, even after an earlier one stopped.
    await fake.progress(progress(archive, 'walking', { filesDone: 10, bytesDone: 4096 }));
    await fake.progress(progress(archive, 'ended', { stopped: true }));
    await fake.progress(progress(photos, 'hashing', reading(10)));
    await page.clock.runFor(6999);
    expect(await readScreen(page)).toMatchObject({ loading: false, error: null, busy: null });
    await page.clock.runFor(1);
    await expect.poll(() => readScreen(page)).toMatchObject({ error: null, busy: busyText('Фото'), cards: ['Архив', 'Фото'] });
    expect(await page.getByRole('button', { name: 'Повторить' }).count()).toBe(0);

    // The card goes on showing the check; the line stays as it is.
    await fake.progress(progress(photos, 'hashing', reading(60)));
    await expect.poll(async () => (await readProgress(page, 'Фото'))?.bar).toEqual([3 * GB, 5 * GB]);
    expect((await readScreen(page)).busy).toBe(busyText('Фото'));

    const checked = { ...photos, last_message: 'Всё на месте: 100 файлов' };
    await fake.script('list_backups', { result: [archive, checked] }, { result: [archive, checked] });
    await fake.progress(progress(photos, 'ended'));
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => readScreen(page)).toMatchObject({ busy: null, error: null, cards: ['Архив', 'Фото'] });
    await expect.poll(async () => (await readCard(page, 'Фото'))?.message).toBe('Всё на месте: 100 файлов');
    expect(await readProgress(page, 'Фото')).toBeNull();

    // The call that was waited for answers at last: too late to count.
    await fake.settle('list_backups', { result: [archive] });
    await page.clock.runFor(100);
    expect((await readScreen(page)).cards).toEqual(['Архив', 'Фото']);
  });

  it('reloads when a stopped check ends, as no finished check is announced then', async () => {
    const { page, fake } = await openWithStuckReload();
    await fake.progress(progress(photos, 'walking', { filesDone: 3, bytesDone: 100 }));
    await page.clock.runFor(8000);
    await expect.poll(() => readScreen(page)).toMatchObject({ busy: busyText('Фото') });

    await fake.script('list_backups', { result: [photos] });
    await fake.progress(progress(photos, 'ended', { stopped: true }));
    await expect.poll(() => readScreen(page)).toMatchObject({ busy: null, error: null, cards: ['Фото'] });
    expect(await fake.callsOf('list_backups')).toHaveLength(3);
  });

  it.each([
    {
      label: 'a check moved only before the wait',
      before: [progress(photos, 'hashing', reading(10))],
      during: [],
    },
    {
      label: 'only an end came during the wait',
      before: [],
      during: [progress(photos, 'ended', { stopped: true })],
    },
  ])('still says the database hangs when $label', async ({ before, during }) => {
    const { page, fake } = await open({ fakeClock: true, fake: { queues: { list_backups: [{ result: [archive, photos] }] } } });
    await page.clock.runFor(500);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Фото'] });
    for (const event of before) await fake.progress(event);
    await fake.fire('backup-checked', archive.id);
    await fake.waitPending('list_backups');
    for (const event of during) await fake.progress(event);
    await page.clock.runFor(8000);
    await expect.poll(() => readScreen(page)).toMatchObject({
      error: `${TIMEOUT_MESSAGE} Повторить`,
      busy: null,
      cards: ['Архив', 'Фото'],
    });
  });

  it('asks again when the check it waited for ended meanwhile, and says it hangs if that call hangs too', async () => {
    const { page, fake } = await openWithStuckReload();
    await fake.progress(progress(photos, 'hashing', reading(10)));
    await page.clock.runFor(2000);
    await fake.progress(progress(photos, 'ended', { stopped: true }));
    await page.clock.runFor(6000);
    await fake.waitPending('list_backups', 2);
    expect(await readScreen(page)).toMatchObject({ error: null, busy: null, cards: ['Архив', 'Фото'] });
    await expect.poll(async () => (await readCard(page, 'Фото'))?.actions[0]).toEqual(['btn btn-primary', 'Проверить сейчас', false]);

    await page.clock.runFor(8000);
    await expect.poll(() => readScreen(page)).toMatchObject({ error: `${TIMEOUT_MESSAGE} Повторить`, busy: null });
  });
});
