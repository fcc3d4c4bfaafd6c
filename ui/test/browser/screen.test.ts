import { describe, expect, it } from 'vitest';
import { backup, readScreen, useBrowser } from './harness';

const TIMEOUT_MESSAGE = 'Программа не отвечает — похоже, зависла база данных.';

const { open } = useBrowser();

const archive = backup({ name: 'Архив' });
const photos = backup({ name: 'Фото', last_status: 'ok', last_check_at: '2026-03-03T08:05:00+00:00' });

describe('screen states', () => {
  it('loads, fails, retries into the empty state, and opens the dialog from there', async () => {
    const { page, fake, errors } = await open();
    expect(await page.title()).toBe('Тальмира');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('ru');

    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null, headerButtons: ['Проверить обновления'] });
    expect(await fake.callsOf('list_backups')).toEqual([{}]);

    await fake.settle('list_backups', { error: 'database disk image is malformed' });
    await expect.poll(() => readScreen(page)).toEqual({
      loading: false,
      error: 'database disk image is malformed Повторить',
      empty: false,
      headerButtons: ['Проверить обновления'],
      cards: [],
      dialog: false,
    });

    await page.getByRole('button', { name: 'Повторить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: true, error: null });

    await fake.settle('list_backups', { result: [] });
    await expect.poll(() => readScreen(page)).toMatchObject({ loading: false, empty: true, headerButtons: ['Проверить обновления'] });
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
      headerButtons: ['Проверить обновления', 'Добавить бэкап'],
    });

    await fake.script('list_backups', { error: 'database is locked' });
    await fake.fire('backup-checked', archive.id);
    await expect.poll(() => readScreen(page)).toEqual({
      loading: false,
      error: 'database is locked Повторить',
      empty: false,
      headerButtons: ['Проверить обновления', 'Добавить бэкап'],
      cards: ['Архив', 'Фото'],
      dialog: false,
    });

    // A reload that fails over an empty list leaves the empty state under the error line.
    await fake.script('list_backups', { result: [] }, { error: 'disk I/O error' });
    await page.getByRole('button', { name: 'Повторить' }).click();
    await expect.poll(() => readScreen(page)).toMatchObject({ error: null, empty: true, headerButtons: ['Проверить обновления'] });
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

  it('subscribes to finished checks once and reloads behind an open dialog without touching it', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [archive] }] } },
    });
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив'] });
    expect(await page.evaluate(() => window.__fake.listenerIds.map((l) => l.event))).toEqual(['backup-checked']);

    await page.getByRole('button', { name: 'Добавить бэкап' }).click();
    await page.getByLabel('Название').fill('Почта');
    await fake.script('list_backups', { result: [archive, photos] });
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Архив', 'Фото'], dialog: true });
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
