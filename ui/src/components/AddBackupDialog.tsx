import { useEffect, useRef, useState } from 'preact/hooks';
import type { Backup, Schedule } from '../types';
import { addBackup, pickFolder } from '../bridge';
import { SCHEDULES, SCHEDULE_LABELS, nameFromPath } from '../format';

interface Props {
  onAdded: (backup: Backup) => void;
  onClose: () => void;
}

export const MISSING_FIELDS = 'Укажите название и путь к папке';
const PATH_PLACEHOLDER = 'например, D:\\\\Backups\\\\Documents';

// Mounted fresh at every opening, so closing discards whatever was typed.
export function AddBackupDialog({ onAdded, onClose }: Props) {
  const [name, setName] = useState('');
  const [path, setPath] = useState('');
  const [schedule, setSchedule] = useState<Schedule>('daily');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The dialog may be closed while a call is still out; a late answer must not close a
  // dialog the user has opened again since, nor touch this one's discarded state.
  const mounted = useRef(true);
  // The name as of now, for a picker answer that arrives after further typing.
  const nameRef = useRef(name);
  nameRef.current = name;
  const pressStartedOnBackdrop = useRef(false);
  const pathInput = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    pathInput.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      mounted.current = false;
      document.removeEventListener('keydown', onKey);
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
    const trimmedName = name.trim();
    const trimmedPath = path.trim();
    if (trimmedName === '' || trimmedPath === '') {
      setError(MISSING_FIELDS);
      return;
    }
    setSubmitting(true);
    setError(null);
    try {
      const added = await addBackup({ name: trimmedName, path: trimmedPath, schedule });
      // Added even when the dialog was closed meanwhile: the backup exists natively now.
      onAdded(added);
      if (mounted.current) onClose();
    } catch (reason) {
      if (mounted.current) setError(reason as string);
    } finally {
      if (mounted.current) setSubmitting(false);
    }
  };

  return (
    <div
      class="modal-backdrop"
      onMouseDown={(event) => {
        pressStartedOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // A text selection dragged out of the dialog ends on the backdrop too; only a
        // press that began and ended there counts as a click outside.
        if (event.target === event.currentTarget && pressStartedOnBackdrop.current) onClose();
      }}
    >
      <form
        class="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="add-backup-title"
        onSubmit={submit}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 id="add-backup-title">Добавить бэкап</h2>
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
              spellcheck={false}
              autocomplete="off"
            />
            <button type="button" class="btn btn-ghost" onClick={browse}>
              Обзор…
            </button>
          </span>
        </label>
        <label class="field">
          <span>Название</span>
          <input
            type="text"
            name="name"
            placeholder="Например, «Документы»"
            value={name}
            onInput={(event) => setName(event.currentTarget.value)}
            autocomplete="off"
          />
        </label>
        <label class="field">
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
        {error !== null ? <p class="form-error">{error}</p> : null}
        <div class="modal-actions">
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            Отмена
          </button>
          <button type="submit" class="btn btn-primary" disabled={submitting}>
            {submitting ? 'Добавляю…' : 'Добавить'}
          </button>
        </div>
      </form>
    </div>
  );
}
