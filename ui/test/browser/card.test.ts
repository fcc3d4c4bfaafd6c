import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { backup, cardButton, progress, readCard, readCardErrors, readScreen, run, useBrowser, type Outcome } from './harness';

const { open } = useBrowser();

const ACTIONS_IDLE: Array<[string, string, boolean]> = [
  ['btn btn-primary', 'Проверить сейчас', false],
  ['btn btn-ghost', 'История проверок', false],
  ['btn btn-ghost', 'Изменить', false],
  ['btn btn-ghost btn-danger', 'Убрать', false],
];

describe('card layout', () => {
  it.each([
    {
      label: 'never checked',
      record: backup({ name: 'Новый', schedule: 'monthly', last_message: '' }),
      pill: ['Ещё не проверялся', 'status-pill status-pending'],
      message: null,
      meta: [
        ['Проверено', '—'],
        // The scheduler's next pass checks it.
        ['Следующая проверка', 'в ближайшие 15 минут'],
        ['Период', 'Раз в месяц'],
      ],
    },
    {
      label: 'warning, checked across the spring clock change',
      record: backup({
        name: 'Документы',
        schedule: 'weekly',
        last_check_at: '2026-03-25T22:30:00.123456700+00:00',
        last_status: 'warning',
        last_message: 'Самый новый файл старше недели',
      }),
      pill: ['Стоит проверить', 'status-pill status-warning'],
      message: 'Самый новый файл старше недели',
      meta: [
        ['Проверено', '25.03.2026, 23:30'],
        ['Следующая проверка', '01.04.2026, 23:30'],
        ['Период', 'Каждую неделю'],
      ],
    },
    {
      label: 'error',
      record: backup({
        name: 'Сервер',
        last_check_at: '2026-03-03T08:05:00+00:00',
        last_status: 'error',
        last_message: 'Папка не найдена',
      }),
      pill: ['Проблема', 'status-pill status-error'],
      message: 'Папка не найдена',
      meta: [
        ['Проверено', '03.03.2026, 09:05'],
        ['Следующая проверка', '04.03.2026, 09:05'],
        ['Период', 'Каждый день'],
      ],
    },
  ])('$label', async ({ record, pill, message, meta }) => {
    const { page } = await open({ fake: { queues: { list_backups: [{ result: [record] }] } } });
    await expect.poll(() => readCard(page, record.name)).toEqual({
      classes: `backup-card status-border-${record.last_status}`,
      name: record.name,
      path: record.path,
      pathTitle: record.path,
      pill: pill[0],
      pillClasses: pill[1],
      message,
      changedFile: null,
      meta,
      actions: ACTIONS_IDLE,
      history: null,
    });
  });

  it.each([
    { label: 'a long path loses its middle, not the folder at its end', width: 800, path: 'E:\\Резервные копии\\' + 'Ноутбук Анны\\'.repeat(8) + 'Документы 2026' },
    { label: 'so does a long last name, keeping its end', width: 800, path: 'E:\\Копии\\' + 'Очень длинное имя папки '.repeat(8) + 'конец' },
    { label: 'a short path stays whole in the narrowest window', width: 360, path: '/mnt/nas/Фото' },
    { label: 'a path of a drive and one short name stays whole', width: 800, path: 'E:\\1C-backup' },
    { label: 'a long path in the narrowest window', width: 360, path: '\\\\nas\\photo\\Архив семейных фотографий 2009–2026\\Телефон Анны' },
  ])('$label', async ({ path, width }) => {
    const record = backup({ name: 'Путь', path });
    const { page } = await open({ viewport: { width, height: 600 }, fake: { queues: { list_backups: [{ result: [record] }] } } });
    const line = page.locator('.backup-path');
    await line.waitFor();
    const shown = await line.evaluate((el) => {
      const part = (name: string) => {
        const span = el.querySelector<HTMLElement>(`.shortened-path-${name}`)!;
        const text = span.firstElementChild ?? span;
        return {
          text: span.textContent ?? '',
          cut: span.scrollWidth > span.clientWidth,
          ellipsis: getComputedStyle(span).textOverflow,
          width: span.getBoundingClientRect().width,
          // Where the text runs past the box: its start on the left, its end on the right.
          startShown: text.getBoundingClientRect().left >= span.getBoundingClientRect().left - 0.5,
          endShown: text.getBoundingClientRect().right <= span.getBoundingClientRect().right + 0.5,
        };
      };
      const box = el.getBoundingClientRect();
      return {
        head: part('head'),
        tail: part('tail'),
        title: el.getAttribute('title'),
        read: el.querySelector('.visually-hidden')?.textContent,
        hidden: el.querySelector('.shortened-path-shown')?.getAttribute('aria-hidden'),
        width: box.width,
        oneLine: box.height < parseFloat(getComputedStyle(el).fontSize) * 2,
      };
    });
    expect(shown).toMatchObject({ title: path, read: path, hidden: 'true', oneLine: true });
    expect(shown.head.text + shown.tail.text).toBe(path);
    expect(shown.width).toBeLessThanOrEqual(420);
    expect(path.endsWith(shown.tail.text)).toBe(true);
    if (path.length < 40) {
      expect([shown.head.cut, shown.tail.cut]).toEqual([false, false]);
    } else {
      // The start gives way with an ellipsis at its end, and still shows a few letters; the
      // last name is whole, or loses its own start, never its end.
      expect(shown.head).toMatchObject({ cut: true, ellipsis: 'ellipsis', startShown: true });
      expect(shown.head.width).toBeGreaterThan(20);
      expect(shown.tail).toMatchObject({ ellipsis: 'ellipsis', endShown: true });
    }
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth)).toBe(true);
  });

  // Five «Проверить сейчас» in a list of buttons say nothing of which is which: each button
  // is heard with its backup's name, after the words it shows.
  it('names every button with its backup for screen readers', async () => {
    const docs = backup({ name: 'Документы', last_status: 'ok', last_check_at: '2026-03-10T06:00:00+00:00' });
    const photos = backup({ name: 'Фото', last_status: 'ok', last_check_at: '2026-03-10T06:00:00+00:00' });
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs, photos] }] }, defaults: { get_coverage: { result: null } } } });
    await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы', 'Фото']);
    await fake.progress(progress(photos, 'walking'));
    await page.locator('.check-progress').waitFor();
    const names = await page.locator('.backup-card-actions > button').evaluateAll((buttons) =>
      buttons.map((b) =>
        (b.getAttribute('aria-labelledby') ?? '')
          .split(' ')
          .map((id) => document.getElementById(id)?.textContent)
          .join(' '),
      ),
    );
    expect(names).toEqual([
      'Проверить сейчас Документы',
      'История проверок Документы',
      'Изменить Документы',
      'Убрать Документы',
      // What it shows now, as it changes.
      'Проверяю… Фото',
      'Остановить Фото',
      'История проверок Фото',
      'Изменить Фото',
      'Убрать Фото',
    ]);
    // As the browser computes it, and as a list of buttons offers it.
    for (const name of names) expect(await page.getByRole('button', { name, exact: true }).count()).toBe(1);
  });
});

describe('check now', () => {
  const docs = backup({ name: 'Документы', last_status: 'pending' });
  const checked = {
    ...docs,
    last_status: 'ok' as const,
    last_check_at: '2026-03-10T07:00:00+00:00',
    last_message: 'Всё на месте',
  };
  const olderRun = run({ id: 1, backup_id: docs.id, message: 'Первая проверка' });
  const newerRun = run({ id: 2, backup_id: docs.id, started_at: '2026-03-10T07:00:00+00:00', message: 'Вторая проверка' });

  it('shows the check running, then the answered record, without touching a closed panel', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.actions[0]).toEqual(['btn btn-primary', 'Проверяю…', true]);
    expect(await fake.callsOf('run_check_now')).toEqual([{ id: docs.id }]);

    await fake.settle('run_check_now', { result: checked });
    await expect.poll(() => readCard(page, 'Документы')).toMatchObject({
      pill: 'Всё в порядке',
      message: 'Всё на месте',
      actions: ACTIONS_IDLE,
      history: null,
    });
    expect(await fake.callsOf('get_history')).toEqual([]);
  });

  it('refreshes the history only when the panel was open at the press', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs] }], get_history: [{ result: [olderRun] }] } },
    });
    await cardButton(page, 'Документы', 'История проверок').click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.history?.rows).toEqual([
      ['Всё в порядке', '03.03.2026, 09:05', 'Первая проверка'],
    ]);

    await fake.script('run_check_now', { result: checked });
    await fake.script('get_history', { result: [newerRun, olderRun] });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.history?.rows.map((r) => r[2])).toEqual([
      'Вторая проверка',
      'Первая проверка',
    ]);
    expect(await fake.callsOf('get_history')).toEqual([
      { id: docs.id, limit: 20 },
      { id: docs.id, limit: 20 },
    ]);
  });

  it('loads the history once when the panel is opened during a check started with it closed', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await fake.waitPending('run_check_now');
    await fake.script('get_history', { result: [olderRun] });
    await cardButton(page, 'Документы', 'История проверок').click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.history?.rows.length).toBe(1);

    await fake.settle('run_check_now', { result: checked });
    await expect.poll(async () => (await readCard(page, 'Документы'))?.actions[0][1]).toBe('Проверить сейчас');
    expect(await fake.callsOf('get_history')).toHaveLength(1);
  });

  it('keeps the card as it was when the check fails, says why, and forgets it at the next check', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    const before = await (async () => {
      await page.locator('.backup-card').waitFor();
      return readCard(page, 'Документы');
    })();
    const failure = 'Проверка не удалась — ошибка базы данных: database is locked';
    await fake.script('run_check_now', { error: failure });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(() => fake.callsOf('run_check_now')).toHaveLength(1);
    await expect.poll(() => readCard(page, 'Документы')).toEqual(before);
    await expect.poll(() => page.locator('.backup-card .form-error').textContent()).toBe(failure);

    await fake.script('run_check_now', { result: docs });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(() => page.locator('.form-error').count()).toBe(0);
  });
});

describe('history panel', () => {
  const docs = backup({ name: 'Документы' });
  const photos = backup({ name: 'Фото' });

  it('keeps an open panel and its history across a list reload that updates the card', async () => {
    const { page, fake } = await open({
      fake: {
        queues: {
          list_backups: [{ result: [docs, photos] }],
          get_history: [{ result: [run({ id: 7, backup_id: photos.id, status: 'warning', message: 'Пропало 3 файла' })] }],
        },
      },
    });
    await cardButton(page, 'Фото', 'История проверок').click();
    await expect.poll(async () => (await readCard(page, 'Фото'))?.history?.rows.length).toBe(1);

    const rechecked = { ...photos, last_status: 'error' as const, last_message: 'Изменились 2 файла' };
    await fake.script('list_backups', { result: [docs, rechecked] });
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => readCard(page, 'Фото')).toMatchObject({
      pill: 'Проблема',
      message: 'Изменились 2 файла',
      actions: [ACTIONS_IDLE[0], ['btn btn-ghost', 'Скрыть историю', false], ACTIONS_IDLE[2], ACTIONS_IDLE[3]],
      history: { loading: false, empty: null, rows: [['Стоит проверить', '03.03.2026, 09:05', 'Пропало 3 файла']] },
    });
    // The panel's history is not asked for again; the only new call is the card's own
    // look at the check that turned it to an error.
    await expect.poll(() => fake.callsOf('get_history')).toEqual([
      { id: photos.id, limit: 20 },
      { id: photos.id, limit: 1 },
    ]);
  });

  it('shows loading until a history arrives, asks again after a failure, and keeps what arrived', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs] }], get_history: [{ error: 'database is locked' }, { result: [] }] } },
    });
    const toggle = cardButton(page, 'Документы', 'История проверок');
    await toggle.click();
    await expect.poll(() => fake.callsOf('get_history')).toHaveLength(1);
    expect((await readCard(page, 'Документы'))?.history).toEqual({ loading: true, empty: null, rows: [] });

    await cardButton(page, 'Документы', 'Скрыть историю').click();
    expect((await readCard(page, 'Документы'))?.history).toBeNull();
    await toggle.click();
    await expect.poll(async () => (await readCard(page, 'Документы'))?.history).toEqual({
      loading: false,
      empty: 'Пока нет ни одной проверки.',
      rows: [],
    });

    await cardButton(page, 'Документы', 'Скрыть историю').click();
    await toggle.click();
    expect((await readCard(page, 'Документы'))?.history?.empty).toBe('Пока нет ни одной проверки.');
    expect(await fake.callsOf('get_history')).toHaveLength(2);
  });
});

describe('remove', () => {
  const docs = backup({ name: 'Документы' });
  const photos = backup({ name: 'Фото' });

  it.each([
    { answer: false as const, label: 'no' },
    { answer: 'fail' as const, label: 'a failed box' },
  ])('keeps the card on $label', async ({ answer }) => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: [docs] }] } } });
    await cardButton(page, 'Документы', 'Убрать').click();
    // The answer's continuation runs in the same turn as the answer, before the next look.
    await fake.answerConfirm(answer);
    expect(await fake.callsOf('remove_backup')).toEqual([]);
    expect((await readScreen(page)).cards).toEqual(['Документы']);
  });

  it('asks first, removes on yes, and turns the last removal into the empty state', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs, photos] }] }, defaults: { remove_backup: { result: null } } },
    });
    await cardButton(page, 'Фото', 'Убрать').click();
    // The question says what goes with the backup, and what stays.
    await expect.poll(() => fake.confirmTexts()).toEqual([
      'Убрать «Фото» из отслеживаемых бэкапов?\n\n' +
        'Вместе с ним удалятся история его проверок и отпечатки файлов, с которыми сверяются проверки; ' +
        'добавленный снова, он начнёт с нуля. Сами файлы бэкапа останутся на месте.',
    ]);
    // Nothing happens while the box is open.
    expect(await fake.callsOf('remove_backup')).toEqual([]);
    await fake.answerConfirm(true);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: ['Документы'] });
    expect(await fake.callsOf('remove_backup')).toEqual([{ id: photos.id }]);

    await cardButton(page, 'Документы', 'Убрать').click();
    await fake.answerConfirm(true);
    await expect.poll(() => readScreen(page)).toMatchObject({ cards: [], empty: true, headerButtons: ['Проверить обновления', 'Настройки'] });
    expect(await fake.callsOf('list_backups')).toHaveLength(1);
  });

  it('keeps the card when the removal fails', async () => {
    const { page, fake } = await open({
      fake: { queues: { list_backups: [{ result: [docs] }], remove_backup: [{ error: 'database is locked' }] } },
    });
    await cardButton(page, 'Документы', 'Убрать').click();
    await fake.answerConfirm(true);
    await expect.poll(() => fake.callsOf('remove_backup')).toHaveLength(1);
    expect(await readScreen(page)).toMatchObject({ cards: ['Документы'], error: null });
  });
});

describe('a check that could not be recorded', () => {
  const docs = backup({ name: 'Документы', last_status: 'ok', last_message: 'Всё на месте' });
  const photos = backup({ name: 'Фото', last_status: 'ok', last_message: 'Всё на месте' });
  const full = 'Проверка не удалась — ошибка базы данных: database or disk is full';
  const locked = 'Проверка не удалась — ошибка базы данных: database is locked';
  const failed = (of: { id: string }, message: string) => ({ backupId: of.id, message });
  const errorsOf = (page: Page) => Promise.all([readCardErrors(page, 'Документы'), readCardErrors(page, 'Фото')]);

  it('is told on its own card until a check of that backup is recorded', async () => {
    const { page, fake, errors } = await open({ fake: { defaults: { list_backups: { result: [docs, photos] } } } });
    await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы', 'Фото']);

    await fake.fire('check-failed', failed(docs, full));
    await expect.poll(() => errorsOf(page)).toEqual([[full], []]);
    // As the card's own failed check says it: an error line under the last recorded message;
    // the pill no longer says "all is well", since the latest check could not be recorded.
    expect(await page.locator('.backup-card .form-error').evaluate((el) => el.className)).toBe('form-error backup-check-error');
    expect(await readCard(page, 'Документы')).toMatchObject({ pill: 'Проблема', message: 'Всё на месте' });
    expect(await readCard(page, 'Фото')).toMatchObject({ pill: 'Всё в порядке' });

    // A later failure says its own reason; events about no card, or not about a failure, change nothing.
    await fake.fire('check-failed', failed(docs, locked));
    await fake.fire('check-failed', failed({ id: 'another' }, full));
    await fake.fire('check-failed', { backupId: photos.id });
    await expect.poll(() => errorsOf(page)).toEqual([[locked], []]);

    // Another backup's recorded check reloads the list and leaves the failure standing.
    await fake.fire('backup-checked', photos.id);
    await expect.poll(() => fake.callsOf('list_backups')).toHaveLength(2);
    await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы', 'Фото']);
    expect(await errorsOf(page)).toEqual([[locked], []]);

    await fake.fire('backup-checked', docs.id);
    await expect.poll(() => errorsOf(page)).toEqual([[], []]);
    expect(await readCard(page, 'Документы')).toMatchObject({ pill: 'Всё в порядке' });
    expect(await fake.callsOf('list_backups')).toHaveLength(3);
    expect(errors).toEqual([]);
  });

  it.each<{ label: string; answer: Outcome; shown: string[] }>([
    { label: 'answers with the backup unchanged', answer: { result: docs }, shown: [full] },
    // The call fails with the very words of the event: they are said once.
    { label: 'fails with the same reason', answer: { error: full }, shown: [full] },
    { label: 'fails for another reason', answer: { error: locked }, shown: [full, locked] },
  ])('stays when the card\'s own check then $label', async ({ answer, shown }) => {
    const { page, fake } = await open({ fake: { defaults: { list_backups: { result: [docs, photos] } } } });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await fake.waitPending('run_check_now');
    await fake.fire('check-failed', failed(docs, full));
    await expect.poll(() => errorsOf(page)).toEqual([[full], []]);
    await fake.settle('run_check_now', answer);
    await expect.poll(async () => (await readCard(page, 'Документы'))?.actions[0][1]).toBe('Проверить сейчас');
    await expect.poll(() => errorsOf(page)).toEqual([shown, []]);

    // Pressing again keeps it too: only a recorded check clears it.
    await fake.script('run_check_now', { result: docs });
    await cardButton(page, 'Документы', 'Проверить сейчас').click();
    await expect.poll(() => fake.callsOf('run_check_now')).toHaveLength(2);
    await expect.poll(async () => (await readCard(page, 'Документы'))?.actions[0][1]).toBe('Проверить сейчас');
    expect(await errorsOf(page)).toEqual([[full], []]);
  });
});
