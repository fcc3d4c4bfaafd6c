import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { backup, cardButton, progress, readCard, readProgress, useBrowser } from './harness';

const { open } = useBrowser();

// Digit groups are held apart by a no-break space.
const ru = (text: string) => text.replace(/(\d) (?=\d)/g, '$1\u00a0');
const said = (page: Page) => page.locator('[role="log"][aria-live="polite"] > p').allTextContents();
const nextCheck = async (page: Page, name: string) =>
  (await readCard(page, name))?.meta.find(([label]) => label === 'Следующая проверка')?.[1];

const docs = backup({ name: 'Документы', last_status: 'ok', last_check_at: '2026-03-09T07:00:00+00:00' });
const photos = backup({ name: 'Фото', last_status: 'ok', last_check_at: '2026-03-09T06:00:00+00:00' });

describe('mains power first', () => {
  it('tells of a due backup left for mains where its next check is, for as long as the list says so', async () => {
    const { page, fake, errors } = await open({
      fake: { queues: { list_backups: [{ result: [{ ...docs, waits_for_mains: true }, photos] }] } },
    });
    await expect.poll(() => nextCheck(page, 'Документы')).toBe('Ждёт подключения к сети');
    const photosNext = await nextCheck(page, 'Фото');
    expect(photosNext).not.toBe('Ждёт подключения к сети');
    // Checked on demand all the same.
    expect((await readCard(page, 'Документы'))?.actions[0]).toEqual(['btn btn-primary', 'Проверить сейчас', false]);

    // Back on mains, the app says the list changed.
    await fake.script('list_backups', { result: [docs, photos] });
    await fake.fire('backups-changed', null);
    await expect.poll(() => nextCheck(page, 'Документы')).not.toBe('Ждёт подключения к сети');
    expect(await nextCheck(page, 'Фото')).toBe(photosNext);
    expect(errors).toEqual([]);
  });

  it('shows a full verification that waits for mains without a bar, stops it, and follows it when it goes on', async () => {
    const { page, fake, errors } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await page.locator('.backup-card').waitFor();
    await fake.progress(progress(docs, 'waiting', { full: true, filesDone: 1000, filesPlanned: 3000 }));
    await expect.poll(() => readProgress(page, 'Документы')).toEqual({
      bar: null,
      label: null,
      text: ru('Полная проверка: ждёт подключения к сети — прочитано 1 000 из 3 000 файлов'),
    });
    await expect.poll(() => said(page)).toEqual(['Полная проверка «Документы» ждёт подключения к сети']);
    expect((await readCard(page, 'Документы'))?.actions.map(([, text, disabled]) => [text, disabled])).toContainEqual([
      'Остановить',
      false,
    ]);

    // On mains it reads again where it left off.
    await fake.progress(progress(docs, 'walking', { full: true, filesDone: 5 }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.bar).toBe('moving');
    await expect.poll(() => said(page)).toEqual([
      'Полная проверка «Документы» ждёт подключения к сети',
      'Полная проверка «Документы» продолжается',
    ]);

    // Paused again, and stopped while it waits.
    await fake.progress(progress(docs, 'waiting', { full: true, filesDone: 2000, filesPlanned: 3000 }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.bar).toBeNull();
    await cardButton(page, 'Документы', 'Остановить').click();
    expect(await fake.callsOf('stop_check')).toEqual([{ id: docs.id }]);
    await fake.settle('stop_check', { result: true });
    await fake.progress(progress(docs, 'ended', { full: true, stopped: true }));
    await expect.poll(() => readProgress(page, 'Документы')).toBeNull();
    expect(errors).toEqual([]);
  });
});
