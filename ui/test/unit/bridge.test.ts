import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  acceptChanges,
  addAlert,
  addBackup,
  autostartEnabled,
  checkForUpdate,
  confirmNative,
  downloadAndInstall,
  errorText,
  getCheckFiles,
  getCoverage,
  getHistory,
  getSettings,
  healFiles,
  listBackups,
  refusalReason,
  removeAlert,
  revealInFolder,
  sendTestAlert,
  sendTestPing,
  setAutostart,
  stopCheck,
  subscribe,
  updateAlert,
  updateBackup,
  updateSettings,
  verifyBackup,
} from '../../src/bridge';
import type { DownloadEvent } from '../../src/types';

type Handler = (payload: unknown) => void;

/** A stand-in for the shell's bridge whose subscription confirmations the test releases. */
function installShell() {
  const handlers = new Map<number, Handler>();
  const confirmations: Array<() => void> = [];
  let nextId = 41;
  const shell = {
    invoke: vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => []),
    listen: vi.fn(
      (_event: string, handler: Handler) =>
        new Promise<number>((resolve) => {
          const id = ++nextId;
          handlers.set(id, handler);
          confirmations.push(() => resolve(id));
        }),
    ),
    unlisten: vi.fn(async (_event: string, id: number) => {
      handlers.delete(id);
    }),
    emit: vi.fn(async () => {}),
  };
  const confirm = vi.fn<(text: string) => unknown>();
  vi.stubGlobal('window', { __TALMIRA__: shell, confirm });
  return {
    shell,
    confirm,
    confirmAll: async () => {
      confirmations.splice(0).forEach((confirmIt) => confirmIt());
      await flush();
    },
    fire: (payload: unknown) => [...handlers.values()].forEach((handler) => handler(payload)),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('subscribe', () => {
  it('delivers events until released, and releases a confirmed listener at once', async () => {
    const { shell, confirmAll, fire } = installShell();
    const seen: unknown[] = [];
    const release = subscribe('backup-checked', (payload) => seen.push(payload));
    await confirmAll();
    fire('a');
    release();
    release();
    fire('b');
    await flush();
    expect(seen).toEqual(['a']);
    expect(shell.listen).toHaveBeenCalledWith('backup-checked', expect.any(Function));
    expect(shell.unlisten.mock.calls).toEqual([['backup-checked', 42]]);
  });

  it('waits for the confirmation before releasing a listener ended early', async () => {
    const { shell, confirmAll, fire } = installShell();
    const seen: unknown[] = [];
    const release = subscribe('backup-checked', (payload) => seen.push(payload));
    release();
    expect(shell.unlisten).not.toHaveBeenCalled();
    fire('before confirmation');
    await confirmAll();
    expect(shell.unlisten.mock.calls).toEqual([['backup-checked', 42]]);
    expect(seen).toEqual([]);
  });
});

describe('commands', () => {
  it('sends the exact argument objects', async () => {
    const { shell } = installShell();
    await listBackups();
    await getHistory('b-1');
    await getHistory('b-1', 1);
    await getCheckFiles(41);
    await revealInFolder('D:\\Backups\\Фото\\IMG_0042.jpg');
    await acceptChanges('b-1');
    await healFiles('b-1');
    await healFiles('b-1', ['Документы/договор.pdf']);
    await verifyBackup('b-1');
    await stopCheck('b-1');
    await getCoverage('b-1');
    await addBackup({ name: 'Фото', path: 'D:\\Фото', schedule: 'weekly', exclude: ['*.tmp'], ping_url: 'https://hc-ping.com/abc' });
    await updateBackup('b-1', { path: 'E:\\Фото', exclude: [], ping_url: '' });
    await getSettings();
    await updateSettings({ metrics_dir: '/var/lib/prometheus/node-exporter' });
    await updateSettings({ autostart_offered: true });
    await autostartEnabled();
    await setAutostart(true);
    await setAutostart(false);
    await sendTestPing('https://hc-ping.com/abc');
    await addAlert({ url: 'ntfys://ntfy.sh/моя-тема', level: 'warnings', weekly: true });
    await updateAlert(4, { level: 'all' });
    await updateAlert(4, { weekly: false });
    await removeAlert(4);
    await sendTestAlert(4);
    expect(shell.invoke.mock.calls).toEqual([
      ['list_backups', {}],
      ['get_history', { id: 'b-1', limit: 20 }],
      ['get_history', { id: 'b-1', limit: 1 }],
      ['get_check_files', { id: 41 }],
      ['plugin:opener|reveal', { path: 'D:\\Backups\\Фото\\IMG_0042.jpg' }],
      ['accept_changes', { id: 'b-1' }],
      ['heal_files', { id: 'b-1' }],
      ['heal_files', { id: 'b-1', paths: ['Документы/договор.pdf'] }],
      ['verify_backup', { id: 'b-1' }],
      ['stop_check', { id: 'b-1' }],
      ['get_coverage', { id: 'b-1' }],
      ['add_backup', { new: { name: 'Фото', path: 'D:\\Фото', schedule: 'weekly', exclude: ['*.tmp'], ping_url: 'https://hc-ping.com/abc' } }],
      ['update_backup', { id: 'b-1', changes: { path: 'E:\\Фото', exclude: [], ping_url: '' } }],
      ['get_settings', {}],
      ['update_settings', { changes: { metrics_dir: '/var/lib/prometheus/node-exporter' } }],
      ['update_settings', { changes: { autostart_offered: true } }],
      ['plugin:autostart|is_enabled', {}],
      ['plugin:autostart|enable', {}],
      ['plugin:autostart|disable', {}],
      ['send_test_ping', { ping_url: 'https://hc-ping.com/abc' }],
      ['add_alert', { url: 'ntfys://ntfy.sh/моя-тема', level: 'warnings', weekly: true }],
      ['update_alert', { id: 4, changes: { level: 'all' } }],
      ['update_alert', { id: 4, changes: { weekly: false } }],
      ['remove_alert', { id: 4 }],
      ['send_test_alert', { id: 4 }],
    ]);
  });

  it.each<[string, unknown, unknown]>([
    [
      'the settings',
      {
        metrics_dir: 'C:\\metrics',
        metrics_error: 'Не удалось записать talmira.prom в папку C:\\metrics: Access is denied',
        autostart_offered: true,
        check_on_battery: true,
      },
      {
        metrics_dir: 'C:\\metrics',
        metrics_error: 'Не удалось записать talmira.prom в папку C:\\metrics: Access is denied',
        autostart_offered: true,
        check_on_battery: true,
      },
    ],
    [
      'no folder and no error',
      { metrics_dir: '', metrics_error: null, autostart_offered: false, check_on_battery: false },
      { metrics_dir: '', metrics_error: null, autostart_offered: false, check_on_battery: false },
    ],
    [
      'an empty error as none',
      { metrics_dir: '/x', metrics_error: '', autostart_offered: false },
      { metrics_dir: '/x', metrics_error: null, autostart_offered: false, check_on_battery: false },
    ],
    // Only a true lets checks run from the battery: an answer of an older version has no such field.
    [
      'a setting that is not a boolean as off',
      { metrics_dir: '', check_on_battery: 'yes' },
      { metrics_dir: '', metrics_error: null, autostart_offered: false, check_on_battery: false },
    ],
    ['fields missing as unset', {}, { metrics_dir: '', metrics_error: null, autostart_offered: false, check_on_battery: false }],
    ['nothing usable as unset', null, { metrics_dir: '', metrics_error: null, autostart_offered: false, check_on_battery: false }],
  ])('get_settings and update_settings read %s', async (_case, answer, expected) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer).mockResolvedValueOnce(answer);
    await expect(getSettings()).resolves.toEqual({ ...(expected as object), alerts: [] });
    await expect(updateSettings({ metrics_dir: '/x' })).resolves.toEqual(expected);
  });

  it.each<[string, unknown, unknown[]]>([
    [
      'its addresses',
      { metrics_dir: '', alerts: [{ id: 2, service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: null }] },
      [{ id: 2, service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: null }],
    ],
    ['no addresses from an older version', { metrics_dir: '' }, []],
    ['a list that is no list as none', { metrics_dir: '', alerts: 'none' }, []],
    ['nothing usable as none', null, []],
  ])('get_settings reads %s', async (_case, answer, alerts) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer);
    expect((await getSettings()).alerts).toEqual(alerts);
  });

  it('the address commands read their answers, and fail with the refusal as it came', async () => {
    const { shell } = installShell();
    const stored = { id: 6, service: 'ntfy', host: 'ntfy.sh', level: 'all', weekly: false, last_failure: null };
    shell.invoke.mockResolvedValueOnce(stored).mockResolvedValueOnce({ ...stored, weekly: true }).mockResolvedValueOnce({ ok: true });
    await expect(addAlert({ url: 'ntfys://ntfy.sh/t', level: 'all', weekly: false })).resolves.toEqual(stored);
    await expect(updateAlert(6, { weekly: true })).resolves.toEqual({ ...stored, weekly: true });
    // Taken, perhaps, but not said what as: the caller reads the list again.
    await expect(updateAlert(6, { level: 'problems' })).resolves.toBeNull();

    const text = 'Адрес для уведомлений: у mailto:// нет получателя — добавьте ?to=АДРЕС';
    shell.invoke.mockRejectedValueOnce(Object.assign(new Error(text), { reason: 'input_refused' }));
    const caught = await addAlert({ url: 'mailto://smtp.example.org', level: 'warnings', weekly: false }).catch((reason: unknown) => reason);
    expect([refusalReason(caught), errorText(caught)]).toEqual(['input_refused', text]);

    const message = 'Проверочное сообщение доставлено: ntfy.sh ответил 200';
    shell.invoke.mockResolvedValueOnce({ delivered: true, message }).mockResolvedValueOnce({ delivered: 'yes', message });
    await expect(sendTestAlert(6)).resolves.toEqual({ delivered: true, message });
    await expect(sendTestAlert(6)).resolves.toEqual({ delivered: false, message });
  });

  it.each<[string, unknown, boolean]>([
    ['on', true, true],
    ['off', false, false],
    ['an answer that is no boolean, as off', 'true', false],
  ])('is_enabled answers %s', async (_case, answer, expected) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer);
    await expect(autostartEnabled()).resolves.toBe(expected);
  });

  it('update_settings fails with the refusal as it came', async () => {
    const { shell } = installShell();
    shell.invoke.mockRejectedValueOnce('Папка для метрик должна быть указана полным путём');
    await expect(updateSettings({ metrics_dir: 'metrics' })).rejects.toBe('Папка для метрик должна быть указана полным путём');
  });

  it.each<[string, unknown, number]>([
    ['a count', 3, 3],
    ['none', 0, 0],
    ['an answer that is no count', null, 0],
  ])('accept_changes answers with %s', async (_case, answer, expected) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer);
    await expect(acceptChanges('b-1')).resolves.toBe(expected);
  });

  it.each<[string, unknown, unknown]>([
    [
      'a coverage',
      { backup_id: 'b-1', files: 10, fingerprinted: 3, reread_since: null, verification: null },
      { backup_id: 'b-1', files: 10, fingerprinted: 3, reread_since: null, verification: null },
    ],
    ['nothing usable', [], null],
  ])('get_coverage answers with %s', async (_case, answer, expected) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer);
    await expect(getCoverage('b-1')).resolves.toEqual(expected);
  });

  it('heal_files reads its answer, and keeps the reason of a refusal', async () => {
    const { shell } = installShell();
    const healed = { path: 'a.pdf', from_backup_id: 'b-2', from_backup_name: 'Диск Б', from_path: 'a.pdf' };
    shell.invoke.mockResolvedValueOnce({ healed: [healed, { from_path: 'x' }], failed: null, stopped: true, entry_id: 9 });
    await expect(healFiles('b-1', ['a.pdf'])).resolves.toEqual({ backup: null, healed: [healed], failed: [], stopped: true, entry_id: 9 });

    const text = 'Этот бэкап сейчас проверяется — восстановить файлы можно, когда проверка закончится';
    shell.invoke.mockRejectedValueOnce(Object.assign(new Error(text), { reason: 'busy_here' }));
    const caught = await healFiles('b-1').catch((reason: unknown) => reason);
    expect([refusalReason(caught), errorText(caught)]).toEqual(['busy_here', text]);
  });

  it('send_test_ping reads its answer, and fails with the refusal as it came', async () => {
    const { shell } = installShell();
    const message = 'Проверочная отметка доставлена: hc.example.org:8000 ответил 200 «OK»';
    shell.invoke.mockResolvedValueOnce({ delivered: true, message });
    await expect(sendTestPing('http://hc.example.org:8000/ping/abc')).resolves.toEqual({ delivered: true, message });

    const text = 'Адрес для отметок должен начинаться с http:// или https://';
    shell.invoke.mockRejectedValueOnce(Object.assign(new Error(text), { reason: 'input_refused' }));
    const caught = await sendTestPing('hc.example.org/ping/abc').catch((reason: unknown) => reason);
    expect([refusalReason(caught), errorText(caught)]).toEqual(['input_refused', text]);
  });

  it('verify_backup fails with the shell\'s text', async () => {
    const { shell } = installShell();
    shell.invoke.mockRejectedValueOnce('Полная проверка этого бэкапа уже идёт');
    await expect(verifyBackup('b-1')).rejects.toBe('Полная проверка этого бэкапа уже идёт');
  });

  it.each<[string, unknown, string]>([
    ['a text rejection as it came', 'database is locked', 'database is locked'],
    ['an exception by its message', new Error('bridge gone'), 'bridge gone'],
    ['anything else as text', 42, '42'],
  ])('reports %s', async (_case, reason, expected) => {
    const { shell } = installShell();
    shell.invoke.mockRejectedValueOnce(reason);
    await expect(listBackups()).rejects.toBe(expected);
  });

  it('keeps the reason of a refusal, its text its message', async () => {
    const { shell } = installShell();
    const refusal = Object.assign(new Error('Это путь к файлу, а нужна папка'), { reason: 'path_refused' });
    shell.invoke.mockRejectedValueOnce(refusal);
    const caught = await addBackup({ name: 'a', path: 'D:\\a.txt', schedule: 'daily', exclude: [], ping_url: '' }).catch(
      (reason: unknown) => reason,
    );
    expect(refusalReason(caught)).toBe('path_refused');
    expect(errorText(caught)).toBe('Это путь к файлу, а нужна папка');
    expect(refusalReason('Это путь к файлу, а нужна папка')).toBeNull();
  });

  it('reports a missing shell as a failed call rather than an exception', async () => {
    vi.stubGlobal('window', {});
    await expect(listBackups()).rejects.toBeTypeOf('string');
  });
});

describe('confirmNative', () => {
  it.each<[string, unknown, boolean]>([
    ['the shell’s promise of yes', Promise.resolve(true), true],
    ['the shell’s promise of no', Promise.resolve(false), false],
    ['a plain browser’s yes', true, true],
    ['a plain browser’s no', false, false],
  ])('waits for %s', async (_case, answer, expected) => {
    const { confirm } = installShell();
    confirm.mockReturnValueOnce(answer);
    await expect(confirmNative('Убрать?')).resolves.toBe(expected);
    expect(confirm).toHaveBeenCalledWith('Убрать?');
  });
});

describe('updater', () => {
  it.each<[string, unknown, unknown]>([
    ['a found update', { rid: 3, currentVersion: '0.2.5', version: '0.4.0', rawJson: {} }, { rid: 3, currentVersion: '0.2.5', version: '0.4.0', rawJson: {} }],
    ['nothing', null, null],
    // A build from source: how it is updated, as an answer and not a failure.
    [
      'a build that does not update itself',
      { updatesItself: false, message: 'Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или соберите новую версию из исходного кода.' },
      { updatesItself: false, message: 'Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или соберите новую версию из исходного кода.' },
    ],
    ['such a build without its words', { updatesItself: false }, { updatesItself: false, message: '' }],
  ])('check answers %s', async (_case, answer, expected) => {
    const { shell } = installShell();
    shell.invoke.mockResolvedValueOnce(answer);
    await expect(checkForUpdate()).resolves.toEqual(expected);
    expect(shell.invoke.mock.calls).toEqual([['plugin:updater|check', {}]]);
  });

  it('check fails with the updater\'s text', async () => {
    const { shell } = installShell();
    shell.invoke.mockRejectedValueOnce('Could not fetch a valid release JSON from the remote');
    await expect(checkForUpdate()).rejects.toBe('Could not fetch a valid release JSON from the remote');
  });

  type Ending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

  /** Leaves the download call open until the test ends it. */
  function holdDownload(shell: ReturnType<typeof installShell>['shell']) {
    let end!: Ending;
    shell.invoke.mockImplementationOnce(() => new Promise((resolve, reject) => (end = { resolve, reject })));
    return () => end;
  }

  it.each<[string, (end: Ending) => void, string | null]>([
    ['the installer starts', (end) => end.resolve(null), null],
    ['the download fails', (end) => end.reject('The signature verification failed'), 'The signature verification failed'],
  ])('listens first, hands the events on, and lets the channel go when %s', async (_case, settle, failure) => {
    const { shell, confirmAll, fire } = installShell();
    const ending = holdDownload(shell);
    const seen: DownloadEvent[] = [];
    const done = downloadAndInstall(12, (event) => seen.push(event)).then(
      () => null,
      (reason: unknown) => reason,
    );
    await flush();
    // No call goes out before the shell has confirmed the listener.
    expect(shell.invoke).not.toHaveBeenCalled();
    await confirmAll();
    const [event] = shell.listen.mock.calls[0];
    expect(event).toMatch(/^updater:\/\/progress\/\d+$/);
    expect(shell.invoke.mock.calls).toEqual([['plugin:updater|download_and_install', { rid: 12, onEvent: event }]]);

    fire({ event: 'Started', data: { contentLength: null } });
    fire({ event: 'Finished' });
    settle(ending());
    expect(await done).toBe(failure);
    fire({ event: 'Progress', data: { chunkLength: 1 } });
    expect(seen).toEqual([{ event: 'Started', data: { contentLength: null } }, { event: 'Finished' }]);
    expect(shell.unlisten.mock.calls).toEqual([[event, 42]]);
  });

  it('gives every download a channel of its own', async () => {
    const { shell, confirmAll } = installShell();
    shell.invoke.mockRejectedValue('no');
    const first = downloadAndInstall(1, () => {}).catch(() => {});
    const second = downloadAndInstall(1, () => {}).catch(() => {});
    await confirmAll();
    await Promise.all([first, second]);
    const channels = shell.listen.mock.calls.map(([event]) => event);
    expect(new Set(channels).size).toBe(2);
  });

  it.each<[string, () => void, string]>([
    ['no shell', () => vi.stubGlobal('window', {}), 'Нет связи с программой'],
    [
      'a refused listener',
      () => {
        const { shell } = installShell();
        shell.listen.mockRejectedValueOnce(new Error('not allowed'));
      },
      'not allowed',
    ],
  ])('fails with text when there is %s', async (_case, arrange, text) => {
    arrange();
    await expect(downloadAndInstall(1, () => {})).rejects.toBe(text);
  });
});
