import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Backup, BackupChanges } from '../../src/types';
import { backup, cardButton, readCard, readScreen, testPing, useBrowser, type Fake, type OpenOptions } from './harness';

const { open } = useBrowser();

const HINT =
  'Необязательно: сюда Тальмира и talmira-cli сообщают о начале и итоге каждой проверки — для ' +
  'healthchecks.io, Uptime Kuma';
const TOKEN = '5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03';
const PING_URL = `https://hc-ping.com/${TOKEN}`;
const FAILURE = 'Не удалось отправить отметку на hc-ping.com: сервер не ответил за 10 секунд';

const docs = backup({
  name: 'Документы',
  path: 'D:\\Backups\\Documents',
  last_status: 'ok',
  last_check_at: '2026-03-09T07:00:00+00:00',
  last_message: 'Всё на месте: 3 000 файлов',
  ping_url: PING_URL,
});
const photos = backup({ name: 'Фото', path: '/mnt/nas/Фото' });
// A record as the native side sent them before ping addresses existed.
const { ping_url: _url, ping_failure: _failure, ...legacyFields } = backup({ name: 'Старый', path: 'E:\\Старый' });
const legacy = legacyFields as Backup;

async function openList(list: Backup[], extra: OpenOptions = {}): Promise<{ page: Page; fake: Fake; errors: string[] }> {
  const opened = await open({
    ...extra,
    fake: { ...extra.fake, queues: { list_backups: [{ result: list }], ...extra.fake?.queues } },
  });
  await expect.poll(async () => (await readScreen(opened.page)).cards).toEqual(list.map((entry) => entry.name));
  return opened;
}

async function openDialog(page: Page, editing?: string) {
  if (editing) await cardButton(page, editing, 'Изменить').click();
  else await page.getByRole('button', { name: 'Добавить бэкап' }).click();
  await page.locator('form.modal').waitFor();
}

const pingField = (page: Page) => page.getByRole('textbox', { name: 'Адрес для отметок', exact: true });

/** The ping address field as the page builds it, and the dialog's error line. */
function readPingField(page: Page) {
  return page.locator('form.modal').evaluate((form) => {
    const input = form.querySelector<HTMLInputElement>('#backup-ping-url')!;
    return {
      caption: document.querySelector(`label[for="${input.id}"]`)?.textContent ?? null,
      attributes: [input.type, input.name, input.placeholder],
      value: input.value,
      hint: document.getElementById((input.getAttribute('aria-describedby') ?? '').split(' ')[0])?.textContent ?? null,
      // Whether a refusal is tied to the field, and every text that describes it.
      invalid: input.getAttribute('aria-invalid'),
      described: (input.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent ?? null),
      last: [...form.querySelectorAll(':scope > .field')].at(-1) === input.closest('.field'),
      error: form.querySelector('p.form-error')?.textContent ?? null,
    };
  });
}

/** The card's lines about its reports: the quiet host line and the failure line. */
function readPingLines(page: Page, name: string) {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    )!;
    return {
      host: card.querySelector('.backup-card-titles > .backup-ping')?.textContent ?? null,
      failure: card.querySelector(':scope > p.ping-failure')?.textContent ?? null,
    };
  }, name);
}

describe('the ping address field', () => {
  it.each([
    { label: 'adding a backup', list: [docs], editing: undefined, value: '' },
    { label: 'changing a backup with an address', list: [docs], editing: 'Документы', value: PING_URL },
    { label: 'changing a backup without one', list: [photos], editing: 'Фото', value: '' },
    { label: 'changing a backup from before addresses existed', list: [legacy], editing: 'Старый', value: '' },
  ])('comes last, with its hint, $label', async ({ list, editing, value }) => {
    const { page, errors } = await openList(list);
    await openDialog(page, editing);
    expect(await readPingField(page)).toEqual({
      caption: 'Адрес для отметок',
      attributes: ['url', 'ping_url', 'https://hc-ping.com/…'],
      value,
      hint: HINT,
      invalid: null,
      described: [HINT],
      last: true,
      error: null,
    });
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'sends an address typed with spaces around it, trimmed', typed: `  ${PING_URL} `, sent: { ping_url: PING_URL } },
    { label: 'leaves out an address of spaces', typed: '   ', sent: {} },
  ])('adding a backup $label', async ({ typed, sent }) => {
    const added = backup({ name: 'Почта', path: 'F:\\Почта', ...sent });
    const { page, fake } = await openList([docs], { fake: { queues: { add_backup: [{ result: added }] } } });
    await openDialog(page);
    await page.getByLabel('Путь к папке с бэкапом').fill('F:\\Почта');
    await page.getByLabel('Название').fill('Почта');
    await pingField(page).fill(typed);
    await pingField(page).press('Enter');
    await expect.poll(() => readScreen(page)).toMatchObject({ dialog: false, cards: ['Документы', 'Почта'] });
    expect(await fake.callsOf('add_backup')).toEqual([{ new: { name: 'Почта', path: 'F:\\Почта', schedule: 'daily', ...sent } }]);
  });

  it.each<{ label: string; record: Backup; typed: string; changes: BackupChanges }>([
    { label: 'a new address', record: docs, typed: 'https://kuma.example.org/api/push/Xy12AbC', changes: { ping_url: 'https://kuma.example.org/api/push/Xy12AbC' } },
    { label: 'a first address, trimmed', record: photos, typed: `\t${PING_URL}  `, changes: { ping_url: PING_URL } },
    { label: 'an address for a backup from before addresses existed', record: legacy, typed: PING_URL, changes: { ping_url: PING_URL } },
    { label: 'the address removed, as an empty one', record: docs, typed: '', changes: { ping_url: '' } },
  ])('changing a backup sends $label', async ({ record, typed, changes }) => {
    const { page, fake, errors } = await openList([record], { fake: { queues: { update_backup: [{ result: { ...record, ...changes } }] } } });
    await openDialog(page, record.name);
    await pingField(page).fill(typed);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(false);
    expect(await fake.callsOf('update_backup')).toEqual([{ id: record.id, changes }]);
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'the same address with spaces around it, without a call', edit: (page: Page) => pingField(page).fill(`  ${PING_URL}  `), changes: null },
    { label: 'another name, without the address', edit: (page: Page) => page.getByLabel('Название').fill('Документы Анны'), changes: { name: 'Документы Анны' } },
  ])('changing a backup saves $label', async ({ edit, changes }) => {
    const { page, fake } = await openList([docs], { fake: { queues: { update_backup: [{ result: { ...docs, ...changes } }] } } });
    await openDialog(page, 'Документы');
    await edit(page);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(false);
    expect(await fake.callsOf('update_backup')).toEqual(changes === null ? [] : [{ id: docs.id, changes }]);
  });

  // The browser's own check of a url field would stop these before the native side could say why.
  it.each([
    { label: 'without a scheme', typed: 'hc-ping.com/abc', refusal: 'Адрес для отметок должен начинаться с http:// или https://' },
    { label: 'with a space inside', typed: 'https://hc-ping.com/my check', refusal: 'Адрес для отметок не должен содержать пробелов' },
    { label: 'without a host', typed: 'https:///abc', refusal: 'В адресе для отметок нет имени сервера' },
  ])('shows the native refusal of an address $label, keeping it for a fix', async ({ typed, refusal }) => {
    const { page, fake, errors } = await openList([photos], { fake: { queues: { update_backup: [{ error: refusal, reason: 'ping_refused' }] } } });
    await openDialog(page, 'Фото');
    await pingField(page).fill(typed);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    // Under the field, and tied to it for screen readers.
    await expect.poll(() => readPingField(page)).toMatchObject({
      value: typed,
      error: refusal,
      invalid: 'true',
      described: [HINT, refusal],
    });
    expect(await page.locator('#backup-ping-url').evaluate((input) => document.activeElement === input)).toBe(true);
    expect(await fake.callsOf('update_backup')).toEqual([{ id: photos.id, changes: { ping_url: typed } }]);
    expect(await readPingLines(page, 'Фото')).toEqual({ host: null, failure: null });

    await fake.script('update_backup', { result: { ...photos, ping_url: PING_URL } });
    await pingField(page).fill(PING_URL);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(async () => (await readScreen(page)).dialog).toBe(false);
    expect(await readPingLines(page, 'Фото')).toEqual({ host: 'Отметки: hc-ping.com', failure: null });
    expect(errors).toEqual([]);
  });

  it('shows the native refusal of a new backup’s address', async () => {
    const refusal = 'Адрес для отметок слишком длинный — больше 2000 символов';
    const { page, fake } = await openList([docs], { fake: { queues: { add_backup: [{ error: refusal }] } } });
    await openDialog(page);
    await page.getByLabel('Путь к папке с бэкапом').fill('F:\\Почта');
    await page.getByLabel('Название').fill('Почта');
    await pingField(page).fill(`https://hc-ping.com/${'a'.repeat(2000)}`);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(async () => (await readPingField(page)).error).toBe(refusal);
    expect(await fake.callsOf('add_backup')).toHaveLength(1);
    expect((await readScreen(page)).cards).toEqual(['Документы']);
  });
});

describe('the card', () => {
  it.each([
    { label: 'a healthchecks.io address', url: PING_URL, host: 'Отметки: hc-ping.com', secret: TOKEN },
    {
      label: 'an address with a port, a password and a token in its query',
      url: 'http://monitor:p4ssw0rd@192.168.1.20:3001/api/push/Xy12AbC?status=up',
      host: 'Отметки: 192.168.1.20:3001',
      secret: 'p4ssw0rd',
    },
    { label: 'an address whose host cannot be told from a secret', url: 'https://monitor:pa/ss@kuma.local/push', host: 'Отметки: адрес задан', secret: 'pa/ss' },
  ])('of a backup with $label names its host only', async ({ url, host, secret }) => {
    const { page } = await openList([{ ...docs, ping_url: url }]);
    expect(await readPingLines(page, 'Документы')).toEqual({ host, failure: null });
    // Neither in the text nor in a tooltip or any other attribute.
    const html = await page.locator('.backup-list').innerHTML();
    expect(html).not.toContain(secret);
    expect(html).not.toContain(url);
  });

  it.each([
    { label: 'no address', record: photos },
    { label: 'a record from before addresses existed', record: legacy },
  ])('of a backup with $label says nothing of reports', async ({ record }) => {
    const { page } = await openList([record]);
    expect(await readPingLines(page, record.name)).toEqual({ host: null, failure: null });
    expect(await page.locator('.backup-card').textContent()).not.toContain('Отметки');
  });

  it('shows a failed report under the verdict, as a warning that leaves the verdict alone', async () => {
    const { page } = await openList([{ ...docs, ping_failure: FAILURE }]);
    expect(await readPingLines(page, 'Документы')).toEqual({ host: 'Отметки: hc-ping.com', failure: FAILURE });
    expect(await readCard(page, 'Документы')).toMatchObject({
      classes: 'backup-card status-border-ok',
      pill: 'Всё в порядке',
      message: 'Всё на месте: 3 000 файлов',
    });
    const look = await page.evaluate(() => {
      const line = document.querySelector('.ping-failure')!;
      return {
        after: line.previousElementSibling?.className,
        classes: line.className,
        color: getComputedStyle(line).color,
      };
    });
    // Right under the verdict's message, in the warning's colour rather than the error's.
    expect(look).toEqual({ after: 'backup-message', classes: 'ping-failure', color: 'rgb(125, 100, 0)' });
  });

  it('follows backup-pinged: the list is read again, and the failure comes and goes with it', async () => {
    const { page, fake, errors } = await openList([docs, photos]);
    const failed = { ...docs, ping_failure: FAILURE };
    await fake.script('list_backups', { result: [failed, photos] }, { result: [docs, photos] });

    await fake.fire('backup-pinged', { backupId: docs.id });
    await expect.poll(() => readPingLines(page, 'Документы')).toEqual({ host: 'Отметки: hc-ping.com', failure: FAILURE });
    await fake.fire('backup-pinged', { backupId: docs.id });
    await expect.poll(() => readPingLines(page, 'Документы')).toEqual({ host: 'Отметки: hc-ping.com', failure: null });
    expect(await fake.callsOf('list_backups')).toHaveLength(3);
    expect(errors).toEqual([]);
  });
});

describe('the test ping', () => {
  const SEND = 'Отправить проверочную отметку';
  const SENDING = 'Отправляю…';
  const NEEDS_URL = 'Сначала укажите адрес для отметок';
  const TYPED = '  http://hc.example.org:8000/ping/5f1c2a9e  ';
  const SENT = { ping_url: 'http://hc.example.org:8000/ping/5f1c2a9e' };
  const DELIVERED = 'Проверочная отметка доставлена: hc.example.org:8000 ответил 200 «OK»';
  const NOT_DELIVERED = 'Отметка для hc.example.org:8000 не доставлена: сервер не принимает соединения';
  const REFUSED = 'Адрес для отметок должен начинаться с http:// или https://';

  const sendButton = (page: Page) => page.locator('form.modal .ping-row > button');

  /**
   * The button beside the address, what it says and whether it takes clicks; the answer right
   * under the field, by its role, classes and text; and what describes the button and the field.
   */
  function readTestPing(page: Page) {
    return page.locator('form.modal').evaluate((form) => {
      const input = form.querySelector<HTMLInputElement>('#backup-ping-url')!;
      const button = input.closest('.field-row')!.querySelector<HTMLButtonElement>(':scope > button')!;
      const under = input.closest('.field')!.nextElementSibling;
      const answer = under?.matches('p[role]') ? under : null;
      const described = (el: Element) =>
        (el.getAttribute('aria-describedby') ?? '')
          .split(' ')
          .filter(Boolean)
          .map((id) => document.getElementById(id)?.textContent ?? `no #${id}`);
      return {
        button: {
          text: button.textContent,
          takes: !button.disabled && button.getAttribute('aria-disabled') !== 'true',
          // An empty title is no tooltip, and describes nothing.
          title: button.getAttribute('title') || null,
          described: described(button),
        },
        answer: answer ? { role: answer.getAttribute('role'), classes: answer.className, text: answer.textContent } : null,
        field: { invalid: input.getAttribute('aria-invalid'), described: described(input) },
        // Nothing about the test goes to the form's own error line.
        formError: form.querySelector(':scope > p.form-error:not(.field-error)')?.textContent ?? null,
      };
    });
  }

  const idle = { text: SEND, takes: true, title: null, described: [] };

  it.each([
    {
      label: 'a delivered ping as news',
      outcome: { result: testPing(true, DELIVERED) },
      answer: { role: 'status', classes: 'field-ok', text: DELIVERED },
      invalid: null,
    },
    {
      label: 'a ping the server did not take as an error about the server',
      outcome: { result: testPing(false, NOT_DELIVERED) },
      answer: { role: 'alert', classes: 'form-error field-error', text: NOT_DELIVERED },
      invalid: null,
    },
    {
      label: 'a refused address as an error about the field',
      outcome: { error: REFUSED, reason: 'ping_refused' },
      answer: { role: 'alert', classes: 'form-error field-error', text: REFUSED },
      invalid: 'true',
    },
    {
      label: 'a call that failed for another reason as an error that blames no field',
      outcome: { error: 'Нет связи с программой' },
      answer: { role: 'alert', classes: 'form-error field-error', text: 'Нет связи с программой' },
      invalid: null,
    },
  ])('sends the address as typed, trimmed, and shows $label under it', async ({ outcome, answer, invalid }) => {
    const { page, fake, errors } = await openList([docs], { fake: { queues: { send_test_ping: [outcome] } } });
    await openDialog(page, 'Документы');
    await pingField(page).fill(TYPED);
    expect((await readTestPing(page)).button).toEqual(idle);
    await sendButton(page).click();
    await expect.poll(async () => (await readTestPing(page)).answer).toEqual(answer);
    expect(await readTestPing(page)).toEqual({
      button: { ...idle, described: [answer.text] },
      answer,
      field: { invalid, described: invalid ? [HINT, answer.text] : [HINT] },
      formError: null,
    });
    expect(await fake.callsOf('send_test_ping')).toEqual([SENT]);
    // Only a try: nothing is saved, and the dialog stays open with the address as typed.
    expect(await fake.callsOf('update_backup')).toEqual([]);
    expect(await pingField(page).inputValue()).toBe(TYPED);
    expect(errors).toEqual([]);
  });

  it('takes no click while the field holds no address, and says why', async () => {
    const { page, fake } = await openList([docs]);
    await openDialog(page);
    const needsUrl = { ...idle, takes: false, title: NEEDS_URL };
    expect((await readTestPing(page)).button).toEqual(needsUrl);
    await pingField(page).fill('   ');
    expect((await readTestPing(page)).button).toEqual(needsUrl);
    await pingField(page).fill('https://hc-ping.com/abc');
    expect((await readTestPing(page)).button).toEqual(idle);
    await pingField(page).fill('');
    expect((await readTestPing(page)).button).toEqual(needsUrl);
    await sendButton(page).click({ force: true });
    expect(await fake.callsOf('send_test_ping')).toEqual([]);
  });

  it('is held while the call is out, keeping the focus, and sends once', async () => {
    const { page, fake, errors } = await openList([docs], { fake: { queues: { send_test_ping: [{ hold: true }] } } });
    await openDialog(page, 'Документы');
    await pingField(page).fill(TYPED);
    const width = () => pingField(page).evaluate((input) => input.getBoundingClientRect().width);
    const idleWidth = await width();
    await sendButton(page).focus();
    await page.keyboard.press('Enter');
    await fake.waitPending('send_test_ping');
    expect((await readTestPing(page)).button).toEqual({ ...idle, text: SENDING, takes: false });
    // The shorter text leaves the address where it was.
    expect(await width()).toBe(idleWidth);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(SENDING);
    await page.keyboard.press('Enter');
    await sendButton(page).click({ force: true });
    expect(await fake.callsOf('send_test_ping')).toEqual([SENT]);

    await fake.settle('send_test_ping', { result: testPing(true, DELIVERED) });
    await expect.poll(async () => (await readTestPing(page)).button).toEqual({ ...idle, described: [DELIVERED] });
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(SEND);
    expect(errors).toEqual([]);
  });

  it('leaves the rest of the dialog to the user while the call is out', async () => {
    const { page, fake } = await openList([docs], {
      fake: { queues: { send_test_ping: [{ hold: true }], update_backup: [{ result: { ...docs, name: 'Документы Анны' } }] } },
    });
    await openDialog(page, 'Документы');
    await sendButton(page).click();
    await fake.waitPending('send_test_ping');
    await page.getByLabel('Название').fill('Документы Анны');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы Анны']);
    expect(await fake.callsOf('update_backup')).toEqual([{ id: docs.id, changes: { name: 'Документы Анны' } }]);
  });

  it('forgets an answer once the address is typed over, and one that comes after', async () => {
    const { page, fake } = await openList([docs], {
      fake: { queues: { send_test_ping: [{ error: REFUSED, reason: 'ping_refused' }, { hold: true }] } },
    });
    await openDialog(page, 'Документы');
    await pingField(page).fill('hc.example.org/ping/5f1c2a9e');
    await sendButton(page).click();
    await expect.poll(async () => (await readTestPing(page)).answer?.text).toBe(REFUSED);
    await pingField(page).press('End');
    await page.keyboard.type('0');
    const cleared = { button: idle, answer: null, field: { invalid: null, described: [HINT] }, formError: null };
    expect(await readTestPing(page)).toEqual(cleared);

    // Typed over while the call was out: its answer is about an address no longer there.
    await sendButton(page).click();
    await fake.waitPending('send_test_ping');
    await pingField(page).fill(TYPED);
    await fake.settle('send_test_ping', { result: testPing(true, DELIVERED) });
    await expect.poll(async () => (await readTestPing(page)).button.takes).toBe(true);
    expect(await readTestPing(page)).toEqual(cleared);
  });

  it.each([
    { label: '«Отмена»', close: (page: Page) => page.getByRole('button', { name: 'Отмена', exact: true }).click() },
    { label: 'Escape', close: (page: Page) => page.keyboard.press('Escape') },
    { label: 'saving', close: (page: Page) => page.getByRole('button', { name: 'Сохранить' }).click() },
  ])('closed by $label while the call is out, takes its late answer quietly', async ({ close }) => {
    const saved = { ...docs, ping_url: SENT.ping_url };
    const { page, fake, errors } = await openList([docs], {
      fake: { queues: { send_test_ping: [{ hold: true }], update_backup: [{ result: saved }] } },
    });
    await openDialog(page, 'Документы');
    await pingField(page).fill(TYPED);
    await sendButton(page).click();
    await fake.waitPending('send_test_ping');
    await close(page);
    await page.locator('dialog').waitFor({ state: 'detached' });
    await fake.settle('send_test_ping', { result: testPing(false, NOT_DELIVERED) });

    // Opened again, the dialog knows nothing of the call before.
    await openDialog(page, 'Документы');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    expect(await readTestPing(page)).toMatchObject({ button: { text: SEND }, answer: null });
    expect(errors).toEqual([]);
  });
});
