import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Backup, Schedule } from '../types';
import { addBackup, errorText, pickFolder, refusalReason, sendTestPing, updateBackup } from '../bridge';
import { SCHEDULES, SCHEDULE_LABELS, nameFromPath } from '../format';
import { excludeFromText, excludeToText, withTypicalLitter } from '../exclude';
import { NO_FIELDS, backupChanges, fieldsOf, newBackupOf, type BackupFields } from '../backupChanges';
import { isPathRefusal } from '../backupPath';
import { ModalDialog } from './ModalDialog';

interface Props {
  /** The backup to change; without one the dialog adds a new backup. */
  editing?: Backup;
  /** Gets the added or changed backup as the native side answered with it. */
  onSaved: (backup: Backup) => void;
  onClose: () => void;
}

export const MISSING_FIELDS = 'Укажите название и путь к папке';
const ERROR_ID = 'backup-dialog-error';
const PATH_ERROR_ID = 'backup-dialog-path-error';
const PATH_PLACEHOLDER = 'например, D:\\\\Backups\\\\Documents';
export const EXCLUDE_HINT = 'По одному шаблону в строке: * и ? — внутри имени, ** — через папки, / в конце — папка целиком';
export const PING_HINT =
  'Необязательно: сюда Тальмира и talmira-cli сообщают о начале и итоге каждой проверки — для ' +
  'healthchecks.io, Uptime Kuma';
export const TEST_PING_TEXT = 'Отправить проверочную отметку';
export const TEST_PING_BUSY = 'Отправляю…';
export const TEST_PING_NEEDS_URL = 'Сначала укажите адрес для отметок';
const PING_ANSWER_ID = 'backup-ping-url-answer';
export const APPEND_ONLY_LABEL = 'Файлы в этом бэкапе только добавляются';
export const APPEND_ONLY_HINT = 'Изменение уже сохранённого файла — проблема, даже с новой датой';

/** What came of the latest test ping; `badAddress` when it was refused for the address itself. */
interface PingAnswer {
  delivered: boolean;
  message: string;
  badAddress: boolean;
}

// Mounted fresh at every opening, so closing discards whatever was typed.
export function BackupDialog({ editing, onSaved, onClose }: Props) {
  const [initial] = useState<BackupFields>(() => (editing ? fieldsOf(editing) : NO_FIELDS));
  const [name, setName] = useState(initial.name);
  const [path, setPath] = useState(initial.path);
  const [schedule, setSchedule] = useState<Schedule>(initial.schedule);
  const [excludeText, setExcludeText] = useState(() => excludeToText(initial.exclude));
  const [pingUrl, setPingUrl] = useState(initial.ping_url);
  const [appendOnly, setAppendOnly] = useState(initial.append_only);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The fields the error is about: only the missing ones are known to be at fault.
  const [invalid, setInvalid] = useState<ReadonlyArray<'path' | 'name'>>([]);
  // Why the native side refused the path typed: shown under the path field, not the form.
  const [pathError, setPathError] = useState<string | null>(null);
  const [pinging, setPinging] = useState(false);
  const [pingAnswer, setPingAnswer] = useState<PingAnswer | null>(null);
  // Counts the edits of the address: an answer about an address typed over since is not shown.
  const pingEdits = useRef(0);

  // The dialog may be closed while a call is still out; a late answer must not close a
  // dialog the user has opened again since, nor touch this one's discarded state.
  const mounted = useRef(true);
  // The name as of now, for a picker answer that arrives after further typing.
  const nameRef = useRef(name);
  nameRef.current = name;
  const pathInput = useRef<HTMLInputElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);

  // In the same commit that shows the dialog, before any key or click can reach it: a focus
  // moved later would take the caret from a field the user has already begun to fill.
  useLayoutEffect(() => {
    pathInput.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await pickFolder('Выберите папку с бэкапом');
    } catch {
      return;
    }
    if (chosen === null || !mounted.current) return;
    setPath(chosen);
    if (nameRef.current === '') setName(nameFromPath(chosen));
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (submitting) return;
    const fields: BackupFields = {
      name: name.trim(),
      path: path.trim(),
      schedule,
      exclude: excludeFromText(excludeText),
      ping_url: pingUrl.trim(),
      append_only: appendOnly,
    };
    setPathError(null);
    if (fields.name === '' || fields.path === '') {
      setInvalid([...(fields.path === '' ? (['path'] as const) : []), ...(fields.name === '' ? (['name'] as const) : [])]);
      setError(MISSING_FIELDS);
      (fields.path === '' ? pathInput : nameInput).current?.focus();
      return;
    }
    setInvalid([]);
    let save: () => Promise<Backup>;
    if (editing) {
      const changes = backupChanges(editing, fields);
      // Nothing to send: saving what is already there is just closing.
      if (Object.keys(changes).length === 0) {
        onClose();
        return;
      }
      save = () => updateBackup(editing.id, changes);
    } else {
      save = () => addBackup(newBackupOf(fields));
    }
    setSubmitting(true);
    setError(null);
    try {
      const saved = await save();
      // Taken even when the dialog was closed meanwhile: the native side has it now.
      onSaved(saved);
      if (mounted.current) onClose();
    } catch (reason) {
      if (!mounted.current) return;
      if (isPathRefusal(reason)) {
        setPathError(errorText(reason));
        pathInput.current?.focus();
      } else {
        setError(errorText(reason));
      }
    } finally {
      if (mounted.current) setSubmitting(false);
    }
  };

  // Sent as typed, saved or not: the point is to try an address before keeping it.
  const sendPing = async () => {
    const url = pingUrl.trim();
    if (pinging || url === '') return;
    const edits = pingEdits.current;
    setPinging(true);
    setPingAnswer(null);
    let answer: PingAnswer;
    try {
      answer = { ...(await sendTestPing(url)), badAddress: false };
    } catch (reason) {
      // Shown as a delivery that failed; only the refusal's word says the field is at fault.
      answer = { delivered: false, message: errorText(reason), badAddress: refusalReason(reason) === 'input_refused' };
    }
    if (!mounted.current) return;
    setPinging(false);
    if (edits === pingEdits.current) setPingAnswer(answer);
  };

  const editPingUrl = (value: string) => {
    pingEdits.current += 1;
    setPingUrl(value);
    setPingAnswer(null);
  };
  const pingEmpty = pingUrl.trim() === '';

  // A missing field says so to screen readers, and which text tells why.
  const faultOf = (field: 'path' | 'name') =>
    field === 'path' && pathError !== null
      ? { 'aria-invalid': 'true' as const, 'aria-describedby': PATH_ERROR_ID }
      : invalid.includes(field)
        ? { 'aria-invalid': 'true' as const, 'aria-describedby': ERROR_ID }
        : {};

  return (
    <ModalDialog labelledBy="backup-dialog-title" onEscape={onClose} onClickOutside={onClose}>
      {/* A bad address is refused by the native side in words the user can act on, not by a browser bubble. */}
      <form class="modal backup-dialog" noValidate onSubmit={submit}>
        <h2 id="backup-dialog-title">{editing ? 'Изменить бэкап' : 'Добавить бэкап'}</h2>
        <label class="field">
          <span>Путь к папке с бэкапом</span>
          <span class="field-row">
            <input
              ref={pathInput}
              type="text"
              name="path"
              placeholder={PATH_PLACEHOLDER}
              value={path}
              onInput={(event) => setPath(event.currentTarget.value)}
              {...faultOf('path')}
              spellcheck={false}
              autocomplete="off"
            />
            <button type="button" class="btn btn-ghost" onClick={browse}>
              Обзор…
            </button>
          </span>
        </label>
        {/* Outside the label, so that it is the field's description and not part of its name. */}
        {pathError !== null ? (
          <p id={PATH_ERROR_ID} class="form-error field-error" role="alert">
            {pathError}
          </p>
        ) : null}
        <label class="field field-name">
          <span>Название</span>
          <input
            ref={nameInput}
            type="text"
            name="name"
            placeholder="Например, «Документы»"
            value={name}
            onInput={(event) => setName(event.currentTarget.value)}
            {...faultOf('name')}
            autocomplete="off"
          />
        </label>
        <label class="field field-schedule">
          <span>Как часто проверять</span>
          <select
            name="schedule"
            value={schedule}
            onChange={(event) => setSchedule(event.currentTarget.value as Schedule)}
          >
            {SCHEDULES.map((value) => (
              <option key={value} value={value}>
                {SCHEDULE_LABELS[value]}
              </option>
            ))}
          </select>
        </label>
        <div class="field">
          <label for="backup-exclude">Не проверять файлы</label>
          <textarea
            id="backup-exclude"
            name="exclude"
            rows={3}
            value={excludeText}
            onInput={(event) => setExcludeText(event.currentTarget.value)}
            aria-describedby="backup-exclude-hint"
            spellcheck={false}
            autocomplete="off"
          />
          <span id="backup-exclude-hint" class="field-hint">
            {EXCLUDE_HINT}
          </span>
          <button type="button" class="link-button field-action" onClick={() => setExcludeText(withTypicalLitter)}>
            Добавить типичный мусор
          </button>
        </div>
        <div class="field">
          {/* What it means is in its tooltip and its description: the dialog fits a small window. */}
          <label class="field-check" title={APPEND_ONLY_HINT}>
            <input
              type="checkbox"
              name="append_only"
              checked={appendOnly}
              onChange={(event) => setAppendOnly(event.currentTarget.checked)}
              aria-describedby="backup-append-only-hint"
            />
            <span>{APPEND_ONLY_LABEL}</span>
          </label>
          <span id="backup-append-only-hint" class="visually-hidden">
            {APPEND_ONLY_HINT}
          </span>
        </div>
        <div class="field">
          <label for="backup-ping-url">Адрес для отметок</label>
          <span class="field-row ping-row">
            <input
              id="backup-ping-url"
              type="url"
              name="ping_url"
              placeholder="https://hc-ping.com/…"
              value={pingUrl}
              onInput={(event) => editPingUrl(event.currentTarget.value)}
              {...(pingAnswer?.badAddress
                ? { 'aria-invalid': 'true' as const, 'aria-describedby': `backup-ping-url-hint ${PING_ANSWER_ID}` }
                : { 'aria-describedby': 'backup-ping-url-hint' })}
              spellcheck={false}
              autocomplete="off"
            />
            {/* Held while the call is out, not disabled, so that the focus stays where the user left it. */}
            <button
              type="button"
              class="btn btn-ghost btn-small ping-send"
              data-idle={TEST_PING_TEXT}
              disabled={pingEmpty && !pinging}
              aria-disabled={pinging ? 'true' : undefined}
              title={pingEmpty && !pinging ? TEST_PING_NEEDS_URL : undefined}
              aria-describedby={pingAnswer !== null ? PING_ANSWER_ID : undefined}
              onClick={sendPing}
            >
              {pinging ? TEST_PING_BUSY : TEST_PING_TEXT}
            </button>
          </span>
          <span id="backup-ping-url-hint" class="field-hint">
            {PING_HINT}
          </span>
        </div>
        {pingAnswer === null ? null : pingAnswer.delivered ? (
          <p id={PING_ANSWER_ID} class="field-ok" role="status">
            {pingAnswer.message}
          </p>
        ) : (
          <p id={PING_ANSWER_ID} class="form-error field-error" role="alert">
            {pingAnswer.message}
          </p>
        )}
        {error !== null ? (
          <p id={ERROR_ID} class="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="modal-actions">
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            Отмена
          </button>
          <button type="submit" class="btn btn-primary" disabled={submitting}>
            {editing ? (submitting ? 'Сохраняю…' : 'Сохранить') : submitting ? 'Добавляю…' : 'Добавить'}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
