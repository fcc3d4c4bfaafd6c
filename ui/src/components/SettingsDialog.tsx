import { useEffect, useRef, useState } from 'preact/hooks';
import type { Alert, Settings, SettingsChanges } from '../types';
import { autostartEnabled, errorText, getSettings, pickFolder, refusalReason, setAutostart, updateSettings } from '../bridge';
import { ModalDialog } from './ModalDialog';
import { AlertsSection } from './AlertsSection';

interface Props {
  onClose: () => void;
}

export const METRICS_HINT =
  'Тальмира перезаписывает в ней talmira.prom после каждой проверки — для textfile-коллектора ' +
  'node_exporter или windows_exporter. Пусто — метрики не пишутся.';
export const AUTOSTART_LABEL = 'Запускать Тальмиру при входе в систему';
export const ON_BATTERY_LABEL = 'Проверять и от батареи';
export const ON_BATTERY_HINT =
  'Без этого, пока компьютер работает от батареи, проверки по расписанию и полные проверки ждут ' +
  'подключения к сети; «Проверить сейчас» проверяет всегда.';

// Mounted fresh at every opening: it reads the settings as they are then, and closing
// discards whatever was changed.
export function SettingsDialog({ onClose }: Props) {
  // What the native side holds, as read at the opening and answered by each save since;
  // null until read. Saves compare with it, so that a retry sends only what is still unsaved.
  const [stored, setStored] = useState<Settings | null>(null);
  // Whether the system starts the application at sign-in; null until read, and when it could not be.
  const [storedAutostart, setStoredAutostart] = useState<boolean | null>(null);
  const [metricsDir, setMetricsDir] = useState('');
  const [autostart, setAutostartChecked] = useState(false);
  const [onBattery, setOnBattery] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Why the folder typed was refused: said under its field, which it is tied to.
  const [metricsRefusal, setMetricsRefusal] = useState<string | null>(null);
  // The system could not say whether it starts the application: that box stays disabled.
  const [autostartUnknown, setAutostartUnknown] = useState(false);
  // The notification addresses of the same reading, for their section: null until read.
  const [alertsRead, setAlertsRead] = useState<Alert[] | null | 'failed'>(null);
  const addTypedAlert = useRef<(() => Promise<boolean>) | null>(null);

  // A late answer must not touch a dialog that was closed meanwhile.
  const mounted = useRef(true);
  const metricsInput = useRef<HTMLInputElement>(null);
  const autostartInput = useRef<HTMLInputElement>(null);
  const onBatteryInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // Either read may fail alone: the other setting stays usable, under the first failure's text.
    const failed = (reason: unknown) => {
      if (mounted.current) setError((shown) => shown ?? errorText(reason));
    };
    getSettings().then(
      (settings) => {
        if (!mounted.current) return;
        const { alerts, ...own } = settings;
        setStored(own);
        setMetricsDir(settings.metrics_dir);
        setOnBattery(settings.check_on_battery);
        setAlertsRead(alerts);
      },
      (reason) => {
        if (mounted.current) setAlertsRead('failed');
        failed(reason);
      },
    );
    autostartEnabled().then(
      (on) => {
        if (!mounted.current) return;
        setStoredAutostart(on);
        setAutostartChecked(on);
      },
      (reason) => {
        if (mounted.current) setAutostartUnknown(true);
        failed(reason);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const loaded = stored !== null;
  const canSave = loaded || storedAutostart !== null;
  // A click or a key in the dialog before the settings are read: the user has chosen where
  // to be, and the field that opens with them takes no focus away.
  const touched = useRef(false);
  const touch = () => {
    touched.current = true;
  };
  useEffect(() => {
    // What matters to everyone comes first and takes the focus, once it is read (disabled
    // until then); without it, the next setting.
    if (touched.current) return;
    if (storedAutostart !== null) autostartInput.current?.focus();
    else if (autostartUnknown && loaded) onBatteryInput.current?.focus();
  }, [storedAutostart, autostartUnknown, loaded]);

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await pickFolder('Выберите папку для метрик');
    } catch {
      return;
    }
    if (chosen !== null && mounted.current) setMetricsDir(chosen);
  };

  const save = async (event: Event) => {
    event.preventDefault();
    if (saving || !canSave) return;
    setSaving(true);
    // An address typed and not added yet is one the user means to keep too; refused, it
    // stays for a fix, and nothing else is saved.
    const added = await (addTypedAlert.current?.() ?? Promise.resolve(true));
    if (!mounted.current) return;
    if (!added) {
      setSaving(false);
      return;
    }
    const changes: SettingsChanges = {};
    const dir = metricsDir.trim();
    if (stored !== null && dir !== stored.metrics_dir) changes.metrics_dir = dir;
    if (stored !== null && onBattery !== stored.check_on_battery) changes.check_on_battery = onBattery;
    const sendSettings = Object.keys(changes).length > 0;
    const toggle = storedAutostart !== null && autostart !== storedAutostart;
    // Nothing to send: saving what is already there is just closing.
    if (!sendSettings && !toggle) {
      setSaving(false);
      onClose();
      return;
    }
    setError(null);
    setMetricsRefusal(null);
    let answered: Settings | null = null;
    try {
      if (sendSettings) {
        answered = await updateSettings(changes);
        if (!mounted.current) return;
        setStored(answered);
        setMetricsDir(answered.metrics_dir);
        setOnBattery(answered.check_on_battery);
      }
      if (toggle) {
        await setAutostart(autostart);
        if (!mounted.current) return;
        setStoredAutostart(autostart);
      }
    } catch (reason) {
      if (!mounted.current) return;
      // The only input the native side refuses here is the folder.
      if (refusalReason(reason) === 'input_refused' && changes.metrics_dir !== undefined) {
        setMetricsRefusal(errorText(reason));
        metricsInput.current?.focus();
      } else {
        setError(errorText(reason));
      }
      setSaving(false);
      return;
    }
    setSaving(false);
    // The folder is taken, but nothing can be written there: the user has to hear it now,
    // not from a scrape that finds nothing.
    if (answered?.metrics_error) return;
    onClose();
  };

  // A refusal of the folder typed, or the stored folder's failure to take the file.
  const metricsError = metricsRefusal ?? stored?.metrics_error ?? null;
  return (
    <ModalDialog labelledBy="settings-dialog-title" onEscape={onClose} onClickOutside={onClose}>
      <form class="modal settings-dialog" onSubmit={save} onPointerDownCapture={touch} onKeyDownCapture={touch}>
        <h2 id="settings-dialog-title">Настройки</h2>
        <label class="field-check">
          <input
            ref={autostartInput}
            type="checkbox"
            name="autostart"
            checked={autostart}
            disabled={storedAutostart === null}
            onChange={(event) => setAutostartChecked(event.currentTarget.checked)}
          />
          <span>{AUTOSTART_LABEL}</span>
        </label>
        <div class="field-check-block">
          <label class="field-check">
            <input
              ref={onBatteryInput}
              type="checkbox"
              name="check_on_battery"
              checked={onBattery}
              disabled={!loaded}
              aria-describedby="settings-on-battery-hint"
              onChange={(event) => setOnBattery(event.currentTarget.checked)}
            />
            <span>{ON_BATTERY_LABEL}</span>
          </label>
          <span id="settings-on-battery-hint" class="field-hint">
            {ON_BATTERY_HINT}
          </span>
        </div>
        <div class="field">
          <label for="settings-metrics-dir">Папка для метрик Prometheus</label>
          <span class="field-row">
            <input
              ref={metricsInput}
              id="settings-metrics-dir"
              type="text"
              name="metrics_dir"
              value={metricsDir}
              onInput={(event) => setMetricsDir(event.currentTarget.value)}
              disabled={!loaded}
              aria-invalid={metricsError !== null ? 'true' : undefined}
              aria-describedby={metricsError !== null ? 'settings-metrics-dir-hint settings-metrics-error' : 'settings-metrics-dir-hint'}
              spellcheck={false}
              autocomplete="off"
            />
            <button type="button" class="btn btn-ghost" disabled={!loaded} onClick={browse}>
              Выбрать…
            </button>
          </span>
          <span id="settings-metrics-dir-hint" class="field-hint">
            {METRICS_HINT}
          </span>
          {metricsError !== null ? (
            <p id="settings-metrics-error" class="form-error field-error" role={metricsRefusal !== null ? 'alert' : undefined}>
              {metricsError}
            </p>
          ) : null}
        </div>
        <AlertsSection read={alertsRead} addTyped={addTypedAlert} />
        {error !== null ? (
          <p class="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="modal-actions">
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            Отмена
          </button>
          <button type="submit" class="btn btn-primary" disabled={!canSave || saving}>
            {saving ? 'Сохраняю…' : 'Сохранить'}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
