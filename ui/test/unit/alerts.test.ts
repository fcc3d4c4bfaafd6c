import { describe, expect, it } from 'vitest';
import type { Alert } from '../../src/types';
import {
  OTHER_SERVICE,
  TEST_ALERT_DELIVERED,
  TEST_ALERT_NOT_DELIVERED,
  alertServiceLabel,
  readAlert,
  readAlerts,
  readTestAlert,
  reloadedAlerts,
  shownFailure,
  withAlert,
  withoutAlert,
  type TestAnswer,
} from '../../src/alerts';

const alert = (id: number, fields: Partial<Alert> = {}): Alert => ({
  id,
  service: 'ntfy',
  host: 'ntfy.sh',
  level: 'warnings',
  weekly: false,
  last_failure: null,
  ...fields,
});

describe('alertServiceLabel', () => {
  it.each<[string, string]>([
    ['mail', 'Почта'],
    ['ntfy', 'ntfy'],
    ['gotify', 'Gotify'],
    ['telegram', 'Telegram'],
    ['discord', 'Discord'],
    ['json', 'JSON'],
    // A newer version's service, by its own word.
    ['matrix', 'matrix'],
    ['', OTHER_SERVICE],
    ['<b>x</b>', OTHER_SERVICE],
    ['toString', 'toString'],
  ])('%s', (service, label) => {
    expect(alertServiceLabel(service)).toBe(label);
  });
});

describe('readAlert', () => {
  const failure = 'Не удалось отправить уведомление на ntfy.sh: сервер ответил 403';
  it.each<[string, unknown, Alert | null]>([
    [
      'a full record',
      { id: 3, service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: failure },
      alert(3, { service: 'mail', host: 'smtp.example.org:587', level: 'problems', weekly: true, last_failure: failure }),
    ],
    ['every level word', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'all', weekly: false, last_failure: null }, alert(1, { level: 'all' })],
    // Shown as unknown rather than as a level it is not.
    ['an unknown level', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'failures', weekly: false }, alert(1, { level: null })],
    ['a level inherited from Object', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'constructor' }, alert(1, { level: null })],
    ['an unknown service, kept for its label', { id: 2, service: 'matrix', host: 'matrix.org', level: 'all' }, alert(2, { service: 'matrix', host: 'matrix.org', level: 'all' })],
    ['a weekly that is no boolean, as off', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'warnings', weekly: 'true' }, alert(1)],
    ['an empty failure as none', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'warnings', last_failure: '  ' }, alert(1)],
    ['a failure that is no text as none', { id: 1, service: 'ntfy', host: 'ntfy.sh', level: 'warnings', last_failure: 5 }, alert(1)],
    // Never a part of a password or a token, whatever came.
    ['a host with a user and password', { id: 1, service: 'mail', host: 'anna:s3cret@smtp.example.org', level: 'warnings' }, alert(1, { service: 'mail', host: 'smtp.example.org' })],
    ['a host with a path', { id: 1, service: 'ntfy', host: 'ntfy.sh/секретная-тема', level: 'warnings' }, alert(1)],
    ['a host that is no text', { id: 1, service: 'ntfy', host: null, level: 'warnings' }, alert(1, { host: '' })],
    ['no id', { service: 'ntfy', host: 'ntfy.sh', level: 'warnings' }, null],
    ['an id that is no whole number', { id: 1.5, service: 'ntfy', host: 'ntfy.sh', level: 'warnings' }, null],
    ['an id as text', { id: '1', service: 'ntfy', host: 'ntfy.sh', level: 'warnings' }, null],
    ['a list', [{ id: 1 }], null],
    ['nothing', null, null],
  ])('of %s', (_case, answer, read) => {
    expect(readAlert(answer)).toEqual(read);
  });
});

describe('readAlerts', () => {
  it.each<[string, unknown, number[]]>([
    ['the list in the order of its ids', [{ id: 7, level: 'all' }, { id: 2, level: 'all' }, { id: 5, level: 'all' }], [2, 5, 7]],
    ['the unusable entries left out', [{ id: 1 }, null, 'x', { id: 'y' }, { id: 3 }], [1, 3]],
    ['no list, as an older version sends, as none', undefined, []],
    ['something else as none', { id: 1 }, []],
  ])('reads %s', (_case, answer, ids) => {
    expect(readAlerts(answer).map((read) => read.id)).toEqual(ids);
  });

  it('keeps the first of two records with one id', () => {
    expect(readAlerts([{ id: 2, host: 'a.example' }, { id: 2, host: 'b.example' }]).map((read) => read.host)).toEqual(['a.example']);
  });
});

describe('the list', () => {
  const list = [alert(2), alert(5), alert(9)];
  it.each<[string, Alert, number[], number]>([
    ['replaces the address with that id in place', alert(5, { weekly: true }), [2, 5, 9], 1],
    ['puts a new one where its id goes', alert(7), [2, 5, 7, 9], 2],
    ['puts the newest last', alert(12), [2, 5, 9, 12], 3],
    ['puts an older one first', alert(1), [1, 2, 5, 9], 0],
  ])('%s', (_case, added, ids, at) => {
    const next = withAlert(list, added);
    expect(next.map((entry) => entry.id)).toEqual(ids);
    expect(next[at]).toBe(added);
  });

  it('goes without an address, and stays the same without one it does not hold', () => {
    expect(withoutAlert(list, 5).map((entry) => entry.id)).toEqual([2, 9]);
    expect(withoutAlert(list, 4)).toEqual(list);
  });

  it('read again keeps what the user changed of an address on its way, and takes the rest', () => {
    const shown = [alert(2, { level: 'all', weekly: true }), alert(5, { level: 'problems' })];
    const read = [alert(2, { last_failure: 'не доставлено' }), alert(5), alert(8)];
    expect(reloadedAlerts(read, shown, new Set([2]))).toEqual([
      alert(2, { level: 'all', weekly: true, last_failure: 'не доставлено' }),
      alert(5),
      alert(8),
    ]);
    // An address removed elsewhere meanwhile goes, changes on their way or not.
    expect(reloadedAlerts([alert(5)], shown, new Set([2]))).toEqual([alert(5)]);
  });
});

describe('readTestAlert', () => {
  const delivered = 'Проверочное сообщение доставлено: ntfy.sh ответил 200';
  const refused = 'Сообщение для smtp.example.org:587 не доставлено: сервер не принимает соединения';
  it.each<[string, unknown, { delivered: boolean; message: string }]>([
    ['a delivered message', { delivered: true, message: delivered }, { delivered: true, message: delivered }],
    ['a message not delivered', { delivered: false, message: refused }, { delivered: false, message: refused }],
    ['a delivered message without a line', { delivered: true }, { delivered: true, message: TEST_ALERT_DELIVERED }],
    // Good news only when the answer says so in so many words.
    ['a delivered that is no boolean, as not delivered', { delivered: 1, message: delivered }, { delivered: false, message: delivered }],
    ['a line of spaces', { delivered: false, message: '  ' }, { delivered: false, message: TEST_ALERT_NOT_DELIVERED }],
    ['nothing usable', 'ok', { delivered: false, message: TEST_ALERT_NOT_DELIVERED }],
  ])('of %s', (_case, answer, read) => {
    expect(readTestAlert(answer)).toEqual(read);
  });
});

describe('shownFailure', () => {
  const old = 'Не удалось отправить уведомление на ntfy.sh: сервер ответил 403';
  const now = 'Сообщение для ntfy.sh не доставлено: сервер не принимает соединения';
  const answer = (delivered: boolean, message: string, failureThen: string | null): TestAnswer => ({ delivered, message, failureThen });
  it.each<[string, string | null, TestAnswer | null, string | null]>([
    ['a failure with no test', old, null, old],
    ['no failure', null, answer(false, now, null), null],
    ['a failure a delivered test came after', old, answer(true, 'доставлено', old), null],
    ['a failure a failed test came after: the test says why now', old, answer(false, now, old), null],
    ['the failure the failed test recorded, saying the same', now, answer(false, now, null), null],
    ['a failure newer than a delivered test', now, answer(true, 'доставлено', null), now],
    ['a newer failure saying something else', old, answer(false, now, null), old],
  ])('%s', (_case, failure, test, shown) => {
    expect(shownFailure(alert(1, { last_failure: failure }), test)).toBe(shown);
  });
});
