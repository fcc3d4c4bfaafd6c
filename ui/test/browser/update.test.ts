import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { DownloadEvent, Update } from '../../src/types';
import { backup, readScreen, readUpdateButton, useBrowser, type Fake, type Outcome } from './harness';

const { open } = useBrowser();

const CHECK = 'plugin:updater|check';
const DOWNLOAD = 'plugin:updater|download_and_install';

function release(version: string, rid: number): Update {
  return {
    rid,
    currentVersion: '0.2.5',
    version,
    date: '2026-03-09T10:00:00Z',
    body: 'Исправления и ускорение проверки',
    rawJson: { version, notes: 'Исправления и ускорение проверки', pub_date: '2026-03-09T10:00:00Z', platforms: {} },
  };
}
const offer = release('0.4.0', 7);

type Button = Awaited<ReturnType<typeof readUpdateButton>>;
const IDLE: Button = ['Проверить обновления', 'btn btn-ghost', true, null];
const CHECKING: Button = ['Проверка…', 'btn btn-ghost', false, null];
const NONE: Button = ['Обновлений нет', 'btn btn-ghost', true, null];
const offering = (version: string): Button => [`Обновить до ${version}`, 'btn btn-primary', true, null];
const OFFER = offering('0.4.0');
const DOWNLOADING: Button = ['Скачивание…', 'btn btn-ghost', false, null];
const INSTALLING: Button = ['Установка, программа закроется…', 'btn btn-ghost', false, null];
const failed = (message: string): Button => ['Не удалось проверить', 'btn btn-ghost', true, message];
const downloading = (percent: number): Button => [`Скачивание… ${percent}%`, 'btn btn-ghost', false, null];

const clickUpdate = (page: Page) => page.locator('.update-control > button').first().click();

/**
 * Opens the page on a paused clock, lets the first frame and its effects run, and says how
 * long ago (in page time) the screen was first shown: the list is asked for in the same
 * moment as the update control starts its timers.
 */
async function openOnClock(backups = [backup({ name: 'Документы' })]) {
  const opened = await open({ fakeClock: true, fake: { queues: { list_backups: [{ result: backups }] } } });
  await opened.page.clock.runFor(500);
  await expect.poll(() => opened.fake.callsOf('list_backups')).toHaveLength(1);
  const shownAgo = await opened.page.evaluate(() => Date.now() - window.__fake.calls[0].at);
  return { ...opened, shownAgo };
}

describe('background checks', () => {
  it.each<[string, Outcome, Button]>([
    ['offer a found update 15 seconds after start, without a click', { result: offer }, OFFER],
    ['stay idle after 15 seconds when there is no update', { result: null }, IDLE],
    [
      'stay idle after 15 seconds, showing nothing, when the endpoint cannot be reached',
      { error: 'error sending request for url (https://updates.example/updates/latest.json)' },
      IDLE,
    ],
  ])('%s', async (_case, answer, button) => {
    const { page, fake, errors, shownAgo } = await openOnClock();
    await fake.setDefault(CHECK, answer);
    expect(await readUpdateButton(page)).toEqual(IDLE);

    await page.clock.runFor(14_999 - shownAgo);
    expect(await fake.callsOf(CHECK)).toEqual([]);
    await page.clock.runFor(1);
    expect(await fake.callsOf(CHECK)).toEqual([{}]);
    await expect.poll(() => readUpdateButton(page)).toEqual(button);
    expect(errors).toEqual([]);
  });

  it.each<[string, Outcome, Button]>([
    ['nothing', { result: null }, NONE],
    ['a failure', { error: 'operation timed out' }, failed('operation timed out')],
    ['an update of its own', { result: release('0.4.1', 8) }, offering('0.4.1')],
  ])('leave a running manual check to its own answer: %s', async (_case, manual, button) => {
    const { page, fake } = await openOnClock();
    await clickUpdate(page);
    expect(await readUpdateButton(page)).toEqual(CHECKING);

    await page.clock.runFor(15_000);
    await fake.settle(CHECK, { result: offer }, 1);
    expect(await readUpdateButton(page)).toEqual(CHECKING);
    await fake.settle(CHECK, manual, 0);
    await expect.poll(() => readUpdateButton(page)).toEqual(button);
  });

  it('turn "Обновлений нет" into the offer on a later day, and never show their own failures', async () => {
    const { page, fake, shownAgo } = await openOnClock();
    await fake.script(
      CHECK,
      { error: 'operation timed out' },
      { error: 'dns error: failed to lookup address information' },
      { result: null },
      { result: null },
      { result: offer },
    );
    await clickUpdate(page);
    await expect.poll(() => readUpdateButton(page)).toEqual(failed('operation timed out'));

    // The failed background check leaves the manual check's failure as it was.
    await page.clock.runFor(15_000 - shownAgo);
    await expect.poll(() => fake.callsOf(CHECK)).toHaveLength(2);
    expect(await readUpdateButton(page)).toEqual(failed('operation timed out'));

    await clickUpdate(page);
    await expect.poll(() => readUpdateButton(page)).toEqual(NONE);

    await page.clock.runFor(86_400_000 - 15_000);
    await expect.poll(() => fake.callsOf(CHECK)).toHaveLength(4);
    expect(await readUpdateButton(page)).toEqual(NONE);
    await page.clock.runFor(86_400_000);
    await expect.poll(() => readUpdateButton(page)).toEqual(OFFER);
    // The header keeps its other button beside it.
    expect((await readScreen(page)).headerButtons).toEqual(['Обновить до 0.4.0', 'Настройки', 'Добавить бэкап']);
  });
});

const started = (contentLength: number | null): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const block = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const FINISHED: DownloadEvent = { event: 'Finished' };

/** Gets the offer on screen through a manual check. */
async function offered(page: Page, fake: Fake) {
  await fake.script(CHECK, { result: offer });
  await clickUpdate(page);
  await expect.poll(() => readUpdateButton(page)).toEqual(OFFER);
}

describe('install', () => {
  it.each<[string, Array<[DownloadEvent, Button]>, Outcome, Button]>([
    [
      'a known size whose signature fails after Finished',
      [
        [started(3), DOWNLOADING],
        [block(1), downloading(33)],
        [block(1), downloading(67)],
        [block(1), downloading(100)],
        [FINISHED, INSTALLING],
      ],
      { error: 'The signature verification failed' },
      failed('The signature verification failed'),
    ],
    [
      'no Content-Length, until the installer starts',
      [
        [started(null), DOWNLOADING],
        [block(16_384), DOWNLOADING],
        [block(9_000), DOWNLOADING],
        [FINISHED, INSTALLING],
      ],
      { result: null },
      INSTALLING,
    ],
    [
      'more bytes than announced, rounding halves up',
      [
        [started(200), DOWNLOADING],
        [block(1), downloading(1)],
        [block(150), downloading(76)],
        [block(100), downloading(100)],
      ],
      { error: 'invalid updater binary format' },
      failed('invalid updater binary format'),
    ],
    [
      'a refused download',
      [],
      { error: 'Download request failed with status: 404 Not Found' },
      failed('Download request failed with status: 404 Not Found'),
    ],
  ])('%s', async (_case, steps, end, button) => {
    const { page, fake, errors } = await open({ fake: { queues: { list_backups: [{ result: [] }] } } });
    await offered(page, fake);
    await fake.script(DOWNLOAD, { hold: true });
    await clickUpdate(page);
    await fake.waitPending(DOWNLOAD);
    expect(await readUpdateButton(page)).toEqual(DOWNLOADING);

    const [call] = (await fake.callsOf(DOWNLOAD)) as Array<{ rid: number; onEvent: string }>;
    expect(call).toEqual({ rid: 7, onEvent: expect.stringMatching(/^updater:\/\/progress\/\d+$/) });
    const listener = (await page.evaluate(() => window.__fake.listenerIds)).find((l) => l.event === call.onEvent);
    expect(listener).toBeDefined();

    for (const [event, shown] of steps) {
      await fake.fire(call.onEvent, event);
      expect(await readUpdateButton(page)).toEqual(shown);
    }
    await fake.settle(DOWNLOAD, end);
    await expect.poll(() => readUpdateButton(page)).toEqual(button);
    await expect.poll(() => page.evaluate(() => window.__fake.unlistened)).toContainEqual(listener);
    expect(errors).toEqual([]);

    if ('error' in end) {
      // A failure is a place to check again from.
      await fake.script(CHECK, { hold: true });
      await clickUpdate(page);
      expect(await readUpdateButton(page)).toEqual(CHECKING);
    }
  });

  it('ignores the background check while the download runs', async () => {
    const { page, fake, shownAgo } = await openOnClock();
    await offered(page, fake);
    await fake.setDefault(CHECK, { result: release('0.5.0', 9) });
    await clickUpdate(page);
    await fake.waitPending(DOWNLOAD);
    const [{ onEvent }] = (await fake.callsOf(DOWNLOAD)) as Array<{ onEvent: string }>;
    await fake.fire(onEvent, started(8));
    await fake.fire(onEvent, block(1));

    await page.clock.runFor(15_000 - shownAgo);
    await expect.poll(() => fake.callsOf(CHECK)).toHaveLength(2);
    expect(await readUpdateButton(page)).toEqual(downloading(13));
  });
});
