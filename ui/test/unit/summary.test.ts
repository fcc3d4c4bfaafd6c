import { describe, expect, it } from 'vitest';
import type { Backup, CheckStatus } from '../../src/types';
import { listSummary } from '../../src/summary';

let serial = 0;
const of = (status: CheckStatus, name = `Бэкап ${++serial}`): Backup => ({
  id: `id-${++serial}`,
  name,
  path: `/media/usb/${name}`,
  schedule: 'daily',
  created_at: '2026-03-01T10:00:00+00:00',
  last_check_at: status === 'pending' ? null : '2026-03-10T06:00:00+00:00',
  last_status: status,
  last_message: null,
  exclude: [],
  ping_url: '',
  ping_failure: null,
});
const list = (counts: Partial<Record<CheckStatus, number>>) =>
  (['ok', 'warning', 'error', 'pending'] as const).flatMap((status) => Array.from({ length: counts[status] ?? 0 }, () => of(status)));
const recorded = (backup: Backup) => backup.last_status;

describe('the line above the cards', () => {
  it.each<[string, Partial<Record<CheckStatus, number>>, string]>([
    ['one, in order', { ok: 1 }, 'Бэкап в порядке'],
    ['two in order', { ok: 2 }, 'Все 2 бэкапа в порядке'],
    ['five in order', { ok: 5 }, 'Все 5 бэкапов в порядке'],
    ['eleven in order', { ok: 11 }, 'Все 11 бэкапов в порядке'],
    ['twenty-one in order', { ok: 21 }, 'Все 21 бэкап в порядке'],
    ['a thousand and four in order', { ok: 1004 }, 'Все 1\u00a0004 бэкапа в порядке'],
    ['one of five needs attention', { ok: 4, warning: 1 }, 'Требует внимания: 1 из 5'],
    ['two of five', { ok: 3, warning: 1, error: 1 }, 'Требуют внимания: 2 из 5'],
    ['eleven of twenty', { ok: 9, error: 11 }, 'Требуют внимания: 11 из 20'],
    ['twenty-one of thirty', { ok: 9, warning: 21 }, 'Требует внимания: 21 из 30'],
    ['one never checked', { pending: 1 }, 'Бэкап ещё не проверялся'],
    ['three never checked', { pending: 3 }, 'Ещё не проверен ни один из 3 бэкапов'],
    ['twenty-one never checked', { pending: 21 }, 'Ещё не проверен ни один из 21 бэкапа'],
    ['some in order, one never checked', { ok: 4, pending: 1 }, 'В порядке: 4 из 5, ещё не проверялся: 1'],
    ['some in order, two never checked', { ok: 3, pending: 2 }, 'В порядке: 3 из 5, ещё не проверялись: 2'],
    // Attention first: a backup never checked waits for the scheduler, one that failed waits for the user.
    ['attention beside never checked', { ok: 2, pending: 2, error: 1 }, 'Требует внимания: 1 из 5'],
  ])('%s', (_case, counts, text) => {
    expect(listSummary(list(counts), recorded).text).toBe(text);
  });

  it('names each backup that needs attention, in the list\u2019s order, with its verdict', () => {
    const backups = [of('ok', 'Документы'), of('error', 'Сервер 1С'), of('pending', 'Облако'), of('warning', 'Фото')];
    expect(listSummary(backups, recorded).attention).toEqual([
      { id: backups[1].id, name: 'Сервер 1С', status: 'error' },
      { id: backups[3].id, name: 'Фото', status: 'warning' },
    ]);
  });

  it('goes by the verdict the card shows: a check that could not be recorded is a problem', () => {
    const docs = of('ok', 'Документы');
    const summary = listSummary([docs, of('ok')], (backup) => (backup.id === docs.id ? 'error' : backup.last_status));
    expect(summary).toEqual({ text: 'Требует внимания: 1 из 2', attention: [{ id: docs.id, name: 'Документы', status: 'error' }] });
  });

  it('reads a status word of a newer version as not checked, as the card does', () => {
    expect(listSummary([of('ok'), { ...of('ok'), last_status: 'later' as CheckStatus }], recorded).text).toBe(
      'В порядке: 1 из 2, ещё не проверялся: 1',
    );
  });
});
