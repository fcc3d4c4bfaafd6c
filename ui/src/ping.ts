// What the page says about a backup's ping address. The address usually carries the token
// that lets anyone send reports in the backup's name, so only its host is ever shown.
import type { TestPing } from './types';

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

/** What a test ping's answer says when it comes without a line of its own. */
export const TEST_PING_DELIVERED = 'Проверочная отметка доставлена';
export const TEST_PING_NOT_DELIVERED = 'Проверочная отметка не доставлена';

/**
 * A `send_test_ping` answer as the bridge delivers it. Only a `delivered` of true counts, so
 * an answer that is not what it should be never reads as good news.
 */
export function readTestPing(answer: unknown): TestPing {
  return readDelivery(answer, TEST_PING_DELIVERED, TEST_PING_NOT_DELIVERED);
}

/**
 * An answer about a test delivery, of a ping or of a notification: delivered only when it
 * says true in so many words; its own line when it has one, else the line given for the case.
 */
export function readDelivery(answer: unknown, deliveredLine: string, notDeliveredLine: string): TestPing {
  const fields = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const delivered = fields.delivered === true;
  const message = typeof fields.message === 'string' ? fields.message.trim() : '';
  return { delivered, message: message !== '' ? message : delivered ? deliveredLine : notDeliveredLine };
}
