import { describe, expect, it } from 'vitest';
import { TEST_PING_DELIVERED, TEST_PING_NOT_DELIVERED, pingHost, pingLine, readTestPing } from '../../src/ping';

describe('pingHost', () => {
  it.each<[string, string, string]>([
    ['a healthchecks.io address', 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03', 'hc-ping.com'],
    ['a ping key and slug', 'https://hc-ping.com/Jk3lP0aQ/backup-docs', 'hc-ping.com'],
    ['a port', 'http://192.168.1.20:3001/api/push/Xy12AbC?status=up&msg=OK', '192.168.1.20:3001'],
    ['a query right after the host', 'https://kuma.example.org?token=s3cret', 'kuma.example.org'],
    ['a fragment right after the host', 'https://kuma.example.org#s3cret', 'kuma.example.org'],
    ['a user and password', 'https://anna:s3cret@hc.example.org/ping/abc', 'hc.example.org'],
    ['an IPv6 host', 'http://[fd00::5]:8000/ping/abc', '[fd00::5]:8000'],
    ['a Cyrillic domain, as typed', 'https://мониторинг.рф/ping/abc', 'мониторинг.рф'],
    ['spaces around it', '  https://hc-ping.com/abc  ', 'hc-ping.com'],
    ['a capital scheme', 'HTTPS://HC-PING.COM/abc', 'HC-PING.COM'],
    ['a backslash after the host', 'https://hc-ping.com\\abc', 'hc-ping.com'],
  ])('of %s', (_case, url, host) => {
    expect(pingHost(url)).toBe(host);
  });

  // A host that cannot be told from a secret is not shown at all.
  it.each<[string, string]>([
    ['no host', 'https:///abc'],
    ['a password holding a slash', 'https://anna:pa/ss@hc.example.org/ping'],
    ['nothing', ''],
  ])('is empty for %s', (_case, url) => {
    expect(pingHost(url)).toBe('');
  });
});

describe('pingLine', () => {
  it.each<[string, string | undefined, string | null]>([
    ['an address', 'https://hc-ping.com/5f1c2a9e-0d3b-4e7a-9c61-2b8f4d7e1a03', 'Отметки: hc-ping.com'],
    ['an address without a host to show', 'https:///abc', 'Отметки: адрес задан'],
    ['no address', '', null],
    ['a record from before ping addresses', undefined, null],
  ])('for %s', (_case, url, line) => {
    expect(pingLine(url)).toBe(line);
  });
});

describe('readTestPing', () => {
  const delivered = 'Проверочная отметка доставлена: hc.example.org:8000 ответил 200 «OK»';
  const refused = 'Отметка для hc.example.org:8000 не доставлена: сервер не принимает соединения';
  it.each<[string, unknown, { delivered: boolean; message: string }]>([
    ['a delivered ping', { delivered: true, message: delivered }, { delivered: true, message: delivered }],
    ['a ping not delivered', { delivered: false, message: refused }, { delivered: false, message: refused }],
    ['a line with spaces around it, trimmed', { delivered: false, message: `  ${refused}\n` }, { delivered: false, message: refused }],
    ['a delivered ping without a line', { delivered: true, message: '' }, { delivered: true, message: TEST_PING_DELIVERED }],
    // Good news only when the answer says so in so many words.
    ['a delivered that is no boolean, as not delivered', { delivered: 'true', message: delivered }, { delivered: false, message: delivered }],
    ['a line that is no text', { delivered: false, message: 42 }, { delivered: false, message: TEST_PING_NOT_DELIVERED }],
    ['nothing usable', null, { delivered: false, message: TEST_PING_NOT_DELIVERED }],
  ])('of %s', (_case, answer, read) => {
    expect(readTestPing(answer)).toEqual(read);
  });
});
