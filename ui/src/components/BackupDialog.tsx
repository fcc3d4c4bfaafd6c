import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Backup, Schedule } from '../types';
import { addBackup, errorText, pickFolder, refusalReason, sendTestPing, updateBackup } from '../bridge';
import { SCHEDULES, SCHEDULE_LABELS, nameFromPath, staleHint } from '../format';
import { excludeFromText, excludeToText, withTypicalLitter } from '../exclude';
import { NO_FIELDS, backupChanges, fieldsOf, newBackupOf, type BackupFields } from '../backupChanges';
import { isPathRefusal, pathPlaceholder, typedFolderName } from '../backupPath';
import { ModalDialog } from './ModalDialog';

interface Props {
  /** The backup to change; without one the dialog adds a new backup. */
  editing?: Backup;
  /** Gets the added or changed backup as the native side answered with it. */
  onSaved: (backup: Backup) => void;
  onClose: () => void;
}

export const MISSING_PATH = 'Укажите путь к папке с бэкапом';
export const MISSING_NAME = 'Укажите название';
const ERROR_ID = 'backup-dialog-error';
const SCHEDULE_HINT_ID = 'backup-schedule-hint';

/** The fields an error can be about; each says its own under itself. */
type Field = 'path' | 'name' | 'exclude' | 'ping';
type FieldErrors = Partial<Record<Field, string>>;
const fieldErrorId = (field: Field) => `backup-dialog-${field}-error`;

/** The field a refusal of the native side is about, by its reason; none for the form as a whole. */
function fieldOfRefusal(reason: unknown): Field | null {
  if (isPathRefusal(reason)) return 'path';
  const word = refusalReason(reason);
  // In this dialog a refused input other than the address is a pattern.
  return word === 'ping_refused' ? 'ping' : word === 'input_refused' ? 'exclude' : null;
}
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
  // What is wrong with the form as a whole (a database that failed), and with each field.
  const [error, setError] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  // The name is made from the folder typed or pasted while the user has not written one.
  const nameFollowsPath = useRef(initial.name === '');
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
  const excludeInput = useRef<HTMLTextAreaElement>(null);
  const pingInput = useRef<HTMLInputElement>(null);
  const inputOf: Record<Field, { current: HTMLInputElement | HTMLTextAreaElement | null }> = {
    path: pathInput,
    name: nameInput,
    exclude: excludeInput,
    ping: pingInput,
  };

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
    // A name written is kept; one that only followed a path typed before follows the folder
    // picked. The folder picked is the user's choice, and so is the name it gives: it stays
    // as it is when another folder is picked or typed.
    if (nameRef.current === '' || nameFollowsPath.current) setName(nameFromPath(chosen));
    nameFollowsPath.current = false;
  };

  const editPath = (value: string) => {
    setPath(value);
    if (nameFollowsPath.current) setName(typedFolderName(value));
  };

  const editName = (value: string) => {
    setName(value);
    // Cleared, the name is the folder's again.
    nameFollowsPath.current = value === '';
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
    setError(null);
    if (fields.name === '' || fields.path === '') {
      setFieldErrors({
        ...(fields.path === '' ? { path: MISSING_PATH } : {}),
        ...(fields.name === '' ? { name: MISSING_NAME } : {}),
      });
      (fields.path === '' ? pathInput : nameInput).current?.focus();
      return;
    }
    setFieldErrors({});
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
      const field = fieldOfRefusal(reason);
      if (field !== null) {
        setFieldErrors({ [field]: errorText(reason) });
        inputOf[field].current?.focus();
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
      answer = { delivered: false, message: errorText(reason), badAddress: refusalReason(reason) === 'ping_refused' };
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

  // A field at fault says so to screen readers, and which text tells why, after its hint.
  const faultOf = (field: Field, ...hints: string[]) => {
    const described = [...hints, ...(fieldErrors[field] !== undefined ? [fieldErrorId(field)] : [])].join(' ');
    return {
      ...(fieldErrors[field] !== undefined ? { 'aria-invalid': 'true' as const } : {}),
      ...(described !== '' ? { 'aria-describedby': described } : {}),
    };
  };
  // Right under its field, outside the label, so that it is the field's description and not
  // part of its name.
  const errorOf = (field: Field, extra = '') =>
    fieldErrors[field] !== undefined ? (
      <p id={fieldErrorId(field)} class={`form-error field-error${extra}`} role="alert">
        {fieldErrors[field]}
      </p>
    ) : null;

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
              placeholder={pathPlaceholder()}
              value={path}
              onInput={(event) => editPath(event.currentTarget.value)}
              {...faultOf('path')}
              spellcheck={false}
              autocomplete="off"
            />
            <button type="button" class="btn btn-ghost" onClick={browse}>
              Обзор…
            </button>
          </span>
        </label>
        {errorOf('path')}
        <label class="field field-name">
          <span>Название</span>
          <input
            ref={nameInput}
            type="text"
            name="name"
            placeholder="Например, «Документы»"
            value={name}
            onInput={(event) => editName(event.currentTarget.value)}
            {...faultOf('name')}
            autocomplete="off"
          />
        </label>
        {/* Under the name; beside it in a wide dialog, the period takes the row above. */}
        {errorOf('name', ' field-name-error')}
        <label class="field field-schedule">
          <span>Как часто проверять</span>
          <select
            name="schedule"
            value={schedule}
            onChange={(event) => setSchedule(event.currentTarget.value as Schedule)}
            aria-describedby={SCHEDULE_HINT_ID}
          >
            {SCHEDULES.map((value) => (
              <option key={value} value={value}>
                {SCHEDULE_LABELS[value]}
              </option>
            ))}
          </select>
        </label>
        {/* The period is also how long the backup may go without a new file. */}
        <p id={SCHEDULE_HINT_ID} class="field-hint schedule-hint">
          {staleHint(schedule)}
        </p>
        <div class="field">
          <label for="backup-exclude">Не проверять файлы</label>
          <textarea
            ref={excludeInput}
            id="backup-exclude"
            name="exclude"
            rows={3}
            value={excludeText}
            onInput={(event) => setExcludeText(event.currentTarget.value)}
            {...faultOf('exclude', 'backup-exclude-hint')}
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
        {errorOf('exclude')}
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
              ref={pingInput}
              id="backup-ping-url"
              type="url"
              name="ping_url"
              placeholder="https://hc-ping.com/…"
              value={pingUrl}
              onInput={(event) => editPingUrl(event.currentTarget.value)}
              {...(pingAnswer?.badAddress
                ? { 'aria-invalid': 'true' as const, 'aria-describedby': `backup-ping-url-hint ${PING_ANSWER_ID}` }
                : faultOf('ping', 'backup-ping-url-hint'))}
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
        {errorOf('ping')}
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
