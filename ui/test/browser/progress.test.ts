import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { CheckPhase, CheckProgress } from '../../src/types';
import { backup, cardButton, progress, readCard, readProgress, readScreen, useBrowser, type ProgressView } from './harness';

const { open } = useBrowser();

const GB = 1024 ** 3;
// Digit groups, and a figure and its unit, are held apart by a no-break space.
const ru = (text: string) => text.replace(/(\d) (?=\d|[КМГТ]?Б)/g, '$1\u00a0');

type Actions = Array<[string, string, boolean]>;
const IDLE: Actions = [
  ['btn btn-primary', 'Проверить сейчас', false],
  ['btn btn-ghost', 'История проверок', false],
  ['btn btn-ghost', 'Изменить', false],
  ['btn btn-ghost btn-danger', 'Убрать', false],
];
// The backup is not changed under a running check.
const EDIT_WAITS: Actions[number] = ['btn btn-ghost', 'Изменить', true];
const RUNNING: Actions = [
  ['btn btn-primary', 'Проверяю…', true],
  ['btn btn-ghost', 'Остановить', false],
  IDLE[1],
  EDIT_WAITS,
  IDLE[3],
];
const STOPPING: Actions = [RUNNING[0], ['btn btn-ghost', 'Останавливаю…', true], IDLE[1], EDIT_WAITS, IDLE[3]];

const docs = backup({
  name: 'Документы',
  last_status: 'ok',
  last_check_at: '2026-03-09T07:00:00+00:00',
  last_message: 'Всё на месте: 3 000 файлов',
});
const photos = backup({ name: 'Фото', last_status: 'warning', last_check_at: '2026-03-03T08:05:00+00:00', last_message: 'Давно не обновлялся' });

const actionsOf = async (page: Page, name: string) => (await readCard(page, name))?.actions;

describe('a check the scheduler started', () => {
  it('shows on its own card and moves with the events, telling the time left once it can', async () => {
    const { page, fake, errors } = await open({ fakeClock: true, fake: { queues: { list_backups: [{ result: [docs, photos] }] } } });
    await page.clock.runFor(500);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Документы', 'Фото'] });
    expect(await readProgress(page, 'Фото')).toBeNull();

    const steps: Array<[CheckPhase, Partial<CheckProgress>, string, ProgressView['bar']]> = [
      ['walking', { filesDone: 12_345, bytesDone: 5.6 * GB }, 'Проверяю… найдено файлов: 12 345 · 5,6 ГБ', 'moving'],
      ['comparing', {}, 'Проверяю… сверяю список файлов', 'moving'],
      [
        'hashing',
        { filesDone: 0, filesPlanned: 3000, bytesDone: 0, bytesPlanned: 3.4 * GB },
        'Проверяю… 0 из 3 000 файлов · 0 Б из 3,4 ГБ',
        [0, 3.4 * GB],
      ],
      [
        'hashing',
        { filesDone: 1234, filesPlanned: 3000, bytesDone: 1.2 * GB, bytesPlanned: 3.4 * GB },
        'Проверяю… 1 234 из 3 000 файлов · 1,2 ГБ из 3,4 ГБ',
        [1.2 * GB, 3.4 * GB],
      ],
    ];
    for (const [phase, figures, text, bar] of steps) {
      await fake.progress(progress(photos, phase, figures));
      await expect.poll(() => readProgress(page, 'Фото')).toEqual({ bar, label: 'Ход проверки', text: ru(text) });
      expect(await actionsOf(page, 'Фото')).toEqual(RUNNING);
    }
    expect(await readProgress(page, 'Документы')).toBeNull();
    expect(await actionsOf(page, 'Документы')).toEqual(IDLE);

    // Half read a minute after reading began leaves about another minute.
    await page.clock.runFor(60_000);
    await fake.progress(progress(photos, 'hashing', { filesDone: 1500, filesPlanned: 3000, bytesDone: 1.7 * GB, bytesPlanned: 3.4 * GB }));
    await expect.poll(async () => (await readProgress(page, 'Фото'))?.text).toBe(
      ru('Проверяю… 1 500 из 3 000 файлов · 1,7 ГБ из 3,4 ГБ · осталось около 1 мин'),
    );

    const checked = { ...photos, last_status: 'ok' as const, last_message: 'Всё на месте: 3 000 файлов' };
    await fake.script('list_backups', { result: [docs, checked] });
    await fake.progress(progress(photos, 'ended'));
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => readCard(page, 'Фото')).toMatchObject({ pill: 'Всё в порядке', message: checked.last_message, actions: IDLE });
    expect(await readProgress(page, 'Фото')).toBeNull();
    expect(errors).toEqual([]);
  });

  it('stops on "Остановить" and returns the card to what it showed before', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }] } } });
    await page.locator('.backup-card').first().waitFor();
    const before = await readCard(page, 'Документы');
    await fake.progress(progress(docs, 'hashing', { filesDone: 10, filesPlanned: 100 }));
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(RUNNING);

    await cardButton(page, 'Документы', 'Остановить').click();
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(STOPPING);
    expect(await fake.callsOf('stop_check')).toEqual([{ id: docs.id }]);
    await fake.settle('stop_check', { result: true });
    // The check may send a last figure or two before it ends.
    await fake.progress(progress(docs, 'hashing', { filesDone: 11, filesPlanned: 100 }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.bar).toEqual([11, 100]);
    expect(await actionsOf(page, 'Документы')).toEqual(STOPPING);

    await fake.progress(progress(docs, 'ended', { stopped: true }));
    await expect.poll(() => readCard(page, 'Документы')).toEqual(before);
    expect(await readProgress(page, 'Документы')).toBeNull();
    // A stopped check records nothing, so the list is not asked for again.
    expect(await fake.callsOf('list_backups')).toHaveLength(1);

    // The next check offers the button afresh.
    await fake.progress(progress(docs, 'walking'));
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(RUNNING);
  });

  it.each([
    { label: 'there was no check to stop', outcome: { result: false } },
    { label: 'the call failed', outcome: { error: 'connection lost' } },
  ])('offers "Остановить" again, saying nothing, when $label', async ({ outcome }) => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs] }], stop_check: [outcome] } } });
    await page.locator('.backup-card').waitFor();
    await fake.progress(progress(docs, 'walking', { filesDone: 5, bytesDone: 5000 }));
    await cardButton(page, 'Документы', 'Остановить').click();
    await expect.poll(() => fake.callsOf('stop_check')).toHaveLength(1);
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(RUNNING);
    expect(await page.locator('.form-error').count()).toBe(0);
  });
});

describe('a check started with "Проверить сейчас"', () => {
  const checked = { ...photos, last_status: 'ok' as const, last_message: 'Всё на месте' };

  it('shows progress while its call is open, and lets it go with the check’s end', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }] } } });
    await cardButton(page, 'Фото', 'Проверить сейчас').click();
    await expect.poll(() => readProgress(page, 'Фото')).toEqual({ bar: 'moving', label: 'Ход проверки', text: 'Проверяю…' });
    expect(await actionsOf(page, 'Фото')).toEqual(RUNNING);

    await fake.progress(progress(photos, 'hashing', { filesDone: 2, filesPlanned: 4, bytesDone: 512, bytesPlanned: 2048 }));
    await expect.poll(() => readProgress(page, 'Фото')).toEqual({
      bar: [512, 2048],
      label: 'Ход проверки',
      text: ru('Проверяю… 2 из 4 файлов · 512 Б из 2,0 КБ'),
    });

    // The call answers just after the end; until then the check is not offered again.
    await fake.progress(progress(photos, 'ended'));
    await expect.poll(() => readProgress(page, 'Фото')).toBeNull();
    expect(await actionsOf(page, 'Фото')).toEqual([RUNNING[0], IDLE[1], EDIT_WAITS, IDLE[3]]);
    await fake.settle('run_check_now', { result: checked });
    await expect.poll(() => readCard(page, 'Фото')).toMatchObject({ pill: 'Всё в порядке', actions: IDLE });
  });

  it('stops, and shows the backup as it was when the call answers with it unchanged', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs, photos] }], stop_check: [{ result: true }] } },
    });
    await page.locator('.backup-card').first().waitFor();
    const before = await readCard(page, 'Фото');
    await cardButton(page, 'Фото', 'Проверить сейчас').click();
    // Stopped even before its first event.
    await cardButton(page, 'Фото', 'Остановить').click();
    await expect.poll(() => actionsOf(page, 'Фото')).toEqual(STOPPING);
    expect(await fake.callsOf('stop_check')).toEqual([{ id: photos.id }]);

    await fake.progress(progress(photos, 'walking', { filesDone: 1, bytesDone: 10 }));
    await fake.progress(progress(photos, 'ended', { stopped: true }));
    await expect.poll(() => readProgress(page, 'Фото')).toBeNull();
    await fake.settle('run_check_now', { result: photos });
    await expect.poll(() => readCard(page, 'Фото')).toEqual(before);
    expect(await page.locator('.form-error').count()).toBe(0);
  });
});
