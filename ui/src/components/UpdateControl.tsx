import { useCallback, useEffect, useReducer, useRef } from 'preact/hooks';
import type { Update } from '../types';
import { checkForUpdate, downloadAndInstall, updatesElsewhere } from '../bridge';
import {
  INITIAL_UPDATE_STATE,
  UPDATES_ELSEWHERE_TEXT,
  canCheck,
  scheduleBackgroundChecks,
  updateButton,
  updateReducer,
  type UpdateAction,
} from '../update';

const REASON_ID = 'update-reason';

// The header's update button: looks for a newer release by itself, checks on a click,
// and downloads and installs a found one, showing the progress in its own text.
export function UpdateControl() {
  const [state, dispatch] = useReducer(updateReducer, INITIAL_UPDATE_STATE);
  const alive = useRef(true);
  const send = useCallback((action: UpdateAction) => {
    if (alive.current) dispatch(action);
  }, []);

  useEffect(() => {
    alive.current = true;
    const stop = scheduleBackgroundChecks(() => {
      checkForUpdate().then(
        (update) => {
          if (updatesElsewhere(update)) send({ type: 'elsewhere', message: update.message });
          else if (update) send({ type: 'found', update });
        },
        () => {
          // A background check that fails shows nothing; the next one tries again.
        },
      );
    });
    return () => {
      alive.current = false;
      stop();
    };
  }, [send]);

  const checkNow = () => {
    send({ type: 'check' });
    checkForUpdate().then(
      (update) =>
        send(updatesElsewhere(update) ? { type: 'elsewhere', message: update.message } : { type: 'checked', update }),
      (reason: string) => send({ type: 'failed', message: reason }),
    );
  };

  const install = (update: Update) => {
    send({ type: 'install' });
    // Success is not answered in practice: the application exits while installing.
    downloadAndInstall(update.rid, (event) => send({ type: 'download', event })).catch((reason: string) =>
      send({ type: 'failed', message: reason }),
    );
  };

  const click = () => {
    if (state.kind === 'available') install(state.update);
    else if (canCheck(state)) checkNow();
  };

  // A build from source is updated with its source or its package: a button to press would
  // only fail, and a failure would read as a check of the backups gone wrong.
  if (state.kind === 'elsewhere') {
    return (
      <div class="update-control">
        <p class="update-elsewhere" title={state.message}>
          {UPDATES_ELSEWHERE_TEXT}
        </p>
      </div>
    );
  }
  const button = updateButton(state);
  // Why the last try failed stays in sight under the button, not behind a hover.
  return (
    <div class="update-control">
      <button
        type="button"
        class={button.primary ? 'btn btn-primary' : 'btn btn-ghost'}
        disabled={!button.enabled}
        aria-describedby={button.reason !== null ? REASON_ID : undefined}
        onClick={click}
      >
        {button.text}
      </button>
      {button.reason !== null ? (
        <p id={REASON_ID} class="update-reason" role="status">
          {button.reason}
        </p>
      ) : null}
    </div>
  );
}
