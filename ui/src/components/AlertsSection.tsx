import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Alert, AlertChanges, AlertLevel, TestAlert } from '../types';
import { ALERTS_CHANGED, addAlert, errorText, getSettings, refusalReason, removeAlert, sendTestAlert, subscribe, updateAlert } from '../bridge';
import {
  ALERT_LEVELS,
  ALERT_LEVEL_LABELS,
  DEFAULT_ALERT_LEVEL,
  UNKNOWN_LEVEL_LABEL,
  alertServiceLabel,
  reloadedAlerts,
  shownFailure,
  withAlert,
  withoutAlert,
  type TestAnswer,
} from '../alerts';

export const ALERTS_TITLE = 'Уведомления';
export const ALERTS_HINT =
  'По этим адресам Тальмира и talmira-cli сообщают об итогах проверок — чтобы о проблеме с бэкапом ' +
  'вы узнали и вдали от этого компьютера. Несколько компьютеров могут писать в один топик ntfy ' +
  'или на один почтовый ящик. Изменения в этом разделе действуют сразу, без «Сохранить».';
export const ALERTS_NONE = 'Адресов пока нет — уведомления никуда не отправляются.';
export const ALERTS_UNREAD = 'Адреса для уведомлений не прочитаны.';
export const ALERT_URL_LABEL = 'Новый адрес для уведомлений';
export const ALERT_URL_PLACEHOLDER = 'ntfys://ntfy.sh/моя-тема или mailto://…';
export const ALERT_URL_HINT =
  'mailto://, mailtos://, ntfy://, ntfys://, gotify://, gotifys://, tgram://, discord://, json:// или jsons://. ' +
  'Пароли и токены из адреса остаются в программе: в списке видны только служба и сервер.';
export const ALERT_NEEDS_URL = 'Введите адрес для уведомлений';
export const ALERT_LEVEL_LABEL = 'О чём сообщать';
export const WEEKLY_LABEL = 'Сводка раз в неделю';
export const ADD_TEXT = 'Добавить';
export const ADD_BUSY = 'Добавляю…';
export const TEST_ALERT_TEXT = 'Отправить проверочное';
export const TEST_ALERT_BUSY = 'Отправляю…';
export const REMOVE_TEXT = 'Убрать';
export const REMOVE_BUSY = 'Убираю…';
export const CHANGE_FAILED = 'Не удалось изменить';
export const REMOVE_FAILED = 'Не удалось убрать';

const TITLE_ID = 'settings-alerts-title';
const HINT_ID = 'settings-alerts-hint';
const URL_ID = 'settings-alert-url';
const URL_HINT_ID = 'settings-alert-url-hint';
const URL_ERROR_ID = 'settings-alert-url-error';
const LEVEL_ID = 'settings-alert-level';

interface Props {
  /** The addresses as the dialog's reading of the settings gave them: null until read, 'failed' when it failed. */
  read: Alert[] | null | 'failed';
  /** Given the function that adds the address typed, if any: the dialog's save calls it first. */
  addTyped: { current: (() => Promise<boolean>) | null };
}

/** What a row is doing and what it was told, beside the record. */
interface RowState {
  testing: boolean;
  answer: TestAnswer | null;
  removing: boolean;
  error: string | null;
}

const IDLE_ROW: RowState = { testing: false, answer: null, removing: false, error: null };

/** Why the address typed was not added; `badAddress` when it was refused for the address itself. */
interface AddError {
  text: string;
  badAddress: boolean;
}

// The addresses' changes go to the native side at once, each in a call of its own; the
// dialog's save and cancel are about the other settings.
export function AlertsSection({ read, addTyped }: Props) {
  // null until the dialog's reading of the settings, or a reading after alerts-changed, gives them.
  const [alerts, setAlerts] = useState<Alert[] | null>(null);
  const [rows, setRows] = useState<ReadonlyMap<number, RowState>>(new Map());
  const [url, setUrl] = useState('');
  const [level, setLevel] = useState<AlertLevel>(DEFAULT_ALERT_LEVEL);
  const [weekly, setWeekly] = useState(false);
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState<AddError | null>(null);

  // The list as last shown, for answers that arrive after further changes.
  const shown = useRef(alerts);
  shown.current = alerts;
  const mounted = useRef(true);
  // Changes on their way, by address: a list read meanwhile keeps what they show.
  const changing = useRef(new Map<number, number>());
  // The latest change sent of each address: only its answer says how the address now is.
  const latestChange = useRef(new Map<number, number>());
  const changes = useRef(0);
  const reloads = useRef(0);
  // Counts the edits of the address typed: an address typed over while it was added stays.
  const urlEdits = useRef(0);
  // Calls out right now, so that a second press before the page has redrawn sends nothing.
  const addingNow = useRef<Promise<boolean> | null>(null);
  const testingNow = useRef(new Set<number>());
  const removingNow = useRef(new Set<number>());
  // What takes the focus once the list shows it: a row, or the address field.
  const focusNext = useRef<number | 'url' | null>(null);
  const section = useRef<HTMLDivElement>(null);
  const urlInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (Array.isArray(read)) setAlerts((list) => list ?? read);
  }, [read]);

  const patchRow = useCallback((id: number, patch: Partial<RowState>) => {
    setRows((known) => new Map(known).set(id, { ...(known.get(id) ?? IDLE_ROW), ...patch }));
  }, []);

  const reload = useCallback(() => {
    const mine = ++reloads.current;
    getSettings().then(
      (settings) => {
        if (!mounted.current || mine !== reloads.current) return;
        const busy = new Set([...changing.current].filter(([, count]) => count > 0).map(([id]) => id));
        setAlerts((list) => reloadedAlerts(settings.alerts, list ?? [], busy));
      },
      () => {
        // The list shown stays; the next event or opening reads it again.
      },
    );
  }, []);

  useEffect(() => subscribe(ALERTS_CHANGED, () => reload()), [reload]);

  // In the commit that takes the focused row away, so that the focus is never left on nothing.
  useLayoutEffect(() => {
    const next = focusNext.current;
    if (next === null || alerts === null) return;
    focusNext.current = null;
    const target =
      next === 'url' ? urlInput.current : section.current?.querySelector<HTMLElement>(`li[data-alert-id="${next}"]`);
    target?.focus();
  }, [alerts]);

  /** Whether the focus is inside the element: a move of the focus after an answer only takes it from there. */
  const focusWithin = (element: Element | null | undefined) => element != null && element.contains(document.activeElement);
  const rowElement = (id: number) => section.current?.querySelector(`li[data-alert-id="${id}"]`);

  const change = async (id: number, wanted: AlertChanges) => {
    const before = shown.current?.find((alert) => alert.id === id);
    if (!before) return;
    const mine = ++changes.current;
    latestChange.current.set(id, mine);
    changing.current.set(id, (changing.current.get(id) ?? 0) + 1);
    // Shown as chosen while the call is out; the answer, or a failure, says how it is.
    setAlerts((list) => list && list.map((alert) => (alert.id === id ? { ...alert, ...wanted } : alert)));
    patchRow(id, { error: null });
    let answered: Alert | null = null;
    let failure: string | null = null;
    try {
      answered = await updateAlert(id, wanted);
    } catch (reason) {
      failure = errorText(reason);
    }
    changing.current.set(id, (changing.current.get(id) ?? 1) - 1);
    if (!mounted.current) return;
    const latest = latestChange.current.get(id) === mine;
    if (failure !== null) {
      patchRow(id, { error: `${CHANGE_FAILED}: ${failure}` });
      if (latest) {
        const undone: AlertChanges = {};
        if ('level' in wanted && before.level !== null) undone.level = before.level;
        if ('weekly' in wanted) undone.weekly = before.weekly;
        setAlerts((list) => list && list.map((alert) => (alert.id === id ? { ...alert, ...undone } : alert)));
      }
      // An earlier change may have failed unseen behind this one: the native side knows.
      reload();
      return;
    }
    if (!latest) return;
    if (answered === null) reload();
    else setAlerts((list) => list && list.map((alert) => (alert.id === id ? answered! : alert)));
  };

  const test = async (id: number) => {
    if (testingNow.current.has(id)) return;
    testingNow.current.add(id);
    patchRow(id, { testing: true, answer: null });
    let answer: TestAlert;
    try {
      answer = await sendTestAlert(id);
    } catch (reason) {
      answer = { delivered: false, message: errorText(reason) };
    }
    testingNow.current.delete(id);
    if (!mounted.current) return;
    const now = shown.current?.find((alert) => alert.id === id);
    patchRow(id, { testing: false, answer: { ...answer, failureThen: now?.last_failure ?? null } });
  };

  const remove = async (id: number) => {
    if (removingNow.current.has(id)) return;
    removingNow.current.add(id);
    patchRow(id, { removing: true, error: null });
    try {
      await removeAlert(id);
    } catch (reason) {
      removingNow.current.delete(id);
      if (mounted.current) patchRow(id, { removing: false, error: `${REMOVE_FAILED}: ${errorText(reason)}` });
      return;
    }
    if (!mounted.current) return;
    const list = shown.current ?? [];
    const at = list.findIndex((alert) => alert.id === id);
    // The focus was on the row's own button: it goes to the row that takes its place.
    if (focusWithin(rowElement(id))) focusNext.current = (list[at + 1] ?? list[at - 1])?.id ?? 'url';
    setAlerts((known) => known && withoutAlert(known, id));
    setRows((known) => {
      const next = new Map(known);
      next.delete(id);
      return next;
    });
  };

  // A press while the address is being added waits for that, rather than adding it twice.
  const add = (): Promise<boolean> => {
    if (addingNow.current === null) {
      addingNow.current = addNow().finally(() => {
        addingNow.current = null;
      });
    }
    return addingNow.current;
  };

  const addNow = async (): Promise<boolean> => {
    const typed = url.trim();
    if (typed === '') {
      setAddError({ text: ALERT_NEEDS_URL, badAddress: true });
      urlInput.current?.focus();
      return false;
    }
    const edits = urlEdits.current;
    setAdding(true);
    setAddError(null);
    let added: Alert | null;
    try {
      added = await addAlert({ url: typed, level, weekly });
    } catch (reason) {
      if (!mounted.current) return false;
      setAdding(false);
      const badAddress = refusalReason(reason) === 'input_refused';
      setAddError({ text: errorText(reason), badAddress });
      if (badAddress) urlInput.current?.focus();
      return false;
    }
    if (!mounted.current) return true;
    setAdding(false);
    // Ready for the next one, unless the user has begun typing it already.
    const untouched = edits === urlEdits.current;
    if (untouched) {
      setUrl('');
      setLevel(DEFAULT_ALERT_LEVEL);
      setWeekly(false);
    }
    if (added === null) {
      reload();
      return true;
    }
    const row = added;
    // The new row takes the focus from the form that added it, not from the next address begun.
    if (untouched && focusWithin(section.current?.querySelector('.alert-add'))) focusNext.current = row.id;
    setAlerts((list) => withAlert(list ?? [], row));
    return true;
  };
  addTyped.current = () => (url.trim() === '' ? Promise.resolve(true) : add());

  const editUrl = (value: string) => {
    urlEdits.current += 1;
    setUrl(value);
    setAddError(null);
  };

  // Enter in the address or beside it adds it, rather than saving the dialog's form around it.
  const addOnEnter = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || !(event.target instanceof HTMLInputElement)) return;
    event.preventDefault();
    void add();
  };

  const loaded = alerts !== null;
  return (
    <div ref={section} class="alerts" role="group" aria-labelledby={TITLE_ID} aria-describedby={HINT_ID}>
      <h3 id={TITLE_ID}>{ALERTS_TITLE}</h3>
      <p id={HINT_ID} class="field-hint alerts-hint">
        {ALERTS_HINT}
      </p>
      {alerts === null ? (
        <p class="alerts-note">{read === 'failed' ? ALERTS_UNREAD : 'Загрузка…'}</p>
      ) : alerts.length === 0 ? (
        <p class="alerts-note">{ALERTS_NONE}</p>
      ) : (
        <ul class="alert-list" aria-labelledby={TITLE_ID}>
          {alerts.map((alert) => (
            <AlertRow
              key={alert.id}
              alert={alert}
              state={rows.get(alert.id) ?? IDLE_ROW}
              onChange={change}
              onTest={test}
              onRemove={remove}
            />
          ))}
        </ul>
      )}
      <div class="alert-add" onKeyDown={addOnEnter}>
        <div class="field">
          <label for={URL_ID}>{ALERT_URL_LABEL}</label>
          <input
            ref={urlInput}
            id={URL_ID}
            type="text"
            name="alert_url"
            placeholder={ALERT_URL_PLACEHOLDER}
            value={url}
            onInput={(event) => editUrl(event.currentTarget.value)}
            disabled={!loaded}
            aria-invalid={addError?.badAddress ? 'true' : undefined}
            aria-describedby={addError !== null ? `${URL_HINT_ID} ${URL_ERROR_ID}` : URL_HINT_ID}
            spellcheck={false}
            autocomplete="off"
          />
          <span id={URL_HINT_ID} class="field-hint">
            {ALERT_URL_HINT}
          </span>
          {addError !== null ? (
            <p id={URL_ERROR_ID} class="form-error field-error" role="alert">
              {addError.text}
            </p>
          ) : null}
        </div>
        <div class="alert-add-row">
          <label class="visually-hidden" for={LEVEL_ID}>
            {ALERT_LEVEL_LABEL}
          </label>
          <select
            id={LEVEL_ID}
            class="alert-level"
            name="alert_level"
            value={level}
            disabled={!loaded}
            onChange={(event) => setLevel(event.currentTarget.value as AlertLevel)}
          >
            {ALERT_LEVELS.map((value) => (
              <option key={value} value={value}>
                {ALERT_LEVEL_LABELS[value]}
              </option>
            ))}
          </select>
          <label class="field-check">
            <input
              type="checkbox"
              name="alert_weekly"
              checked={weekly}
              disabled={!loaded}
              onChange={(event) => setWeekly(event.currentTarget.checked)}
            />
            <span>{WEEKLY_LABEL}</span>
          </label>
          {/* Held while the call is out, not disabled, so that the focus stays where the user left it. */}
          <button
            type="button"
            class="btn btn-ghost holds-width"
            data-idle={ADD_TEXT}
            disabled={!loaded}
            aria-disabled={adding ? 'true' : undefined}
            onClick={() => void add()}
          >
            {adding ? ADD_BUSY : ADD_TEXT}
          </button>
        </div>
      </div>
    </div>
  );
}

interface RowProps {
  alert: Alert;
  state: RowState;
  onChange: (id: number, changes: AlertChanges) => void;
  onTest: (id: number) => void;
  onRemove: (id: number) => void;
}

function AlertRow({ alert, state, onChange, onTest, onRemove }: RowProps) {
  const base = `settings-alert-${alert.id}`;
  const nameId = `${base}-name`;
  const failureId = `${base}-failure`;
  const answerId = `${base}-answer`;
  const failure = shownFailure(alert, state.answer);
  const testDescribed = [nameId, ...(failure !== null ? [failureId] : []), ...(state.answer !== null ? [answerId] : [])].join(' ');
  return (
    // Focusable by the page alone: the row that takes a removed one's place, or one just added, takes the focus.
    <li class="alert-row" data-alert-id={alert.id} tabIndex={-1} aria-labelledby={nameId}>
      <div class="alert-row-head">
        <p id={nameId} class="alert-name">
          <span class="alert-service">{alertServiceLabel(alert.service)}</span>
          {alert.host !== '' ? ' ' : null}
          {alert.host !== '' ? <span class="alert-host">{alert.host}</span> : null}
        </p>
        <span class="alert-row-actions">
          <button
            type="button"
            class="btn btn-ghost btn-small holds-width"
            data-idle={TEST_ALERT_TEXT}
            aria-disabled={state.testing ? 'true' : undefined}
            aria-describedby={testDescribed}
            onClick={() => onTest(alert.id)}
          >
            {state.testing ? TEST_ALERT_BUSY : TEST_ALERT_TEXT}
          </button>
          <button
            type="button"
            class="btn btn-ghost btn-small btn-danger holds-width"
            data-idle={REMOVE_TEXT}
            aria-disabled={state.removing ? 'true' : undefined}
            aria-describedby={nameId}
            onClick={() => onRemove(alert.id)}
          >
            {state.removing ? REMOVE_BUSY : REMOVE_TEXT}
          </button>
        </span>
      </div>
      <div class="alert-row-settings">
        <label class="visually-hidden" for={`${base}-level`}>
          {ALERT_LEVEL_LABEL}
        </label>
        <select
          id={`${base}-level`}
          class="alert-level"
          value={alert.level ?? ''}
          aria-describedby={nameId}
          onChange={(event) => onChange(alert.id, { level: event.currentTarget.value as AlertLevel })}
        >
          {alert.level === null ? (
            <option value="" disabled>
              {UNKNOWN_LEVEL_LABEL}
            </option>
          ) : null}
          {ALERT_LEVELS.map((value) => (
            <option key={value} value={value}>
              {ALERT_LEVEL_LABELS[value]}
            </option>
          ))}
        </select>
        <label class="field-check">
          <input
            type="checkbox"
            checked={alert.weekly}
            aria-describedby={nameId}
            onChange={(event) => onChange(alert.id, { weekly: event.currentTarget.checked })}
          />
          <span>{WEEKLY_LABEL}</span>
        </label>
      </div>
      {failure !== null ? (
        <p id={failureId} class="form-error alert-failure">
          {failure}
        </p>
      ) : null}
      {state.answer === null ? null : state.answer.delivered ? (
        <p id={answerId} class="field-ok" role="status">
          {state.answer.message}
        </p>
      ) : (
        <p id={answerId} class="form-error field-error" role="alert">
          {state.answer.message}
        </p>
      )}
      {state.error !== null ? (
        <p class="form-error field-error alert-error" role="alert">
          {state.error}
        </p>
      ) : null}
    </li>
  );
}
