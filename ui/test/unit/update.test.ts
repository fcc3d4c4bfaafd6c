import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, Update } from '../../src/types';
import {
  INITIAL_UPDATE_STATE,
  downloadPercent,
  scheduleBackgroundChecks,
  updateButton,
  updateReducer,
  type UpdateAction,
  type UpdateState,
} from '../../src/update';

const update = (version: string, rid = 7): Update => ({
  rid,
  currentVersion: '0.2.5',
  version,
  date: '2026-03-01T12:00:00Z',
  body: 'Исправления',
  rawJson: { version },
});
const offer = update('0.4.0');

const idle: UpdateState = { kind: 'idle' };
const checking: UpdateState = { kind: 'checking' };
const none: UpdateState = { kind: 'none' };
const error: UpdateState = { kind: 'error', message: 'connection refused' };
const available: UpdateState = { kind: 'available', update: offer };
const downloading: UpdateState = { kind: 'downloading', percent: 40, total: 10, received: 4 };
const installing: UpdateState = { kind: 'installing' };
const NOT_PACKAGED = 'Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или соберите новую версию из исходного кода.';
const elsewhere: UpdateState = { kind: 'elsewhere', message: NOT_PACKAGED };
const ALL = { idle, checking, none, error, available, downloading, installing, elsewhere };

const started = (contentLength: unknown): UpdateAction => ({
  type: 'download',
  event: { event: 'Started', data: { contentLength } } as DownloadEvent,
});
const chunk = (chunkLength: unknown): UpdateAction => ({
  type: 'download',
  event: { event: 'Progress', data: { chunkLength } } as DownloadEvent,
});
const finished: UpdateAction = { type: 'download', event: { event: 'Finished' } };

const play = (from: UpdateState, ...actions: UpdateAction[]) => actions.reduce(updateReducer, from);

describe('downloadPercent', () => {
  it.each<[number, number | null, number | null]>([
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 8, 13],
    [3, 8, 38],
    [0, 3, 0],
    [1, 201, 0],
    [199, 200, 100],
    [3, 3, 100],
    [4, 3, 100],
    [5_000_000_000, 10_000_000_001, 50],
    [1, null, null],
    [1, 0, null],
  ])('%i of %s → %s', (received, total, expected) => {
    expect(downloadPercent(received, total)).toBe(expected);
  });
});

describe('the button', () => {
  it.each<[UpdateState, [string, boolean, boolean, string | null]]>([
    [idle, ['Проверить обновления', false, true, null]],
    [checking, ['Проверка…', false, false, null]],
    [none, ['Обновлений нет', false, true, null]],
    [error, ['Не удалось проверить', false, true, 'connection refused']],
    [available, ['Обновить до 0.4.0', true, true, null]],
    [{ kind: 'downloading', percent: null, total: null, received: 0 }, ['Скачивание…', false, false, null]],
    [{ kind: 'downloading', percent: 0, total: 9, received: 0 }, ['Скачивание… 0%', false, false, null]],
    [downloading, ['Скачивание… 40%', false, false, null]],
    [installing, ['Установка, программа закроется…', false, false, null]],
  ])('%o', (state, [text, primary, enabled, reason]) => {
    expect(updateButton(state)).toEqual({ text, primary, enabled, reason });
  });
});

describe('checks', () => {
  it('starts idle', () => {
    expect(INITIAL_UPDATE_STATE).toEqual(idle);
  });

  it.each([idle, none, error])('a click in %o checks, and the answer decides', (from) => {
    expect(play(from, { type: 'check' })).toEqual(checking);
    expect(play(from, { type: 'check' }, { type: 'checked', update: offer })).toEqual(available);
    expect(play(from, { type: 'check' }, { type: 'checked', update: null })).toEqual(none);
    expect(play(from, { type: 'check' }, { type: 'failed', message: 'timed out' })).toEqual({
      kind: 'error',
      message: 'timed out',
    });
  });

  it.each([checking, available, downloading, installing])('a click in %o starts no check', (from) => {
    expect(updateReducer(from, { type: 'check' })).toBe(from);
  });

  it.each([idle, none, error])('a background finding in %o is offered', (from) => {
    expect(updateReducer(from, { type: 'found', update: offer })).toEqual(available);
  });

  it.each([checking, available, downloading, installing])('a background finding in %o is dropped', (from) => {
    expect(updateReducer(from, { type: 'found', update: update('0.5.0', 9) })).toBe(from);
  });

  it('leaves a running manual check to its own answer when a background check finds one meanwhile', () => {
    const found = { type: 'found', update: update('0.4.0', 1) } as const;
    expect(play(idle, { type: 'check' }, found, { type: 'checked', update: null })).toEqual(none);
    expect(play(idle, { type: 'check' }, found, { type: 'checked', update: update('0.4.1', 2) })).toEqual({
      kind: 'available',
      update: update('0.4.1', 2),
    });
  });

  it.each(Object.entries(ALL).filter(([kind]) => kind !== 'checking'))(
    'ignores a check answer in %s',
    (_kind, from) => {
      expect(updateReducer(from, { type: 'checked', update: offer })).toBe(from);
      expect(updateReducer(from, { type: 'checked', update: null })).toBe(from);
    },
  );
});

describe('a build that does not update itself', () => {
  const said = { type: 'elsewhere', message: NOT_PACKAGED } as const;

  it.each([idle, none, error, checking])('is said so from %o, by a manual check or one in the background', (from) => {
    expect(updateReducer(from, said)).toEqual(elsewhere);
  });

  it.each([available, downloading, installing])('leaves %o alone', (from) => {
    expect(updateReducer(from, said)).toBe(from);
  });

  it('stays said: nothing to check, offer or fail from there', () => {
    for (const action of [{ type: 'check' }, { type: 'found', update: offer }, { type: 'failed', message: 'x' }, { type: 'install' }] as UpdateAction[]) {
      expect(updateReducer(elsewhere, action)).toBe(elsewhere);
    }
  });

  it('has no button to press', () => {
    expect(updateButton(elsewhere)).toMatchObject({ enabled: false, primary: false, reason: null });
  });
});

describe('install', () => {
  const start = updateReducer(available, { type: 'install' });

  it('starts downloading without a percentage and a count of nothing', () => {
    expect(start).toEqual({ kind: 'downloading', percent: null, total: null, received: 0 });
  });

  it.each(Object.entries(ALL).filter(([kind]) => kind !== 'available'))(
    'a click to install in %s does nothing',
    (_kind, from) => {
      expect(updateReducer(from, { type: 'install' })).toBe(from);
    },
  );

  const WAITING = 'Скачивание…';
  const percent = (n: number) => `Скачивание… ${n}%`;
  const INSTALLING = 'Установка, программа закроется…';

  it.each<[string, Array<[UpdateAction, string]>]>([
    ['a known size', [[started(3), WAITING], [chunk(1), percent(33)], [chunk(1), percent(67)], [chunk(1), percent(100)], [finished, INSTALLING]]],
    ['no Content-Length', [[started(null), WAITING], [chunk(500), WAITING], [chunk(500), WAITING], [finished, INSTALLING]]],
    ['an announced size of 0', [[started(0), WAITING], [chunk(10), WAITING], [finished, INSTALLING]]],
    ['more than announced', [[started(100), WAITING], [chunk(60), percent(60)], [chunk(60), percent(100)]]],
    ['an unreadable size', [[started('12'), WAITING], [chunk(6), WAITING]]],
    ['an unreadable block', [[started(8), WAITING], [chunk(1), percent(13)], [chunk(undefined), percent(13)], [chunk(1), percent(25)]]],
    ['only Finished (an empty body)', [[finished, INSTALLING]]],
  ])('shows the progress of %s', (_case, steps) => {
    let state = start;
    for (const [action, text] of steps) {
      state = updateReducer(state, action);
      expect(updateButton(state).text).toBe(text);
    }
  });

  it.each([
    ['before any event', [] as UpdateAction[]],
    ['while downloading', [started(3), chunk(1)]],
    ['after Finished', [started(3), chunk(3), finished]],
  ])('fails %s into an error that a click checks again from', (_case, actions) => {
    const failed = play(start, ...actions, { type: 'failed', message: 'The signature verification failed' });
    expect(failed).toEqual({ kind: 'error', message: 'The signature verification failed' });
    expect(updateReducer(failed, { type: 'check' })).toEqual(checking);
  });

  it('ignores events that come when no download is running', () => {
    for (const from of [idle, available, installing, error]) {
      expect(play(from, started(3), chunk(1), finished)).toBe(from);
    }
  });

  it.each([idle, none, available])('ignores a failure in %o', (from) => {
    expect(updateReducer(from, { type: 'failed', message: 'late' })).toBe(from);
  });
});

describe('scheduleBackgroundChecks', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('checks after 15 seconds and then every 24 hours from the start, until stopped', () => {
    vi.useFakeTimers();
    const check = vi.fn();
    const start = Date.now();
    const stop = scheduleBackgroundChecks(check);
    // Checks made by that many milliseconds after the start.
    const checksBy = (ms: number) => {
      vi.advanceTimersByTime(start + ms - Date.now());
      return check.mock.calls.length;
    };
    expect([checksBy(14_999), checksBy(15_000)]).toEqual([0, 1]);
    expect([checksBy(86_399_999), checksBy(86_400_000)]).toEqual([1, 2]);
    expect(checksBy(2 * 86_400_000)).toBe(3);
    stop();
    expect(checksBy(10 * 86_400_000)).toBe(3);
  });

  it('runs nothing when stopped before the first check', () => {
    vi.useFakeTimers();
    const check = vi.fn();
    scheduleBackgroundChecks(check)();
    vi.advanceTimersByTime(3 * 86_400_000);
    expect(check).not.toHaveBeenCalled();
  });
});
