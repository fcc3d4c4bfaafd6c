import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmNative, getHistory, listBackups, subscribe } from '../../src/bridge';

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
    expect(shell.invoke.mock.calls).toEqual([
      ['list_backups', {}],
      ['get_history', { id: 'b-1', limit: 20 }],
    ]);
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
