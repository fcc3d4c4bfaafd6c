import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Coverage } from '../../src/types';
import {
  backup,
  cardButton,
  coverage,
  progress,
  readCard,
  readCardErrors,
  readCoverage,
  readProgress,
  useBrowser,
  type CoverageView,
  type Fake,
  type Outcome,
} from './harness';

const { open } = useBrowser();

const GB = 1024 ** 3;
// Digit groups, and a figure and its unit, are held apart by a no-break space.
const ru = (text: string) => text.replace(/(\d) (?=\d|[КМГТ]?Б)/g, '$1\u00a0');

/** Lets a frame pass, and the effects and answers it sets off, before looking for what did not happen. */
const settleFrame = (page: Page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));

type Button = [string, string, boolean];
const CHECK: Button = ['btn btn-primary', 'Проверить сейчас', false];
const CHECK_WAITS: Button = ['btn btn-primary', 'Проверить сейчас', true];
const CHECKING: Button = ['btn btn-primary', 'Проверяю…', true];
const VERIFY: Button = ['btn btn-ghost', 'Проверить полностью', false];
const VERIFY_WAITS: Button = ['btn btn-ghost', 'Проверить полностью', true];
const CONTINUE: Button = ['btn btn-ghost', 'Продолжить полную проверку', false];
const VERIFYING: Button = ['btn btn-ghost', 'Проверяю…', true];
const STOP: Button = ['btn btn-ghost', 'Остановить', false];
const STOPPING: Button = ['btn btn-ghost', 'Останавливаю…', true];
const HISTORY: Button = ['btn btn-ghost', 'История проверок', false];
const REMOVE: Button = ['btn btn-ghost btn-danger', 'Убрать', false];
/**
 * The card's actions: the run buttons given, then the three that are always there; the
 * backup is not changed while either run goes on, which its check button tells.
 */
const actions = (...run: Button[]): Button[] => [...run, HISTORY, ['btn btn-ghost', 'Изменить', run[0][2]], REMOVE];

const REREAD_AT = '2026-03-14T08:30:00.123456789+00:00';
const REREAD_LINE = 'Всё содержимое перечитано с 14.03.2026';
const unfinished = (files: number, read: number) => ({ started_at: '2026-03-12T19:00:00+00:00', files, read });

const docs = backup({
  name: 'Документы',
  last_status: 'ok',
  last_check_at: '2026-03-09T07:00:00+00:00',
  last_message: 'Всё на месте: 20 000 файлов',
});
const photos = backup({ name: 'Фото', last_status: 'ok', last_check_at: '2026-03-09T06:00:00+00:00' });

const actionsOf = async (page: Page, name: string) => (await readCard(page, name))?.actions;
const coverageCalls = async (fake: Fake, of: { id: string }) =>
  (await fake.callsOf('get_coverage')).filter((args) => (args as { id: string }).id === of.id).length;

/** A page with `docs` whose first coverage answer is `first`. */
function withCoverage(first: Outcome, more: Outcome[] = []) {
  return open({
    fake: {
      queues: { list_backups: [{ result: [docs] }] },
      when: [{ cmd: 'get_coverage', args: { id: docs.id }, outcomes: [first, ...more] }],
    },
  });
}

describe('coverage on the card', () => {
  const incomplete = coverage(docs, { files: 100_000, fingerprinted: 3000 });
  it.each<{ label: string; answer: Outcome; shown: CoverageView | null; run: Button[] }>([
    { label: 'a backup never checked', answer: { result: coverage(docs, { files: null, fingerprinted: 0 }) }, shown: null, run: [CHECK] },
    // Coverage is news, not a verdict: a failure to tell it is no reason for an error line.
    { label: 'a coverage that could not be read', answer: { error: 'database is locked' }, shown: null, run: [CHECK] },
    { label: 'an answer about another backup', answer: { result: coverage(photos) }, shown: null, run: [CHECK] },
    { label: 'every file fingerprinted', answer: { result: coverage(docs) }, shown: null, run: [CHECK, VERIFY] },
    {
      label: 'all content read again',
      answer: { result: coverage(docs, { reread_since: REREAD_AT }) },
      shown: { lines: [REREAD_LINE], beside: null },
      run: [CHECK, VERIFY],
    },
    {
      label: 'files without a fingerprint',
      answer: { result: incomplete },
      shown: { lines: [ru('Отпечатки есть у 3 000 из 100 000 файлов')], beside: ['btn btn-ghost btn-small', 'Проверить полностью', false] },
      run: [CHECK],
    },
    // Those without one were never read: no date is true of all the files.
    {
      label: 'files without a fingerprint, the others read again',
      answer: { result: { ...incomplete, reread_since: REREAD_AT } },
      shown: {
        lines: [ru('Отпечатки есть у 3 000 из 100 000 файлов')],
        beside: ['btn btn-ghost btn-small', 'Проверить полностью', false],
      },
      run: [CHECK],
    },
    {
      label: 'an interrupted verification',
      answer: { result: coverage(docs, { files: 10_000, fingerprinted: 10_000, verification: unfinished(10_000, 5000) }) },
      shown: { lines: [ru('Полная проверка прервана: прочитано 5 000 из 10 000 файлов')], beside: null },
      run: [CHECK, CONTINUE],
    },
    {
      label: 'an interrupted verification, with files without a fingerprint',
      answer: { result: coverage(docs, { files: 10_000, fingerprinted: 6000, verification: unfinished(10_000, 5000) }) },
      shown: {
        lines: [ru('Отпечатки есть у 6 000 из 10 000 файлов'), ru('Полная проверка прервана: прочитано 5 000 из 10 000 файлов')],
        beside: ['btn btn-ghost btn-small', 'Продолжить полную проверку', false],
      },
      run: [CHECK],
    },
  ])('$label', async ({ answer, shown, run }) => {
    const { page, fake, errors } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await fake.settle('get_coverage', answer);
    await settleFrame(page);
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual(shown);
    expect(await actionsOf(page, 'Документы')).toEqual(actions(...run));
    expect(await readCardErrors(page, 'Документы')).toEqual([]);
    expect(await fake.callsOf('get_coverage')).toEqual([{ id: docs.id }]);
    expect(errors).toEqual([]);
  });

  // A folder the last check did not find: what was read there says nothing of what is there
  // now, and a verification could not read it. Back, and checked, the card offers it again.
  it.each([
    ['not there', 'unreachable', 'Путь недоступен — диск отключён или папка перемещена/удалена'],
    ['another disk in its place', 'disk_not_connected', 'Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее отслеженных файлов в ней нет'],
    ['a storage that stopped answering', 'not_answering', 'Папка не отвечает больше 2 минут — сетевой диск или накопитель завис'],
  ] as const)('offers neither coverage nor a verification for a folder %s', async (_case, reason, message) => {
    const away = { ...docs, last_status: reason === 'not_answering' ? ('warning' as const) : ('error' as const), last_message: message, last_reasons: [reason] };
    const full = coverage(docs, { files: 10_000, fingerprinted: 6000, reread_since: REREAD_AT, verification: unfinished(10_000, 5000) });
    const { page, fake, errors } = await open({
      fake: { queues: { list_backups: [{ result: [away] }, { result: [docs] }] }, defaults: { get_coverage: { result: full } } },
    });
    await expect.poll(() => fake.callsOf('get_coverage')).toHaveLength(1);
    await settleFrame(page);
    expect(await readCoverage(page, 'Документы')).toBeNull();
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK));
    // Found again by a check: both come back.
    await fake.fire('backup-checked', docs.id);
    await expect.poll(() => readCoverage(page, 'Документы')).toMatchObject({ beside: ['btn btn-ghost btn-small', 'Продолжить полную проверку', false] });
    expect(errors).toEqual([]);
  });

  // talmira-cli verifying the backup while the window is open: running there, not interrupted,
  // and not this window's to go on with. Killed, that program tells the database nothing, so
  // the card looks again while it runs.
  it('tells a verification running in another program, offers none of its own, and looks again until it is over', async () => {
    const running = coverage(docs, { files: 400, fingerprinted: 400, verification: { ...unfinished(400, 47), elsewhere: true } });
    const left = coverage(docs, { files: 400, fingerprinted: 400, verification: unfinished(400, 60) });
    const { page, fake, errors } = await open({
      fakeClock: true,
      fake: {
        queues: { list_backups: [{ result: [docs] }] },
        when: [{ cmd: 'get_coverage', args: { id: docs.id }, outcomes: [{ result: running }, { result: running }, { result: left }] }],
      },
    });
    const RUNNING_LINE = 'Полная проверка идёт в другой программе: прочитано 47 из 400 файлов';
    await page.clock.runFor(500);
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({ lines: [RUNNING_LINE], beside: null });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK, VERIFY_WAITS));
    // The line is why the button waits, for screen readers too.
    const why = await cardButton(page, 'Документы', 'Проверить полностью').evaluate(
      (button) => document.getElementById(button.getAttribute('aria-describedby') ?? '')?.textContent ?? null,
    );
    expect(why).toBe(RUNNING_LINE);

    await page.clock.runFor(5000);
    await expect.poll(() => coverageCalls(fake, docs)).toBe(2);
    await page.clock.runFor(100);
    expect(await readCoverage(page, 'Документы')).toEqual({ lines: [RUNNING_LINE], beside: null });
    // The other program was killed: what it read is left, to go on with here.
    await page.clock.runFor(5000);
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({
      lines: ['Полная проверка прервана: прочитано 60 из 400 файлов'],
      beside: null,
    });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK, CONTINUE));
    expect(await cardButton(page, 'Документы', 'Продолжить полную проверку').getAttribute('aria-describedby')).toBeNull();
    // Nothing runs elsewhere now: no more looks.
    await page.clock.runFor(3600_000);
    expect(await coverageCalls(fake, docs)).toBe(3);
    expect(errors).toEqual([]);
  });

  it('asks again at every load of the list, as a recorded check brings, and never on a timer', async () => {
    const { page, fake } = await open({
      fakeClock: true,
      fake: {
        queues: { list_backups: [{ result: [docs, photos] }] },
        when: [
          {
            cmd: 'get_coverage',
            args: { id: docs.id },
            outcomes: [{ result: coverage(docs, { files: 20_000, fingerprinted: 3000 }) }],
          },
          { cmd: 'get_coverage', args: { id: photos.id }, outcomes: [{ result: coverage(photos) }] },
        ],
      },
    });
    await page.clock.runFor(500);
    await expect.poll(async () => (await readCoverage(page, 'Документы'))?.lines).toEqual([ru('Отпечатки есть у 3 000 из 20 000 файлов')]);
    expect(await readCoverage(page, 'Фото')).toBeNull();

    // A day of nothing happening asks nothing.
    await page.clock.runFor(24 * 3600_000);
    expect(await fake.callsOf('get_coverage')).toHaveLength(2);

    const verified = { ...docs, last_message: 'Всё в порядке: полная проверка — прочитаны все 20000 файлов' };
    await fake.script('list_backups', { result: [verified, photos] });
    await fake.scriptWhen('get_coverage', { id: docs.id }, { result: coverage(docs, { files: 20_000, fingerprinted: 20_000, reread_since: REREAD_AT }) });
    await fake.scriptWhen('get_coverage', { id: photos.id }, { result: coverage(photos) });
    await fake.fire('backup-checked', docs.id);
    await page.clock.runFor(500);
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({ lines: [REREAD_LINE], beside: null });
    expect(await readCard(page, 'Документы')).toMatchObject({ message: verified.last_message, actions: actions(CHECK, VERIFY) });
    // The list came again, so every card asked again.
    expect([await coverageCalls(fake, docs), await coverageCalls(fake, photos)]).toEqual([2, 2]);
  });
});

describe('full verification', () => {
  it('runs from "Проверить полностью" with the verification line, and stops on "Остановить"', async () => {
    const { page, fake, errors } = await open({
      fake: {
        queues: { list_backups: [{ result: [docs, photos] }] },
        when: [{ cmd: 'get_coverage', args: { id: docs.id }, outcomes: [{ result: coverage(docs, { files: 20_000, fingerprinted: 20_000 }) }] }],
      },
    });
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(actions(CHECK, VERIFY));
    const before = await readCard(page, 'Документы');

    await cardButton(page, 'Документы', 'Проверить полностью').click();
    await expect.poll(() => readProgress(page, 'Документы')).toEqual({
      bar: 'moving',
      label: 'Ход проверки',
      text: 'Полная проверка: Проверяю…',
    });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK_WAITS, VERIFYING, STOP));
    expect(await fake.callsOf('verify_backup')).toEqual([{ id: docs.id }]);
    expect(await fake.callsOf('run_check_now')).toEqual([]);

    const reading = { full: true, filesPlanned: 20_000, bytesPlanned: 4.8 * GB };
    await fake.progress(progress(docs, 'walking', { full: true, filesDone: 12_000, bytesDone: 2.1 * GB }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.text).toBe(
      ru('Полная проверка: Проверяю… найдено файлов: 12 000 · 2,1 ГБ'),
    );
    await fake.progress(progress(docs, 'hashing', { ...reading, filesDone: 5000, bytesDone: 1.2 * GB }));
    await expect.poll(() => readProgress(page, 'Документы')).toEqual({
      bar: [1.2 * GB, 4.8 * GB],
      label: 'Ход проверки',
      text: ru('Полная проверка: Проверяю… 5 000 из 20 000 файлов · 1,2 ГБ из 4,8 ГБ'),
    });
    // Another backup's card goes on as it was.
    expect(await readProgress(page, 'Фото')).toBeNull();
    expect(await actionsOf(page, 'Фото')).toEqual(actions(CHECK));

    await cardButton(page, 'Документы', 'Остановить').click();
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(actions(CHECK_WAITS, VERIFYING, STOPPING));
    expect(await fake.callsOf('stop_check')).toEqual([{ id: docs.id }]);
    await fake.settle('stop_check', { result: true });

    // A stopped verification keeps what it read; the card asks how far it got once its call is over.
    await fake.scriptWhen('get_coverage', { id: docs.id }, {
      result: coverage(docs, { files: 20_000, fingerprinted: 20_000, verification: unfinished(20_000, 5000) }),
    });
    await fake.progress(progress(docs, 'ended', { full: true, stopped: true }));
    await expect.poll(() => readProgress(page, 'Документы')).toBeNull();
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK_WAITS, VERIFYING));
    expect(await coverageCalls(fake, docs)).toBe(1);

    await fake.settle('verify_backup', { result: docs });
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({
      lines: [ru('Полная проверка прервана: прочитано 5 000 из 20 000 файлов')],
      beside: null,
    });
    expect(await readCard(page, 'Документы')).toEqual({ ...before, actions: actions(CHECK, CONTINUE) });
    expect(await coverageCalls(fake, docs)).toBe(2);
    // Nothing was recorded, so the list is not asked for again.
    expect(await fake.callsOf('list_backups')).toHaveLength(1);
    expect(await readCardErrors(page, 'Документы')).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('continues an interrupted verification with the same command, and shows what it recorded', async () => {
    const interrupted = coverage(docs, { files: 10_000, fingerprinted: 10_000, verification: unfinished(10_000, 5000) });
    const { page, fake } = await withCoverage({ result: interrupted });
    await cardButton(page, 'Документы', 'Продолжить полную проверку').click();
    // What is left is the progress's to tell while the verification goes on.
    await expect.poll(() => readCoverage(page, 'Документы')).toBeNull();
    expect(await readProgress(page, 'Документы')).toMatchObject({ text: 'Полная проверка: Проверяю…' });
    expect(await fake.callsOf('verify_backup')).toEqual([{ id: docs.id }]);

    const verified = {
      ...docs,
      last_check_at: '2026-03-14T08:40:00+00:00',
      last_message: 'Всё в порядке: полная проверка — прочитаны все 10000 файлов',
    };
    await fake.scriptWhen('get_coverage', { id: docs.id }, { result: coverage(docs, { files: 10_000, fingerprinted: 10_000, reread_since: REREAD_AT }) });
    await fake.progress(progress(docs, 'ended', { full: true }));
    await fake.settle('verify_backup', { result: verified });
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({ lines: [REREAD_LINE], beside: null });
    expect(await readCard(page, 'Документы')).toMatchObject({ message: verified.last_message, actions: actions(CHECK, VERIFY) });
  });

  it('shows a verification started elsewhere through its events, and asks for the coverage when it is over', async () => {
    const { page, fake, errors } = await withCoverage({
      result: coverage(docs, { files: 10_000, fingerprinted: 6000, verification: unfinished(10_000, 5000) }),
    });
    await expect.poll(async () => (await readCoverage(page, 'Документы'))?.beside).toEqual([
      'btn btn-ghost btn-small',
      'Продолжить полную проверку',
      false,
    ]);

    await fake.progress(progress(docs, 'hashing', { full: true, filesDone: 5200, filesPlanned: 10_000 }));
    await expect.poll(async () => (await readProgress(page, 'Документы'))?.text).toBe(ru('Полная проверка: Проверяю… 5 200 из 10 000 файлов'));
    expect(await readCoverage(page, 'Документы')).toEqual({
      lines: [ru('Отпечатки есть у 6 000 из 10 000 файлов')],
      beside: ['btn btn-ghost btn-small', 'Проверяю…', true],
    });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK_WAITS, STOP));

    // Ended without a record (stopped from elsewhere): the end alone brings the new figures.
    await fake.scriptWhen('get_coverage', { id: docs.id }, {
      result: coverage(docs, { files: 10_000, fingerprinted: 6500, verification: unfinished(10_000, 5500) }),
    });
    await fake.progress(progress(docs, 'ended', { full: true, stopped: true }));
    await expect.poll(() => readCoverage(page, 'Документы')).toEqual({
      lines: [ru('Отпечатки есть у 6 500 из 10 000 файлов'), ru('Полная проверка прервана: прочитано 5 500 из 10 000 файлов')],
      beside: ['btn btn-ghost btn-small', 'Продолжить полную проверку', false],
    });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK));
    expect(await fake.callsOf('list_backups')).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it('offers the verification beside the line of files without a fingerprint, and runs it from there', async () => {
    const { page, fake } = await withCoverage({ result: coverage(docs, { files: 100_000, fingerprinted: 3000 }) });
    const offer = page.locator('.backup-coverage-offer');
    await offer.getByRole('button', { name: 'Проверить полностью Документы', exact: true }).waitFor();
    // The one button of the card, on the line's own row rather than among the actions.
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK));
    const row = await offer.evaluate((el) => {
      const [line, button] = [el.querySelector('p')!, el.querySelector('button')!].map((e) => e.getBoundingClientRect());
      return { sideBySide: button.left >= line.right && button.top < line.bottom && line.top < button.bottom };
    });
    expect(row).toEqual({ sideBySide: true });

    await cardButton(page, 'Документы', 'Проверить полностью').click();
    await expect.poll(async () => (await readCoverage(page, 'Документы'))?.beside).toEqual(['btn btn-ghost btn-small', 'Проверяю…', true]);
    expect(await readProgress(page, 'Документы')).toMatchObject({ text: 'Полная проверка: Проверяю…' });
    expect(await actionsOf(page, 'Документы')).toEqual(actions(CHECK_WAITS, STOP));
    expect(await fake.callsOf('verify_backup')).toEqual([{ id: docs.id }]);
  });

  // A check and a verification of one backup exclude each other, whoever started either.
  it.each<{ label: string; start: (page: Page, fake: Fake) => Promise<unknown>; run: Button[]; text: string }>([
    {
      label: 'a check seen through its events',
      start: (_page, fake) => fake.progress(progress(docs, 'walking', { filesDone: 3 })),
      run: [CHECKING, VERIFY_WAITS, STOP],
      text: 'Проверяю… найдено файлов: 3',
    },
    {
      label: 'a verification seen through its events',
      start: (_page, fake) => fake.progress(progress(docs, 'walking', { filesDone: 3, full: true })),
      run: [CHECK_WAITS, VERIFYING, STOP],
      text: 'Полная проверка: Проверяю… найдено файлов: 3',
    },
    {
      label: 'the card’s own check',
      start: (page) => cardButton(page, 'Документы', 'Проверить сейчас').click(),
      run: [CHECKING, VERIFY_WAITS, STOP],
      text: 'Проверяю…',
    },
    {
      label: 'the card’s own verification',
      start: (page) => cardButton(page, 'Документы', 'Проверить полностью').click(),
      run: [CHECK_WAITS, VERIFYING, STOP],
      text: 'Полная проверка: Проверяю…',
    },
  ])('holds both run buttons during $label', async ({ start, run, text }) => {
    const { page, fake } = await withCoverage({ result: coverage(docs) });
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(actions(CHECK, VERIFY));
    await start(page, fake);
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(actions(...run));
    expect(await readProgress(page, 'Документы')).toMatchObject({ text });
  });

  it.each([
    {
      label: 'a check during a verification',
      press: 'Проверить сейчас',
      cmd: 'run_check_now',
      refusal: 'Сейчас идёт полная проверка этого бэкапа — обычная проверка не нужна, пока она не закончится',
      other: 'Проверить полностью',
    },
    {
      label: 'a verification during a check',
      press: 'Проверить полностью',
      cmd: 'verify_backup',
      refusal: 'Этот бэкап сейчас проверяется — полную проверку можно начать, когда проверка закончится',
      other: 'Проверить сейчас',
    },
    {
      label: 'a second verification',
      press: 'Проверить полностью',
      cmd: 'verify_backup',
      refusal: 'Полная проверка этого бэкапа уже идёт',
      other: 'Проверить сейчас',
    },
  ])('says in one line why $label was refused, until the next run is asked for', async ({ press, cmd, refusal, other }) => {
    const { page, fake, errors } = await withCoverage({ result: coverage(docs) });
    await expect.poll(() => actionsOf(page, 'Документы')).toEqual(actions(CHECK, VERIFY));
    const before = await readCard(page, 'Документы');

    await cardButton(page, 'Документы', press).click();
    await fake.settle(cmd, { error: refusal });
    await expect.poll(() => readCardErrors(page, 'Документы')).toEqual([refusal]);
    // The card keeps what it showed, and offers both runs again.
    expect(await readCard(page, 'Документы')).toEqual(before);
    const line = await page.locator('.backup-card > .backup-check-error').evaluate((el) => ({
      className: el.className,
      oneLine: el.getBoundingClientRect().height < parseFloat(getComputedStyle(el).lineHeight) * 1.5,
      inside: el.getBoundingClientRect().right <= el.closest('.backup-card')!.getBoundingClientRect().right,
    }));
    expect(line).toEqual({ className: 'form-error backup-check-error', oneLine: true, inside: true });

    await cardButton(page, 'Документы', other).click();
    await expect.poll(() => readCardErrors(page, 'Документы')).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('narrow window', () => {
  it.each<[string, Coverage]>([
    ['files without a fingerprint and an interrupted verification', coverage(docs, { files: 1_234_567, fingerprinted: 3000, verification: unfinished(1_234_567, 1_000_000), reread_since: REREAD_AT })],
    ['an interrupted verification among the actions', coverage(docs, { files: 1_234_567, fingerprinted: 1_234_567, verification: unfinished(1_234_567, 1_000_000) })],
  ])('keeps %s within the card', async (_case, answer) => {
    const { page } = await open({
      viewport: { width: 480, height: 700 },
      fake: {
        queues: { list_backups: [{ result: [docs] }] },
        when: [{ cmd: 'get_coverage', args: { id: docs.id }, outcomes: [{ result: answer }] }],
      },
    });
    await page.getByRole('button', { name: 'Продолжить полную проверку Документы', exact: true }).waitFor();
    const overflow = await page.evaluate(() => {
      const card = document.querySelector('.backup-card')!.getBoundingClientRect();
      return {
        out: [...document.querySelectorAll('.backup-coverage *, .backup-card-actions > *')].filter((el) => {
          const box = el.getBoundingClientRect();
          return box.left < card.left || box.right > card.right;
        }).length,
        pageScrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
      };
    });
    expect(overflow).toEqual({ out: 0, pageScrolls: false });
  });
});
