import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, setAutostart, updateSettings } from '../bridge';
import { ModalDialog } from './ModalDialog';

interface Props {
  /** Called once the answer is stored. */
  onDone: () => void;
}

export const AUTOSTART_QUESTION = 'Тальмира проверяет бэкапы, только пока она запущена. Запускать её при входе в систему?';

// Asked once, after the first backup is added. Either answer is stored as the offer made, so
// that it is never asked again; a failed call keeps the question open, with the reason.
export function AutostartOffer({ onDone }: Props) {
  const [answering, setAnswering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const yesButton = useRef<HTMLButtonElement>(null);

  // In the commit that shows the question: a key pressed as it comes up goes to the answer
  // offered, not to the first button the dialog happened to focus.
  useLayoutEffect(() => {
    yesButton.current?.focus();
  }, []);

  const answer = async (yes: boolean) => {
    if (answering) return;
    setAnswering(true);
    setError(null);
    try {
      if (yes) await setAutostart(true);
      await updateSettings({ autostart_offered: true });
    } catch (reason) {
      setError(errorText(reason));
      setAnswering(false);
      return;
    }
    onDone();
  };

  // Escape is «Не сейчас»; a click beside the question answers nothing.
  return (
    <ModalDialog
      alert
      labelledBy="autostart-offer-title"
      describedBy="autostart-offer-text"
      onEscape={() => void answer(false)}
    >
      <div class="modal modal-question">
        <h2 id="autostart-offer-title">Запускать при входе в систему?</h2>
        <p id="autostart-offer-text" class="modal-text">
          {AUTOSTART_QUESTION}
        </p>
        {error !== null ? (
          <p class="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="modal-actions">
          <button type="button" class="btn btn-ghost" disabled={answering} onClick={() => answer(false)}>
            Не сейчас
          </button>
          <button ref={yesButton} type="button" class="btn btn-primary" disabled={answering} onClick={() => answer(true)}>
            Запускать
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
