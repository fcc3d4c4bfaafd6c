// The notification addresses in «Настройки»: the list from get_settings, adding one,
// changing, testing and removing one at once through its own command, and following
// alerts-changed.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Alert } from '../../src/types';
import { alertAddress, backup, readScreen, testPing, useBrowser, type Fake, type FakeConfig, type Outcome } from './harness';

const { open } = useBrowser();

const HINT =
  'По этим адресам Тальмира и talmira-cli сообщают об итогах проверок — чтобы о проблеме с бэкапом ' +
  'вы узнали и вдали от этого компьютера. Несколько компьютеров могут писать в один топик ntfy ' +
  'или на один почтовый ящик. Изменения в этом разделе действуют сразу, без «Сохранить».';
const URL_HINT =
  'mailto://, mailtos://, ntfy://, ntfys://, gotify://, gotifys://, tgram://, discord://, json:// или jsons://. ' +
  'Пароли и токены из адреса остаются в программе: в списке видны только служба и сервер.';
const NONE = 'Адресов пока нет — уведомления никуда не отправляются.';
const REFUSED = 'Адрес для уведомлений: у mailto:// нет получателя — добавьте ?to=АДРЕС';
const MAIL_FAILURE = 'Не удалось отправить письмо через smtp.example.org:587: сервер отверг пароль (535)';
const DELIVERED = 'Проверочное сообщение доставлено: ntfy.sh ответил 200';
const NOT_DELIVERED = 'Сообщение для smtp.example.org:587 не доставлено: сервер не принимает соединения';

const docs = backup({ name: 'Документы', last_status: 'ok', last_check_at: '2026-03-09T07:00:00+00:00' });
const mail = alertAddress({ service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: MAIL_FAILURE });
const ntfy = alertAddress({ service: 'ntfy', host: 'ntfy.sh', level: 'warnings' });
const telegram = alertAddress({ service: 'telegram', host: 'api.telegram.org', level: 'all' });
const three = [mail, ntfy, telegram];

const stored = (alerts?: unknown[]) => ({ metrics_dir: '', metrics_error: null, autostart_offered: true, ...(alerts ? { alerts } : {}) });

/** Opens the page and the settings dialog over `alerts` (three addresses unless told), read once the section shows them. */
async function openAlerts(
  options: { alerts?: unknown[]; settings?: Outcome; fake?: FakeConfig; waitForList?: boolean } = {},
): Promise<{ page: Page; fake: Fake; errors: string[] }> {
  const { page, fake, errors } = await open({
    fake: {
      ...options.fake,
      queues: { list_backups: [{ result: [docs] }], ...options.fake?.queues },
      defaults: {
        get_settings: options.settings ?? { result: stored(options.alerts ?? three) },
        'plugin:autostart|is_enabled': { result: false },
        ...options.fake?.defaults,
      },
    },
  });
  await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы']);
  await page.getByRole('button', { name: 'Настройки', exact: true }).click();
  await page.locator('form.modal').waitFor();
  if (options.waitForList !== false) await expect.poll(async () => (await readAlerts(page)).note).not.toBe('Загрузка…');
  return { page, fake, errors };
}

/** The section as a person reads it: its rows, and the form that adds one. */
function readAlerts(page: Page) {
  return page.locator('form.modal .alerts').evaluate((section) => {
    const text = (el: Element | null | undefined) => el?.textContent ?? null;
    const described = (el: Element) =>
      (el.getAttribute('aria-describedby') ?? '')
        .split(' ')
        .filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent ?? `no #${id}`);
    const button = (el: HTMLButtonElement) => [el.textContent, !el.disabled && el.getAttribute('aria-disabled') !== 'true'];
    const input = section.querySelector<HTMLInputElement>('#settings-alert-url')!;
    const addRow = section.querySelector('.alert-add-row')!;
    return {
      group: [section.getAttribute('role'), text(section.querySelector('h3')), described(section)],
      note: text(section.querySelector(':scope > p.alerts-note')),
      rows: [...section.querySelectorAll<HTMLLIElement>('ul.alert-list > li.alert-row')].map((row) => {
        const select = row.querySelector<HTMLSelectElement>('select')!;
        const answer = row.querySelector(':scope > p[id$="-answer"]');
        return {
          name: text(row.querySelector('.alert-name')),
          level: text(select.selectedOptions[0]),
          weekly: row.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked,
          failure: text(row.querySelector(':scope > p.form-error.alert-failure')),
          answer: answer ? { role: answer.getAttribute('role'), classes: answer.className, text: answer.textContent } : null,
          error: text(row.querySelector(':scope > p.alert-error')),
          buttons: [...row.querySelectorAll<HTMLButtonElement>('.alert-row-actions > button')].map(button),
        };
      }),
      add: {
        value: input.value,
        disabled: input.disabled,
        invalid: input.getAttribute('aria-invalid'),
        described: described(input),
        under: text(input.closest('.field')?.querySelector(':scope > p.field-error[role="alert"]')),
        level: text(addRow.querySelector('select')!.selectedOptions[0]),
        weekly: addRow.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked,
        button: button(addRow.querySelector<HTMLButtonElement>(':scope > button')!),
      },
    };
  });
}

const idleAdd = {
  value: '',
  disabled: false,
  invalid: null,
  described: [URL_HINT],
  under: null,
  level: 'Проблемы и предупреждения',
  weekly: false,
  button: ['Добавить', true],
};
const idleButtons = [
  ['Отправить проверочное', true],
  ['Убрать', true],
];

const urlField = (page: Page) => page.getByRole('textbox', { name: 'Новый адрес для уведомлений', exact: true });

function escapeRegExp(text: string) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The row of the address named so, as «ntfy ntfy.sh». */
const row = (page: Page, name: string) =>
  page.locator('li.alert-row').filter({ has: page.locator('.alert-name', { hasText: new RegExp(`^${escapeRegExp(name)}$`) }) });
const rowButton = (page: Page, name: string, label: string) => row(page, name).getByRole('button', { name: label, exact: true });

/** The focused element: a row by its name, or a control by its id, name or text. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement!;
    if (el.matches('li.alert-row')) return `row ${el.querySelector('.alert-name')?.textContent}`;
    return `${el.tagName.toLowerCase()} ${el.id || el.getAttribute('name') || el.textContent}`;
  });

/** The commands about addresses, in the order they were sent. */
const alertCalls = (page: Page) =>
  page.evaluate(() =>
    window.__fake.calls.filter((call) => /_alert$|^update_settings$/.test(call.cmd)).map((call) => [call.cmd, call.args]),
  );

describe('the list of addresses', () => {
  it.each<{ label: string; alerts: unknown[] | undefined; note: string | null; rows: Array<Record<string, unknown>> }>([
    {
      label: 'three addresses, one failing',
      alerts: three,
      note: null,
      rows: [
        { name: 'Почта smtp.example.org:587', level: 'Только проблемы', weekly: true, failure: MAIL_FAILURE },
        { name: 'ntfy ntfy.sh', level: 'Проблемы и предупреждения', weekly: false, failure: null },
        { name: 'Telegram api.telegram.org', level: 'Каждая проверка', weekly: false, failure: null },
      ],
    },
    {
      label: 'every service by its name, in the order added, a newer version’s words as they are',
      alerts: [
        alertAddress({ id: 105, service: 'json', host: 'hooks.example.org', level: 'all' }),
        alertAddress({ id: 101, service: 'gotify', host: 'push.example.org' }),
        alertAddress({ id: 103, service: 'discord', host: 'discord.com' }),
        { id: 107, service: 'matrix', host: 'matrix.org', level: 'failures', weekly: false, last_failure: null },
        { id: 108, service: 'ntfy', host: 'anna:s3cret@ntfy.example.org/тема', level: 'warnings' },
      ],
      note: null,
      rows: [
        { name: 'Gotify push.example.org', level: 'Проблемы и предупреждения', weekly: false, failure: null },
        { name: 'Discord discord.com', level: 'Проблемы и предупреждения', weekly: false, failure: null },
        { name: 'JSON hooks.example.org', level: 'Каждая проверка', weekly: false, failure: null },
        { name: 'matrix matrix.org', level: 'Другой уровень', weekly: false, failure: null },
        { name: 'ntfy ntfy.example.org', level: 'Проблемы и предупреждения', weekly: false, failure: null },
      ],
    },
    { label: 'none', alerts: [], note: NONE, rows: [] },
    { label: 'none from a version before addresses', alerts: undefined, note: NONE, rows: [] },
  ])('shows what get_settings says: $label', async ({ alerts, note, rows }) => {
    const { page, fake, errors } = await openAlerts({ settings: { result: stored(alerts) } });
    expect(await readAlerts(page)).toEqual({
      group: ['group', 'Уведомления', [HINT]],
      note,
      rows: rows.map((shown) => ({ ...shown, answer: null, error: null, buttons: idleButtons })),
      add: idleAdd,
    });
    // The secrets of an address never reach the page, in any attribute either.
    expect(await page.locator('form.modal').innerHTML()).not.toContain('s3cret');
    expect(await fake.callsOf('get_settings')).toEqual([{}]);
    expect(await alertCalls(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('takes no address until the settings are read, and reads them at alerts-changed after a failed read', async () => {
    const { page, fake } = await openAlerts({ settings: { hold: true }, waitForList: false });
    expect(await readAlerts(page)).toMatchObject({ note: 'Загрузка…', rows: [], add: { disabled: true, button: ['Добавить', false] } });
    await fake.settle('get_settings', { error: 'database is locked' });
    await expect.poll(async () => (await readAlerts(page)).note).toBe('Адреса для уведомлений не прочитаны.');
    expect((await readAlerts(page)).add.disabled).toBe(true);

    await fake.fire('alerts-changed');
    await fake.settle('get_settings', { result: stored([ntfy]) });
    await expect.poll(async () => (await readAlerts(page)).rows.map((shown) => shown.name)).toEqual(['ntfy ntfy.sh']);
    expect((await readAlerts(page)).add).toEqual(idleAdd);
  });
});

describe('adding an address', () => {
  const TYPED = '  ntfys://ntfy.sh/моя-тема ';
  const added = alertAddress({ service: 'ntfy', host: 'ntfy.sh', level: 'all', weekly: true });

  it.each([
    { label: '«Добавить»', press: (page: Page) => page.getByRole('button', { name: 'Добавить', exact: true }).click() },
    { label: 'Enter in the address', press: (page: Page) => urlField(page).press('Enter') },
    { label: 'Enter on the weekly box', press: (page: Page) => page.locator('.alert-add-row input[type="checkbox"]').press('Enter') },
  ])('sends it trimmed with the level and summary chosen, by $label, and shows it last', async ({ press }) => {
    const { page, fake, errors } = await openAlerts({ alerts: [mail], fake: { queues: { add_alert: [{ hold: true }] } } });
    await urlField(page).fill(TYPED);
    await page.getByRole('combobox', { name: 'О чём сообщать' }).last().selectOption({ label: 'Каждая проверка' });
    await page.locator('.alert-add-row input[type="checkbox"]').check();
    await press(page);
    await fake.waitPending('add_alert');
    expect((await readAlerts(page)).add).toEqual({ ...idleAdd, value: TYPED, level: 'Каждая проверка', weekly: true, button: ['Добавляю…', false] });
    // One at a time.
    await urlField(page).press('Enter');
    expect(await alertCalls(page)).toEqual([['add_alert', { url: 'ntfys://ntfy.sh/моя-тема', level: 'all', weekly: true }]]);

    await fake.settle('add_alert', { result: added });
    await expect.poll(async () => (await readAlerts(page)).rows.map((shown) => shown.name)).toEqual(['Почта smtp.example.org:587', 'ntfy ntfy.sh']);
    expect(await readAlerts(page)).toMatchObject({
      rows: [{}, { level: 'Каждая проверка', weekly: true, failure: null }],
      add: idleAdd,
    });
    // The dialog stays, with the focus on the row just added.
    expect(await readScreen(page)).toMatchObject({ dialog: true });
    await expect.poll(() => focused(page)).toBe('row ntfy ntfy.sh');
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'a refused address as the field’s fault', outcome: { error: REFUSED, reason: 'input_refused' }, invalid: 'true', focus: 'input settings-alert-url' },
    { label: 'a failed call as no fault of the field', outcome: { error: 'database is locked' }, invalid: null, focus: 'button Добавить' },
  ])('shows $label under the field, keeping what was typed', async ({ outcome, invalid, focus }) => {
    const { page, fake } = await openAlerts({ alerts: [], fake: { queues: { add_alert: [outcome] } } });
    await urlField(page).fill('mailto://smtp.example.org');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(async () => (await readAlerts(page)).add.under).toBe(outcome.error);
    expect(await readAlerts(page)).toEqual({
      group: expect.anything(),
      note: NONE,
      rows: [],
      add: { ...idleAdd, value: 'mailto://smtp.example.org', invalid, described: [URL_HINT, outcome.error], under: outcome.error },
    });
    expect(await focused(page)).toBe(focus);
    // Nothing goes to the dialog's own error line.
    expect(await page.locator('form.modal > p.form-error').count()).toBe(0);

    // Typing again takes the complaint away.
    await urlField(page).press('End');
    await page.keyboard.type('?to=anna@example.org');
    expect((await readAlerts(page)).add).toEqual({ ...idleAdd, value: 'mailto://smtp.example.org?to=anna@example.org' });
    expect(await fake.callsOf('add_alert')).toHaveLength(1);
  });

  it('asks for an address when there is none, and sends nothing', async () => {
    const { page } = await openAlerts();
    await urlField(page).fill('   ');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    const needs = 'Введите адрес для уведомлений';
    expect((await readAlerts(page)).add).toEqual({ ...idleAdd, value: '   ', invalid: 'true', described: [URL_HINT, needs], under: needs });
    expect(await focused(page)).toBe('input settings-alert-url');
    expect(await alertCalls(page)).toEqual([]);
  });

  it('keeps an address typed over while the last one was added', async () => {
    const { page, fake } = await openAlerts({ alerts: [], fake: { queues: { add_alert: [{ hold: true }] } } });
    await urlField(page).fill('ntfys://ntfy.sh/первая');
    await urlField(page).press('Enter');
    await fake.waitPending('add_alert');
    await urlField(page).fill('ntfys://ntfy.sh/вторая');
    await fake.settle('add_alert', { result: alertAddress() });
    await expect.poll(async () => (await readAlerts(page)).rows).toHaveLength(1);
    expect((await readAlerts(page)).add.value).toBe('ntfys://ntfy.sh/вторая');
    expect(await focused(page)).toBe('input settings-alert-url');
  });

  it.each([
    { label: 'adds an address typed and not added, then closes', outcome: { result: alertAddress() }, closed: true },
    { label: 'keeps the dialog open over a refused one, saving nothing else', outcome: { error: REFUSED, reason: 'input_refused' }, closed: false },
  ])('«Сохранить» $label', async ({ outcome, closed }) => {
    const { page } = await openAlerts({
      alerts: [],
      fake: { queues: { add_alert: [outcome] }, defaults: { update_settings: { result: stored() } } },
    });
    await page.getByLabel('Папка для метрик Prometheus').fill('/srv/metrics');
    await urlField(page).fill('mailto://smtp.example.org');
    await page.getByRole('button', { name: 'Сохранить', exact: true }).click();
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(!closed);
    if (closed) {
      expect(await alertCalls(page)).toEqual([
        ['add_alert', { url: 'mailto://smtp.example.org', level: 'warnings', weekly: false }],
        ['update_settings', { changes: { metrics_dir: '/srv/metrics' } }],
      ]);
    } else {
      await expect.poll(async () => (await readAlerts(page)).add.under).toBe(REFUSED);
      expect(await alertCalls(page)).toEqual([['add_alert', { url: 'mailto://smtp.example.org', level: 'warnings', weekly: false }]]);
      expect(await page.getByRole('button', { name: 'Сохранить', exact: true }).isEnabled()).toBe(true);
    }
  });

  it('«Сохранить» pressed while an address is being added waits for it, and closes', async () => {
    const { page, fake } = await openAlerts({ alerts: [], fake: { queues: { add_alert: [{ hold: true }] } } });
    await urlField(page).fill('ntfys://ntfy.sh/моя-тема');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await fake.waitPending('add_alert');
    await page.getByRole('button', { name: 'Сохранить', exact: true }).click();
    expect(await page.locator('.modal-actions > button[type="submit"]').textContent()).toBe('Сохраняю…');
    await fake.settle('add_alert', { result: alertAddress() });
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(false);
    expect(await fake.callsOf('add_alert')).toHaveLength(1);
  });
});

describe('an address in the list', () => {
  it.each([
    {
      label: 'its level',
      change: (page: Page) => row(page, 'ntfy ntfy.sh').getByRole('combobox').selectOption({ label: 'Только проблемы' }),
      changes: { level: 'problems' },
      shown: { level: 'Только проблемы', weekly: false },
    },
    {
      label: 'its weekly summary',
      change: (page: Page) => row(page, 'ntfy ntfy.sh').getByRole('checkbox', { name: 'Сводка раз в неделю' }).check(),
      changes: { weekly: true },
      shown: { level: 'Проблемы и предупреждения', weekly: true },
    },
  ])('changes $label at once, without «Сохранить», and «Отмена» after it takes nothing back', async ({ change, changes, shown }) => {
    const { page, fake, errors } = await openAlerts({ fake: { queues: { update_alert: [{ hold: true }] } } });
    await change(page);
    await fake.waitPending('update_alert');
    // Shown as chosen while the call is out.
    expect((await readAlerts(page)).rows[1]).toMatchObject(shown);
    expect(await alertCalls(page)).toEqual([['update_alert', { id: ntfy.id, changes }]]);
    await fake.settle('update_alert', { result: { ...ntfy, ...changes } });
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    expect((await readAlerts(page)).rows[1]).toMatchObject({ ...shown, error: null });

    await page.getByRole('button', { name: 'Отмена', exact: true }).click();
    expect((await readScreen(page)).dialog).toBe(false);
    expect(await alertCalls(page)).toEqual([['update_alert', { id: ntfy.id, changes }]]);
    expect(errors).toEqual([]);
  });

  it('sends every change of a level stepped through, and shows the last one answered', async () => {
    const { page, fake } = await openAlerts();
    await fake.setDefault('update_alert', { hold: true });
    const level = row(page, 'ntfy ntfy.sh').getByRole('combobox');
    await level.selectOption('all');
    await level.selectOption('problems');
    await fake.waitPending('update_alert', 2);
    await fake.settle('update_alert', { result: { ...ntfy, level: 'all' } });
    expect((await readAlerts(page)).rows[1].level).toBe('Только проблемы');
    await fake.settle('update_alert', { result: { ...ntfy, level: 'problems' } });
    expect(await fake.callsOf('update_alert')).toEqual([
      { id: ntfy.id, changes: { level: 'all' } },
      { id: ntfy.id, changes: { level: 'problems' } },
    ]);
    expect((await readAlerts(page)).rows[1].level).toBe('Только проблемы');
  });

  it('puts back a change that failed, says why in its row, and reads the list again', async () => {
    const { page, fake } = await openAlerts({ fake: { queues: { update_alert: [{ error: 'database is locked' }] } } });
    // Put back before a check of the box could see it change.
    await row(page, 'Почта smtp.example.org:587').getByRole('checkbox').click();
    await expect.poll(async () => (await readAlerts(page)).rows[0].error).toBe('Не удалось изменить: database is locked');
    expect((await readAlerts(page)).rows[0]).toMatchObject({ weekly: true, level: 'Только проблемы' });
    await expect.poll(() => fake.callsOf('get_settings')).toHaveLength(2);
  });

  it.each([
    { label: 'the first to the next one', removed: 'Почта smtp.example.org:587', id: mail.id, list: three, focus: 'row ntfy ntfy.sh' },
    { label: 'the last to the one before', removed: 'Telegram api.telegram.org', id: telegram.id, list: three, focus: 'row ntfy ntfy.sh' },
    { label: 'the only one to the address field', removed: 'ntfy ntfy.sh', id: ntfy.id, list: [ntfy], focus: 'input settings-alert-url' },
  ])('is removed without a question, and hands the focus of $label', async ({ removed, id, list, focus }) => {
    const { page, fake, errors } = await openAlerts({ alerts: list, fake: { queues: { remove_alert: [{ hold: true }] } } });
    const names = (await readAlerts(page)).rows.map((shown) => shown.name);
    await rowButton(page, removed, 'Убрать').focus();
    await page.keyboard.press('Enter');
    await fake.waitPending('remove_alert');
    expect((await readAlerts(page)).rows[names.indexOf(removed)].buttons).toEqual([
      ['Отправить проверочное', true],
      ['Убираю…', false],
    ]);
    await page.keyboard.press('Enter');
    await fake.settle('remove_alert', { result: null });
    await expect.poll(async () => (await readAlerts(page)).rows.map((shown) => shown.name)).toEqual(names.filter((name) => name !== removed));
    expect(await focused(page)).toBe(focus);
    expect(await fake.confirmTexts()).toEqual([]);
    expect(await alertCalls(page)).toEqual([['remove_alert', { id }]]);
    if (list.length === 1) expect((await readAlerts(page)).note).toBe(NONE);
    expect(errors).toEqual([]);
  });

  it('stays when it could not be removed, saying why', async () => {
    const { page } = await openAlerts({ fake: { queues: { remove_alert: [{ error: 'database is locked' }] } } });
    await rowButton(page, 'ntfy ntfy.sh', 'Убрать').click();
    await expect.poll(async () => (await readAlerts(page)).rows[1].error).toBe('Не удалось убрать: database is locked');
    expect((await readAlerts(page)).rows).toHaveLength(3);
    expect((await readAlerts(page)).rows[1].buttons).toEqual(idleButtons);
  });
});

describe('the test message', () => {
  it.each([
    {
      label: 'a delivered message as news',
      outcome: { result: testPing(true, DELIVERED) },
      answer: { role: 'status', classes: 'field-ok', text: DELIVERED },
    },
    {
      label: 'a message the service did not take as an error',
      outcome: { result: testPing(false, NOT_DELIVERED) },
      answer: { role: 'alert', classes: 'form-error field-error', text: NOT_DELIVERED },
    },
    {
      label: 'an answer that says nothing clear as not delivered',
      outcome: { result: { delivered: 'yes' } },
      answer: { role: 'alert', classes: 'form-error field-error', text: 'Проверочное сообщение не доставлено' },
    },
    {
      label: 'a call that failed as an error',
      outcome: { error: 'Адрес для уведомлений не найден', reason: 'input_refused' },
      answer: { role: 'alert', classes: 'form-error field-error', text: 'Адрес для уведомлений не найден' },
    },
  ])('is held while it is out, keeping the focus, and shows $label in its row', async ({ outcome, answer }) => {
    const { page, fake, errors } = await openAlerts({ fake: { queues: { send_test_alert: [{ hold: true }] } } });
    const button = rowButton(page, 'ntfy ntfy.sh', 'Отправить проверочное');
    const width = await button.evaluate((el) => el.getBoundingClientRect().width);
    await button.focus();
    await page.keyboard.press('Enter');
    await fake.waitPending('send_test_alert');
    expect((await readAlerts(page)).rows[1].buttons).toEqual([
      ['Отправляю…', false],
      ['Убрать', true],
    ]);
    expect(await row(page, 'ntfy ntfy.sh').locator('button').first().evaluate((el) => el.getBoundingClientRect().width)).toBe(width);
    await page.keyboard.press('Enter');
    expect(await fake.callsOf('send_test_alert')).toEqual([{ id: ntfy.id }]);

    await fake.settle('send_test_alert', outcome);
    await expect.poll(async () => (await readAlerts(page)).rows[1].answer).toEqual(answer);
    expect((await readAlerts(page)).rows[1].buttons).toEqual(idleButtons);
    expect(await focused(page)).toBe('button Отправить проверочное');
    // The button is described by its row and what it came to; the other rows heard nothing.
    expect(await row(page, 'ntfy ntfy.sh').locator('button').first().getAttribute('aria-describedby')).toBe(
      `settings-alert-${ntfy.id}-name settings-alert-${ntfy.id}-answer`,
    );
    expect((await readAlerts(page)).rows.map((shown) => shown.answer !== null)).toEqual([false, true, false]);
    expect(await alertCalls(page)).toEqual([['send_test_alert', { id: ntfy.id }]]);
    expect(errors).toEqual([]);
  });

  it('shows the last failure in the error style, tied to the test button, until a delivery works', async () => {
    const { page, fake } = await openAlerts({ fake: { queues: { send_test_alert: [{ result: testPing(true, 'Проверочное сообщение доставлено: smtp.example.org:587 принял письмо') }] } } });
    const failure = row(page, 'Почта smtp.example.org:587').locator('p.alert-failure');
    const look = await failure.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(document.querySelector('.form-error')!).color]);
    expect(look[0]).toBe(look[1]);
    expect(await rowButton(page, 'Почта smtp.example.org:587', 'Отправить проверочное').getAttribute('aria-describedby')).toBe(
      `settings-alert-${mail.id}-name settings-alert-${mail.id}-failure`,
    );
    await rowButton(page, 'Почта smtp.example.org:587', 'Отправить проверочное').click();
    await expect.poll(async () => (await readAlerts(page)).rows[0]).toMatchObject({
      failure: null,
      answer: { role: 'status', text: 'Проверочное сообщение доставлено: smtp.example.org:587 принял письмо' },
    });
    // The native side forgets the failure once delivered, and says so.
    await fake.script('get_settings', { result: stored([{ ...mail, last_failure: null }, ntfy, telegram]) });
    await fake.fire('alerts-changed');
    await expect.poll(() => fake.callsOf('get_settings')).toHaveLength(2);
    expect((await readAlerts(page)).rows[0]).toMatchObject({ failure: null, answer: { role: 'status' } });
  });

  it('closed while it is out, takes its late answer quietly', async () => {
    const { page, fake, errors } = await openAlerts({ fake: { queues: { send_test_alert: [{ hold: true }], update_alert: [{ hold: true }] } } });
    await rowButton(page, 'ntfy ntfy.sh', 'Отправить проверочное').click();
    await row(page, 'ntfy ntfy.sh').getByRole('checkbox').check();
    await fake.waitPending('update_alert');
    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });
    await fake.settle('send_test_alert', { result: testPing(true, DELIVERED) });
    await fake.settle('update_alert', { result: { ...ntfy, weekly: true } });
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    await expect.poll(async () => (await readAlerts(page)).rows).toHaveLength(3);
    expect((await readAlerts(page)).rows[1]).toMatchObject({ answer: null, buttons: idleButtons });
    expect(errors).toEqual([]);
  });
});

describe('alerts-changed', () => {
  it('reads the list again: a failure comes and goes, an address added or removed elsewhere shows, the folder typed stays', async () => {
    const { page, fake, errors } = await openAlerts({ alerts: [ntfy] });
    await page.getByLabel('Папка для метрик Prometheus').fill('/srv/metrics');
    const failure = 'Не удалось отправить уведомление на ntfy.sh: сервер ответил 403';
    const fromCli = alertAddress({ service: 'gotify', host: 'push.example.org' });
    const steps: Array<[Alert[], Array<[string, string | null]>]> = [
      [[{ ...ntfy, last_failure: failure }], [['ntfy ntfy.sh', failure]]],
      [[ntfy, fromCli], [['ntfy ntfy.sh', null], ['Gotify push.example.org', null]]],
      [[fromCli], [['Gotify push.example.org', null]]],
    ];
    for (const [list, shown] of steps) {
      await fake.script('get_settings', { result: stored(list) });
      await fake.fire('alerts-changed');
      await expect.poll(async () => (await readAlerts(page)).rows.map((r) => [r.name, r.failure])).toEqual(shown);
    }
    expect(await fake.callsOf('get_settings')).toHaveLength(4);
    expect(await page.getByLabel('Папка для метрик Prometheus').inputValue()).toBe('/srv/metrics');
    expect(errors).toEqual([]);
  });

  it('keeps a change on its way as chosen', async () => {
    const { page, fake } = await openAlerts({ alerts: [ntfy], fake: { queues: { update_alert: [{ hold: true }] } } });
    await row(page, 'ntfy ntfy.sh').getByRole('combobox').selectOption('all');
    await fake.waitPending('update_alert');
    await fake.script('get_settings', { result: stored([{ ...ntfy, last_failure: 'не доставлено' }]) });
    await fake.fire('alerts-changed');
    await expect.poll(async () => (await readAlerts(page)).rows[0].failure).toBe('не доставлено');
    expect((await readAlerts(page)).rows[0].level).toBe('Каждая проверка');
    await fake.settle('update_alert', { result: { ...ntfy, level: 'all', last_failure: 'не доставлено' } });
    await expect.poll(() => page.evaluate(() => window.__fake.pending('update_alert'))).toBe(0);
    expect((await readAlerts(page)).rows[0].level).toBe('Каждая проверка');
  });

  it('is not listened to once the dialog is closed', async () => {
    const { page, fake } = await openAlerts();
    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });
    await fake.fire('alerts-changed');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    expect(await fake.callsOf('get_settings')).toHaveLength(1);
  });
});
