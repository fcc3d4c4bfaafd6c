import { describe, expect, it } from 'vitest';
import type { Backup, CheckProgress } from '../../src/types';
import { event } from './progressEvent';
import { checkFailedText, progressAnnouncement, verdictAnnouncements } from '../../src/announcements';
import { NO_RUNNING_CHECKS, trackCheckProgress } from '../../src/checkProgress';

describe('a check announced', () => {
  const running = trackCheckProgress(NO_RUNNING_CHECKS, event('walking'), 0);
  const healing = trackCheckProgress(NO_RUNNING_CHECKS, event('healing'), 0);
  const verifying = trackCheckProgress(NO_RUNNING_CHECKS, event('hashing', { full: true }), 0);
  const waiting = trackCheckProgress(NO_RUNNING_CHECKS, event('waiting', { full: true }), 0);
  it.each<[string, typeof NO_RUNNING_CHECKS, CheckProgress, string | null]>([
    ['its first event', NO_RUNNING_CHECKS, event('walking'), 'Проверка «Документы» началась'],
    ['a first event that is already reading', NO_RUNNING_CHECKS, event('hashing'), 'Проверка «Документы» началась'],
    ['a full verification', NO_RUNNING_CHECKS, event('walking', { full: true }), 'Полная проверка «Документы» началась'],
    ['any later event', running, event('hashing', { filesDone: 5 }), null],
    ['its end', running, event('ended'), 'Проверка «Документы» закончилась'],
    ['its stop', running, event('ended', { stopped: true }), 'Проверка «Документы» остановлена'],
    // An end with no start seen was already told by its verdict, or by nothing worth saying.
    ['an end of a check never seen running', NO_RUNNING_CHECKS, event('ended'), null],
    // A verification on battery: put off, told once, and going on again.
    ['a verification asked for on battery', NO_RUNNING_CHECKS, event('waiting', { full: true }), 'Полная проверка «Документы» ждёт подключения к сети'],
    ['a verification paused by the battery', verifying, event('waiting', { full: true }), 'Полная проверка «Документы» ждёт подключения к сети'],
    ['a verification still waiting', waiting, event('waiting', { full: true }), null],
    ['a verification going on on mains', waiting, event('walking', { full: true }), 'Полная проверка «Документы» продолжается'],
    ['a verification stopped while it waited', waiting, event('ended', { full: true, stopped: true }), 'Полная проверка «Документы» остановлена'],
    ['a heal copying large files', NO_RUNNING_CHECKS, event('healing'), 'Восстановление файлов «Документы» началось'],
    ['a heal going on', healing, event('healing', { filesDone: 1 }), null],
    ['a heal\'s end', healing, event('ended'), 'Восстановление файлов «Документы» закончилось'],
    ['a heal\'s stop', healing, event('ended', { stopped: true }), 'Восстановление файлов «Документы» остановлено'],
  ])('%s', (_, before, given, said) => {
    expect(progressAnnouncement(before, given)).toBe(said);
  });
});

describe('verdicts announced', () => {
  const base: Backup = {
    id: 'docs',
    name: 'Документы',
    path: 'D:\\Docs',
    schedule: 'daily',
    created_at: '2026-01-01T00:00:00+00:00',
    last_check_at: '2026-03-01T00:00:00+00:00',
    last_status: 'ok',
    last_message: 'Всё на месте',
    exclude: [],
    ping_url: '',
    ping_failure: null,
  };
  const newer: Backup = { ...base, last_check_at: '2026-03-02T00:00:00+00:00', last_status: 'warning', last_message: 'Копия не обновлялась 3 дня' };

  it.each<[string, Backup[] | null, Backup[], string[]]>([
    ['the first list says nothing', null, [base], []],
    ['a list with nothing new', [base], [{ ...base, name: 'Переименован' }], []],
    ['a newer check', [base], [newer], ['«Документы»: Стоит проверить — Копия не обновлялась 3 дня']],
    ['a first check, without a message', [{ ...base, last_check_at: null, last_status: 'pending' as const }], [{ ...base, last_message: null }], ['«Документы»: Всё в порядке']],
    ['a backup just added', [], [base], []],
  ])('%s', (_, shown, next, said) => {
    expect(verdictAnnouncements(shown, next)).toEqual(said);
  });

  it('a check that could not be recorded reads as the problem the card shows', () => {
    expect(checkFailedText('Фото', 'database is locked')).toBe('«Фото»: Проблема — database is locked');
  });
});
