import { useCallback, useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { Update } from '../types';
import { checkForUpdate, downloadAndInstall } from '../bridge';
import {
  INITIAL_UPDATE_STATE,
  canCheck,
  scheduleBackgroundChecks,
  updateButton,
  updateReducer,
  type UpdateAction,
} from '../update';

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
          if (update) send({ type: 'found', update });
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
      (update) => send({ type: 'checked', update }),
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

  const button = updateButton(state);
  const element = useRef<HTMLButtonElement>(null);
  // Preact clears a dropped title by setting it to "", which leaves the attribute behind;
  // only the error state is to carry one.
  useLayoutEffect(() => {
    if (button.tooltip === null) element.current?.removeAttribute('title');
  });
  return (
    <button
      ref={element}
      type="button"
      class={button.primary ? 'btn btn-primary' : 'btn btn-ghost'}
      disabled={!button.enabled}
      title={button.tooltip ?? undefined}
      onClick={click}
    >
      {button.text}
    </button>
  );
}
