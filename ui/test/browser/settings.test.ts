import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Settings } from '../../src/types';
import { backup, readScreen, useBrowser, type Fake, type FakeConfig, type Outcome } from './harness';

const { open } = useBrowser();

const HINT =
  'Тальмира перезаписывает в ней talmira.prom после каждой проверки — для textfile-коллектора ' +
  'node_exporter или windows_exporter. Пусто — метрики не пишутся.';
const AUTOSTART = 'Запускать Тальмиру при входе в систему';
const ON_BATTERY = 'Проверять и от батареи';
const ON_BATTERY_HINT =
  'Без этого, пока компьютер работает от батареи, проверки по расписанию и полные проверки ждут ' +
  'подключения к сети; «Проверить сейчас» проверяет всегда.';
const QUESTION = 'Тальмира проверяет бэкапы, только пока она запущена. Запускать её при входе в систему?';
const DIR = '/var/lib/prometheus/node-exporter';
const WRITE_ERROR = 'Не удалось записать talmira.prom в папку /srv/metrics: Permission denied';
const PICK = { directory: true, multiple: false, title: 'Выберите папку для метрик' };

const docs = backup({ name: 'Документы', last_status: 'ok', last_check_at: '2026-03-09T07:00:00+00:00' });
const stored = (fields: Partial<Settings> = {}): Settings => ({
  metrics_dir: DIR,
  metrics_error: null,
  autostart_offered: true,
  check_on_battery: false,
  ...fields,
});

/** The commands that change something, in the order they were sent. */
const SAVING = ['update_settings', 'plugin:autostart|enable', 'plugin:autostart|disable'];
const savingCalls = (page: Page) =>
  page.evaluate((cmds) => window.__fake.calls.filter((call) => cmds.includes(call.cmd)).map((call) => [call.cmd, call.args]), SAVING);

/** Opens the page over `settings` and `autostart` (unless told otherwise) and, unless told not to, the settings dialog. */
async function openSettings(
  options: { settings?: Outcome; autostart?: Outcome; fake?: FakeConfig; opened?: boolean } = {},
): Promise<{ page: Page; fake: Fake; errors: string[] }> {
  const { page, fake, errors } = await open({
    fake: {
      ...options.fake,
      queues: { list_backups: [{ result: [docs] }], ...options.fake?.queues },
      defaults: {
        get_settings: options.settings ?? { result: stored() },
        'plugin:autostart|is_enabled': options.autostart ?? { result: false },
        'plugin:autostart|enable': { result: null },
        'plugin:autostart|disable': { result: null },
        ...options.fake?.defaults,
      },
    },
  });
  await expect.poll(async () => (await readScreen(page)).cards).toEqual(['Документы']);
  if (options.opened !== false) {
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    await page.locator('form.modal').waitFor();
  }
  return { page, fake, errors };
}

/** The settings dialog as a person reads it; null when it is closed. */
function readSettings(page: Page) {
  return page.evaluate(() => {
    const form = document.querySelector('.modal-backdrop > form.modal');
    if (!form) return null;
    const folder = form.querySelector<HTMLInputElement>('#settings-metrics-dir')!;
    const box = form.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    const battery = form.querySelector<HTMLInputElement>('input[name="check_on_battery"]')!;
    const submit = form.querySelector<HTMLButtonElement>('.modal-actions > button[type="submit"]')!;
    const described = (folder.getAttribute('aria-describedby') ?? '').split(' ').filter((id) => id !== '');
    return {
      heading: form.querySelector(':scope > h2')?.textContent ?? null,
      caption: document.querySelector(`label[for="${folder.id}"]`)?.textContent ?? null,
      folder: [folder.value, folder.disabled] as [string, boolean],
      described: described.map((id) => document.getElementById(id)?.textContent ?? null),
      metricsError: form.querySelector('.field p.form-error')?.textContent ?? null,
      autostart: [box.closest('label')?.textContent ?? null, box.checked, box.disabled] as [string | null, boolean, boolean],
      // Its caption, whether it is on and takes clicks, and what it says it does.
      onBattery: [
        battery.closest('label')?.textContent ?? null,
        battery.checked,
        battery.disabled,
        document.getElementById(battery.getAttribute('aria-describedby') ?? '')?.textContent ?? null,
      ] as [string | null, boolean, boolean, string | null],
      error: form.querySelector(':scope > p.form-error')?.textContent ?? null,
      actions: [...form.querySelectorAll<HTMLButtonElement>(':scope > .modal-actions > button')].map(
        (b) => [b.textContent, b.disabled] as [string | null, boolean],
      ),
      submit: [submit.textContent, submit.disabled] as [string | null, boolean],
    };
  });
}

const folderField = (page: Page) => page.getByLabel('Папка для метрик Prometheus');
const autostartBox = (page: Page) => page.getByRole('checkbox', { name: AUTOSTART });
const onBatteryBox = (page: Page) => page.getByRole('checkbox', { name: ON_BATTERY });
const save = (page: Page) => page.getByRole('button', { name: 'Сохранить' }).click();

describe('the settings dialog', () => {
  it.each([
    {
      label: 'a folder that could not be written, with autostart on',
      settings: stored({ metrics_dir: '/srv/metrics', metrics_error: WRITE_ERROR }),
      autostart: true,
      described: [HINT, WRITE_ERROR],
    },
    { label: 'no folder, with autostart off', settings: stored({ metrics_dir: '' }), autostart: false, described: [HINT] },
    {
      label: 'checks let run from the battery',
      settings: stored({ check_on_battery: true }),
      autostart: false,
      described: [HINT],
    },
  ])('opens from the header with what is stored: $label', async ({ settings, autostart, described }) => {
    const { page, fake, errors } = await openSettings({ settings: { result: settings }, autostart: { result: autostart } });
    expect((await readScreen(page)).headerButtons).toEqual(['Проверить обновления', 'Настройки', 'Добавить бэкап']);
    await expect.poll(() => readSettings(page)).toEqual({
      heading: 'Настройки',
      caption: 'Папка для метрик Prometheus',
      folder: [settings.metrics_dir, false],
      described,
      metricsError: settings.metrics_error,
      autostart: [AUTOSTART, autostart, false],
      onBattery: [ON_BATTERY, settings.check_on_battery, false, ON_BATTERY_HINT],
      error: null,
      actions: [
        ['Отмена', false],
        ['Сохранить', false],
      ],
      submit: ['Сохранить', false],
    });
    expect(await page.getByRole('dialog', { name: 'Настройки' }).isVisible()).toBe(true);
    expect(await fake.callsOf('get_settings')).toEqual([{}]);
    expect(await fake.callsOf('plugin:autostart|is_enabled')).toEqual([{}]);
    expect(await savingCalls(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('takes no changes until the stored settings are read', async () => {
    const { page, fake } = await openSettings({ settings: { hold: true }, autostart: { hold: true } });
    expect(await readSettings(page)).toMatchObject({
      folder: ['', true],
      autostart: [AUTOSTART, false, true],
      onBattery: [ON_BATTERY, false, true, ON_BATTERY_HINT],
      submit: ['Сохранить', true],
    });
    await fake.settle('plugin:autostart|is_enabled', { result: true });
    await fake.settle('get_settings', { result: stored() });
    await expect.poll(() => readSettings(page)).toMatchObject({ folder: [DIR, false], autostart: [AUTOSTART, true, false], submit: ['Сохранить', false] });
    // Start at sign-in, which matters to everyone, first and ready once read.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('autostart');
  });

  it.each<{
    label: string;
    autostart: boolean;
    settings?: Partial<Settings>;
    edit: (page: Page, fake: Fake) => Promise<void>;
    sent: unknown[][];
  }>([
    {
      label: 'a folder typed with spaces around it, trimmed',
      autostart: false,
      edit: (page) => folderField(page).fill('  /srv/metrics '),
      sent: [['update_settings', { changes: { metrics_dir: '/srv/metrics' } }]],
    },
    {
      label: 'the folder emptied, to write no metrics',
      autostart: false,
      edit: (page) => folderField(page).fill('  '),
      sent: [['update_settings', { changes: { metrics_dir: '' } }]],
    },
    {
      label: 'a folder picked with Выбрать…',
      autostart: false,
      edit: async (page, fake) => {
        await fake.script('plugin:dialog|open', { result: 'C:\\Program Files\\windows_exporter\\textfile_inputs' });
        await page.getByRole('button', { name: 'Выбрать…' }).click();
        await expect.poll(() => folderField(page).inputValue()).toBe('C:\\Program Files\\windows_exporter\\textfile_inputs');
        expect(await fake.callsOf('plugin:dialog|open')).toEqual([PICK]);
      },
      sent: [['update_settings', { changes: { metrics_dir: 'C:\\Program Files\\windows_exporter\\textfile_inputs' } }]],
    },
    { label: 'autostart turned on', autostart: false, edit: (page) => autostartBox(page).check(), sent: [['plugin:autostart|enable', {}]] },
    {
      label: 'checks let run from the battery',
      autostart: false,
      edit: (page) => onBatteryBox(page).check(),
      sent: [['update_settings', { changes: { check_on_battery: true } }]],
    },
    {
      label: 'checks left for mains again',
      autostart: false,
      settings: { check_on_battery: true },
      edit: (page) => onBatteryBox(page).uncheck(),
      sent: [['update_settings', { changes: { check_on_battery: false } }]],
    },
    {
      label: 'the folder and the battery in one call',
      autostart: false,
      edit: async (page) => {
        await onBatteryBox(page).check();
        await folderField(page).fill('/srv/metrics');
      },
      sent: [['update_settings', { changes: { metrics_dir: '/srv/metrics', check_on_battery: true } }]],
    },
    { label: 'autostart turned off', autostart: true, edit: (page) => autostartBox(page).uncheck(), sent: [['plugin:autostart|disable', {}]] },
    {
      label: 'both, the folder first',
      autostart: false,
      edit: async (page) => {
        await autostartBox(page).check();
        await folderField(page).fill('/srv/metrics');
      },
      sent: [
        ['update_settings', { changes: { metrics_dir: '/srv/metrics' } }],
        ['plugin:autostart|enable', {}],
      ],
    },
    {
      label: 'nothing, for the same folder with spaces and the box changed back',
      autostart: true,
      edit: async (page) => {
        await folderField(page).fill(` ${DIR} `);
        await autostartBox(page).uncheck();
        await autostartBox(page).check();
      },
      sent: [],
    },
  ])('saves just $label and closes', async ({ autostart, settings, edit, sent }) => {
    const { page, fake, errors } = await openSettings({
      settings: { result: stored(settings) },
      autostart: { result: autostart },
      fake: { defaults: { update_settings: { result: stored({ metrics_dir: '/srv/metrics' }) } } },
    });
    await expect.poll(async () => (await readSettings(page))?.folder).toEqual([DIR, false]);
    await edit(page, fake);
    await save(page);
    await expect.poll(() => readSettings(page)).toBeNull();
    expect(await savingCalls(page)).toEqual(sent);
    expect(errors).toEqual([]);
  });

  it('stays open with the error of a new folder that could not be written, and closes on the next save', async () => {
    const { page, fake } = await openSettings({
      fake: { queues: { update_settings: [{ result: stored({ metrics_dir: '/srv/metrics', metrics_error: WRITE_ERROR }) }] } },
    });
    await folderField(page).fill('/srv/metrics');
    await folderField(page).press('Enter');
    await expect.poll(() => readSettings(page)).toMatchObject({
      folder: ['/srv/metrics', false],
      described: [HINT, WRITE_ERROR],
      metricsError: WRITE_ERROR,
      error: null,
      submit: ['Сохранить', false],
    });
    // The folder is stored now: saving again changes nothing.
    await save(page);
    await expect.poll(() => readSettings(page)).toBeNull();
    expect(await fake.callsOf('update_settings')).toEqual([{ changes: { metrics_dir: '/srv/metrics' } }]);
  });

  // A refusal of the folder is said under the folder's field and tied to it; a failure of
  // anything else is the form's.
  it.each([
    { refusal: 'Папка для метрик должна быть указана полным путём', reason: 'input_refused', field: true },
    { refusal: 'Папка для метрик не найдена: /srv/нет такой', reason: 'input_refused', field: true },
    { refusal: 'Ошибка базы данных: database is locked', reason: 'store_failed', field: false },
  ])(
    'shows «$refusal» and keeps what was typed',
    async ({ refusal, reason, field }) => {
      const { page, fake } = await openSettings({ fake: { queues: { update_settings: [{ error: refusal, reason }] } } });
      await folderField(page).fill('metrics');
      await autostartBox(page).check();
      await save(page);
      await expect.poll(() => readSettings(page)).toMatchObject({
        folder: ['metrics', false],
        described: field ? [HINT, refusal] : [HINT],
        metricsError: field ? refusal : null,
        autostart: [AUTOSTART, true, false],
        error: field ? null : refusal,
        submit: ['Сохранить', false],
      });
      expect(await folderField(page).getAttribute('aria-invalid')).toBe(field ? 'true' : null);
      if (field) expect(await folderField(page).evaluate((input) => document.activeElement === input)).toBe(true);
      // Nothing else is changed once the folder was refused.
      expect(await savingCalls(page)).toEqual([['update_settings', { changes: { metrics_dir: 'metrics' } }]]);
      expect(await fake.callsOf('plugin:autostart|enable')).toEqual([]);
    },
  );

  it('after a failed autostart change, tries that alone again: the folder is saved already', async () => {
    const { page, fake } = await openSettings({
      fake: {
        queues: {
          update_settings: [{ result: stored({ metrics_dir: '/srv/metrics' }) }],
          'plugin:autostart|enable': [{ error: 'Не удалось создать файл автозапуска: Permission denied' }, { result: null }],
        },
      },
    });
    await folderField(page).fill('/srv/metrics');
    await autostartBox(page).check();
    await save(page);
    await expect.poll(async () => (await readSettings(page))?.error).toBe('Не удалось создать файл автозапуска: Permission denied');
    expect(await readSettings(page)).toMatchObject({ folder: ['/srv/metrics', false], autostart: [AUTOSTART, true, false] });

    await save(page);
    await expect.poll(() => readSettings(page)).toBeNull();
    expect(await savingCalls(page)).toEqual([
      ['update_settings', { changes: { metrics_dir: '/srv/metrics' } }],
      ['plugin:autostart|enable', {}],
      ['plugin:autostart|enable', {}],
    ]);
    expect(await fake.callsOf('update_settings')).toHaveLength(1);
  });

  it('allows one save at a time', async () => {
    const { page, fake } = await openSettings({ fake: { defaults: { update_settings: { hold: true } } } });
    await folderField(page).fill('/srv/metrics');
    await save(page);
    await expect.poll(async () => (await readSettings(page))?.submit).toEqual(['Сохраняю…', true]);
    await folderField(page).press('Enter');
    await fake.settle('update_settings', { result: stored({ metrics_dir: '/srv/metrics' }) });
    await expect.poll(() => readSettings(page)).toBeNull();
    expect(await fake.callsOf('update_settings')).toHaveLength(1);
  });

  it('closes on Escape, Отмена and a click outside without saving, and reads the settings again at every opening', async () => {
    const { page, fake } = await openSettings({ opened: false });
    const closes = [
      () => page.keyboard.press('Escape'),
      () => page.getByRole('button', { name: 'Отмена' }).click(),
      () => page.mouse.click(10, 590),
    ];
    for (const close of closes) {
      await page.getByRole('button', { name: 'Настройки', exact: true }).click();
      await expect.poll(async () => (await readSettings(page))?.folder).toEqual([DIR, false]);
      await folderField(page).fill('/не сохранять');
      await autostartBox(page).check();
      await close();
      expect(await readSettings(page)).toBeNull();
    }
    expect(await fake.callsOf('get_settings')).toHaveLength(3);
    expect(await savingCalls(page)).toEqual([]);
  });

  it.each([
    {
      label: 'the settings, the autostart box still works',
      settings: { error: 'database is locked' },
      autostart: { result: false },
      shown: { folder: ['', true], autostart: [AUTOSTART, false, false] },
      edit: (page: Page) => autostartBox(page).check(),
      sent: [['plugin:autostart|enable', {}]],
    },
    {
      label: 'the autostart state, the folder still works',
      settings: { result: stored() },
      autostart: { error: 'autostart is not supported on this system' },
      shown: { folder: [DIR, false], autostart: [AUTOSTART, false, true] },
      edit: (page: Page) => folderField(page).fill('/srv/metrics'),
      sent: [['update_settings', { changes: { metrics_dir: '/srv/metrics' } }]],
    },
  ])('shows a failed read of $label', async ({ settings, autostart, shown, edit, sent }) => {
    const { page } = await openSettings({
      settings,
      autostart,
      fake: { defaults: { update_settings: { result: stored({ metrics_dir: '/srv/metrics' }) } } },
    });
    const failure = 'error' in settings ? settings.error : (autostart as { error: string }).error;
    await expect.poll(() => readSettings(page)).toMatchObject({ ...shown, error: failure, submit: ['Сохранить', false] });
    await edit(page);
    await save(page);
    await expect.poll(() => readSettings(page)).toBeNull();
    expect(await savingCalls(page)).toEqual(sent);
  });
});

describe('starting at sign-in, asked once after the first backup', () => {
  const added = backup({ name: 'Почта', path: 'F:\\Почта' });

  /** Adds a backup through the dialog, to an empty list unless told otherwise. */
  async function addBackup(options: { list?: unknown[]; settings?: Outcome; autostart?: Outcome; fake?: FakeConfig } = {}) {
    const list = options.list ?? [];
    const { page, fake, errors } = await open({
      fake: {
        ...options.fake,
        queues: { list_backups: [{ result: list }], add_backup: [{ result: added }], ...options.fake?.queues },
        defaults: {
          get_settings: options.settings ?? { result: stored({ autostart_offered: false }) },
          'plugin:autostart|is_enabled': options.autostart ?? { result: false },
          'plugin:autostart|enable': { result: null },
          update_settings: { result: stored() },
          ...options.fake?.defaults,
        },
      },
    });
    await page.getByRole('button', { name: list.length === 0 ? 'Добавить первый бэкап' : 'Добавить бэкап' }).click();
    await page.getByLabel('Путь к папке с бэкапом').fill(added.path);
    await page.getByLabel('Название').fill(added.name);
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(async () => (await readScreen(page)).cards).toContain('Почта');
    return { page, fake, errors };
  }

  /** The question as a person reads it; null when it is not asked. */
  const readQuestion = (page: Page) =>
    page.evaluate(() => {
      const dialog = document.querySelector('dialog.modal-backdrop[role="alertdialog"][open]');
      if (!dialog) return null;
      return {
        heading: dialog.querySelector('h2')?.textContent ?? null,
        text: dialog.querySelector('p.modal-text')?.textContent ?? null,
        error: dialog.querySelector('p.form-error')?.textContent ?? null,
        actions: [...dialog.querySelectorAll<HTMLButtonElement>('.modal-actions > button')].map(
          (b) => [b.className, b.textContent, b.disabled] as [string, string | null, boolean],
        ),
        focused: document.activeElement?.textContent ?? null,
      };
    });

  /** Lets the page finish what the last answers set going; the fake shell answers at once. */
  const settled = (page: Page) => page.evaluate(() => new Promise((done) => setTimeout(done, 0)));

  it.each<{ label: string; answer: (page: Page) => Promise<void>; sent: unknown[][] }>([
    {
      label: 'Запускать turns it on, then marks the offer made',
      answer: (page) => page.getByRole('button', { name: 'Запускать', exact: true }).click(),
      sent: [
        ['plugin:autostart|enable', {}],
        ['update_settings', { changes: { autostart_offered: true } }],
      ],
    },
    {
      label: 'Не сейчас only marks the offer made',
      answer: (page) => page.getByRole('button', { name: 'Не сейчас' }).click(),
      sent: [['update_settings', { changes: { autostart_offered: true } }]],
    },
    {
      label: 'Escape is Не сейчас',
      answer: (page) => page.keyboard.press('Escape'),
      sent: [['update_settings', { changes: { autostart_offered: true } }]],
    },
  ])('$label', async ({ answer, sent }) => {
    const { page, fake, errors } = await addBackup();
    await expect.poll(() => readQuestion(page)).toEqual({
      heading: 'Запускать при входе в систему?',
      text: QUESTION,
      error: null,
      actions: [
        ['btn btn-ghost', 'Не сейчас', false],
        ['btn btn-primary', 'Запускать', false],
      ],
      focused: 'Запускать',
    });
    expect(await page.getByRole('alertdialog', { name: 'Запускать при входе в систему?' }).isVisible()).toBe(true);
    // A click beside the question answers nothing.
    await page.mouse.click(10, 590);
    expect(await readQuestion(page)).not.toBeNull();

    await answer(page);
    await expect.poll(() => readQuestion(page)).toBeNull();
    expect(await savingCalls(page)).toEqual(sent);
    expect(await fake.callsOf('get_settings')).toEqual([{}]);
    expect(await fake.callsOf('plugin:autostart|is_enabled')).toEqual([{}]);
    expect(await readScreen(page)).toMatchObject({ cards: ['Почта'], dialog: false });
    expect(errors).toEqual([]);
  });

  it.each([
    { label: 'turning it on', button: 'Запускать', failing: 'plugin:autostart|enable' },
    { label: 'marking the offer', button: 'Не сейчас', failing: 'update_settings' },
  ])('keeps the question open after a failure of $label, and takes the answer again', async ({ button, failing }) => {
    const failure = 'Не удалось создать файл автозапуска: Permission denied';
    const { page } = await addBackup({ fake: { queues: { [failing]: [{ error: failure }] } } });
    await page.getByRole('button', { name: button, exact: true }).click();
    await expect.poll(() => readQuestion(page)).toMatchObject({
      error: failure,
      actions: [
        ['btn btn-ghost', 'Не сейчас', false],
        ['btn btn-primary', 'Запускать', false],
      ],
    });
    await page.getByRole('button', { name: button, exact: true }).click();
    await expect.poll(() => readQuestion(page)).toBeNull();
    expect((await savingCalls(page)).at(-1)).toEqual(['update_settings', { changes: { autostart_offered: true } }]);
  });

  it.each<{ label: string; options: Parameters<typeof addBackup>[0]; reads: string[]; sent: unknown[][] }>([
    { label: 'after a second backup', options: { list: [docs] }, reads: [], sent: [] },
    {
      label: 'once it was offered',
      options: { settings: { result: stored({ autostart_offered: true }) } },
      reads: ['get_settings'],
      sent: [],
    },
    {
      label: 'when it is on already, which counts as offered',
      options: { autostart: { result: true } },
      reads: ['get_settings', 'plugin:autostart|is_enabled'],
      sent: [['update_settings', { changes: { autostart_offered: true } }]],
    },
    { label: 'when the settings cannot be read', options: { settings: { error: 'database is locked' } }, reads: ['get_settings'], sent: [] },
  ])('is not asked $label', async ({ options, reads, sent }) => {
    const { page, errors } = await addBackup(options);
    await settled(page);
    expect(await readQuestion(page)).toBeNull();
    expect(
      await page.evaluate(() => window.__fake.calls.map((call) => call.cmd).filter((cmd) => cmd === 'get_settings' || cmd.endsWith('|is_enabled'))),
    ).toEqual(reads);
    expect(await savingCalls(page)).toEqual(sent);
    expect(errors).toEqual([]);
  });

  it('waits for the settings dialog opened meanwhile', async () => {
    const { page, fake } = await addBackup({ settings: { hold: true } });
    await page.getByRole('button', { name: 'Настройки', exact: true }).click();
    // The dialog's own read, and then the question's.
    await fake.settle('get_settings', { result: stored() }, 1);
    await fake.settle('get_settings', { result: stored({ autostart_offered: false }) });
    await expect.poll(() => fake.callsOf('plugin:autostart|is_enabled')).toHaveLength(2);
    await settled(page);
    expect(await readQuestion(page)).toBeNull();
    await page.keyboard.press('Escape');
    await expect.poll(() => readQuestion(page)).not.toBeNull();
    expect(await readSettings(page)).toBeNull();
  });
});
