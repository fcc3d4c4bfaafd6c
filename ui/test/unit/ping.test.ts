import { describe, expect, it } from 'vitest';
import { pingHost, pingLine } from '../../src/ping';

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
