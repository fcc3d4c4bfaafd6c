// What the settings show of the notification addresses, and how their list follows the
// native side's answers. An address holds passwords and tokens, so the page only ever gets
// (and shows) its service and host.
import type { Alert, AlertLevel, AlertService, TestAlert } from './types';
import { pingHost, readDelivery } from './ping';

export const ALERT_SERVICE_LABELS: Record<AlertService, string> = {
  mail: 'Почта',
  ntfy: 'ntfy',
  gotify: 'Gotify',
  telegram: 'Telegram',
  discord: 'Discord',
  json: 'JSON',
};

/** Said of a service this version does not know and whose word does not look like a name. */
export const OTHER_SERVICE = 'Другая служба';

// A word a newer version might use for a service: shown as it is, anything else is not.
const SERVICE_WORD = /^[a-z][a-z0-9+._-]{0,23}$/i;

/** How the list names the service an address sends to. */
export function alertServiceLabel(service: string): string {
  if (Object.hasOwn(ALERT_SERVICE_LABELS, service)) return ALERT_SERVICE_LABELS[service as AlertService];
  return SERVICE_WORD.test(service) ? service : OTHER_SERVICE;
}

/** In the order the settings offer them, from the fewest messages to the most. */
export const ALERT_LEVELS: readonly AlertLevel[] = ['problems', 'warnings', 'all'];

export const ALERT_LEVEL_LABELS: Record<AlertLevel, string> = {
  problems: 'Только проблемы',
  warnings: 'Проблемы и предупреждения',
  all: 'Каждая проверка',
};

/** What a new address is told unless the user chooses otherwise. */
export const DEFAULT_ALERT_LEVEL: AlertLevel = 'warnings';

/** The select's text for a level word this version does not know. */
export const UNKNOWN_LEVEL_LABEL = 'Другой уровень';

/**
 * One address as the native side sent it; null when it has no usable id, since nothing
 * could then be changed or removed. A host that could be part of a secret is not kept.
 */
export function readAlert(answer: unknown): Alert | null {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const fields = answer as Record<string, unknown>;
  if (typeof fields.id !== 'number' || !Number.isSafeInteger(fields.id)) return null;
  const failure = typeof fields.last_failure === 'string' ? fields.last_failure.trim() : '';
  return {
    id: fields.id,
    service: typeof fields.service === 'string' ? fields.service.trim() : '',
    host: typeof fields.host === 'string' ? pingHost(fields.host) : '',
    level: typeof fields.level === 'string' && Object.hasOwn(ALERT_LEVEL_LABELS, fields.level) ? (fields.level as AlertLevel) : null,
    weekly: fields.weekly === true,
    last_failure: failure !== '' ? failure : null,
  };
}

/**
 * The `alerts` of a `get_settings` answer: in the order they were added (by id), each id
 * once, the unusable ones left out; none when the answer has no list, as older versions send.
 */
export function readAlerts(answer: unknown): Alert[] {
  if (!Array.isArray(answer)) return [];
  let list: Alert[] = [];
  for (const entry of answer) {
    const alert = readAlert(entry);
    if (alert !== null && !list.some((known) => known.id === alert.id)) list = withAlert(list, alert);
  }
  return list;
}

/** The list with the address in it: in place of the one with its id, or where its id puts it. */
export function withAlert(list: readonly Alert[], alert: Alert): Alert[] {
  const at = list.findIndex((known) => known.id === alert.id);
  if (at >= 0) return list.map((known, index) => (index === at ? alert : known));
  const before = list.findIndex((known) => known.id > alert.id);
  return before < 0 ? [...list, alert] : [...list.slice(0, before), alert, ...list.slice(before)];
}

export function withoutAlert(list: readonly Alert[], id: number): Alert[] {
  return list.filter((known) => known.id !== id);
}

/**
 * The list read again, while the user's own changes of some addresses are still on their way:
 * those keep the level and weekly summary shown, whose answers are yet to come, and take the
 * rest (a failure, say) from the list read.
 */
export function reloadedAlerts(read: readonly Alert[], shown: readonly Alert[], changing: ReadonlySet<number>): Alert[] {
  return read.map((alert) => {
    const mine = changing.has(alert.id) ? shown.find((known) => known.id === alert.id) : undefined;
    return mine ? { ...alert, level: mine.level, weekly: mine.weekly } : alert;
  });
}

/** What a test message's answer says when it comes without a line of its own. */
export const TEST_ALERT_DELIVERED = 'Проверочное сообщение доставлено';
export const TEST_ALERT_NOT_DELIVERED = 'Проверочное сообщение не доставлено';

/** A `send_test_alert` answer: delivered only when it says so, as a test ping's. */
export function readTestAlert(answer: unknown): TestAlert {
  return readDelivery(answer, TEST_ALERT_DELIVERED, TEST_ALERT_NOT_DELIVERED);
}

/** A test message's answer as a row keeps it, with the failure that stood when it came. */
export interface TestAnswer extends TestAlert {
  failureThen: string | null;
}

/**
 * The failure a row shows beside its test answer, if any: none once a test was delivered or
 * said why not, unless a newer one has come since that says something else.
 */
export function shownFailure(alert: Alert, answer: TestAnswer | null): string | null {
  const failure = alert.last_failure;
  if (failure === null || answer === null) return failure;
  return failure === answer.failureThen || failure === answer.message ? null : failure;
}
