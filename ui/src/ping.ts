// What the page says about a backup's ping address. The address usually carries the token
// that lets anyone send reports in the backup's name, so only its host is ever shown.

// A host name or an IP literal, with a port or without: anything else is not shown at all,
// rather than risk showing part of the token or of a password.
const HOST = /^(?:\[[0-9a-f:.]+\]|[^\s:@/?#\\[\]]+)(?::\d{1,5})?$/i;

/** The host the address sends to, as typed, with its port if it has one; '' when none is found. */
export function pingHost(url: string): string {
  const rest = url.trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
  const authority = rest.split(/[/?#\\]/, 1)[0];
  const host = authority.slice(authority.lastIndexOf('@') + 1);
  return HOST.test(host) ? host : '';
}

/** The card's quiet line about where the checks report; null when they report nowhere. */
export function pingLine(url: string | undefined): string | null {
  if (!url) return null;
  const host = pingHost(url);
  return host === '' ? 'Отметки: адрес задан' : `Отметки: ${host}`;
}
