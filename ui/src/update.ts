// The header's update control as a state machine: its states, how clicks, check results
// and download events move between them, and what the button shows in each. Pure apart
// from the background schedule's timers, so all of it is tested without a page.
import type { DownloadEvent, Update } from './types';

/** The first background check runs this long after the control is first shown… */
export const FIRST_CHECK_MS = 15_000;
/** …and then every 24 hours, counted from that same moment. */
export const CHECK_EVERY_MS = 86_400_000;

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'none' }
  | { kind: 'error'; message: string }
  | { kind: 'available'; update: Update }
  // `percent` is what is shown; `total` and `received` are the count it is made from.
  | { kind: 'downloading'; percent: number | null; total: number | null; received: number }
  | { kind: 'installing' }
  // A build that does not update itself (built from source): nothing to check or offer, only
  // how such a build is updated; `message` is the native side's whole sentence.
  | { kind: 'elsewhere'; message: string };

export type UpdateAction =
  /** A click that starts a manual check. */
  | { type: 'check' }
  /** The manual check's answer. */
  | { type: 'checked'; update: Update | null }
  /** A background check found an update. */
  | { type: 'found'; update: Update }
  /** A click on the offer. */
  | { type: 'install' }
  | { type: 'download'; event: DownloadEvent }
  /** The manual check, the download or the start of the installer failed. */
  | { type: 'failed'; message: string }
  /** A check, manual or in the background, answered that this build is updated elsewhere. */
  | { type: 'elsewhere'; message: string };

export const INITIAL_UPDATE_STATE: UpdateState = { kind: 'idle' };

/** The states in which a click checks for an update and a background finding is taken. */
export function canCheck(state: UpdateState): boolean {
  return state.kind === 'idle' || state.kind === 'none' || state.kind === 'error';
}

/**
 * Share of the download received, in whole percent rounded half up and capped at 100;
 * null while the total is unknown or 0. Computed in integers so that halves are exact.
 */
export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || total <= 0) return null;
  return Math.min(100, Math.floor((received * 200 + total) / (total * 2)));
}

/** A byte count from the native side; anything that is not one counts as unknown. */
function byteCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

function downloadStep(state: Extract<UpdateState, { kind: 'downloading' }>, event: DownloadEvent): UpdateState {
  switch (event.event) {
    case 'Started':
      // The shown text changes only with the first block.
      return { ...state, total: byteCount(event.data?.contentLength) };
    case 'Progress': {
      const received = state.received + (byteCount(event.data?.chunkLength) ?? 0);
      return { ...state, received, percent: downloadPercent(received, state.total) };
    }
    case 'Finished':
      return { kind: 'installing' };
    default:
      return state;
  }
}

/**
 * Anything that does not fit the current state is dropped: a background finding while a
 * check, an offer or an installation is under way, and events of a download that is over.
 */
export function updateReducer(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case 'check':
      return canCheck(state) ? { kind: 'checking' } : state;
    case 'checked':
      if (state.kind !== 'checking') return state;
      return action.update ? { kind: 'available', update: action.update } : { kind: 'none' };
    case 'found':
      return canCheck(state) ? { kind: 'available', update: action.update } : state;
    case 'install':
      return state.kind === 'available' ? { kind: 'downloading', percent: null, total: null, received: 0 } : state;
    case 'download':
      return state.kind === 'downloading' ? downloadStep(state, action.event) : state;
    case 'failed':
      return state.kind === 'checking' || state.kind === 'downloading' || state.kind === 'installing'
        ? { kind: 'error', message: action.message }
        : state;
    case 'elsewhere':
      // What the build is does not change: said once, it stays.
      return canCheck(state) || state.kind === 'checking' ? { kind: 'elsewhere', message: action.message } : state;
  }
}

/** What the control says in place of its button in a build that does not update itself. */
export const UPDATES_ELSEWHERE_TEXT = 'Обновления — через менеджер пакетов или исходный код';

export interface UpdateButton {
  text: string;
  /** `btn btn-primary` when true, else `btn btn-ghost`. */
  primary: boolean;
  enabled: boolean;
  /** Why the last check or installation failed, shown under the button; null otherwise. */
  reason: string | null;
}

export function updateButton(state: UpdateState): UpdateButton {
  const ghost = (text: string, enabled: boolean): UpdateButton => ({ text, primary: false, enabled, reason: null });
  switch (state.kind) {
    case 'idle':
      return ghost('Проверить обновления', true);
    case 'checking':
      return ghost('Проверка…', false);
    case 'none':
      return ghost('Обновлений нет', true);
    case 'error':
      return { ...ghost('Не удалось проверить', true), reason: state.message };
    case 'available':
      return { text: `Обновить до ${state.update.version}`, primary: true, enabled: true, reason: null };
    case 'downloading':
      return ghost(state.percent === null ? 'Скачивание…' : `Скачивание… ${state.percent}%`, false);
    case 'installing':
      return ghost('Установка, программа закроется…', false);
    case 'elsewhere':
      // Not shown as a button: there is nothing to press (see UpdateControl).
      return ghost(UPDATES_ELSEWHERE_TEXT, false);
  }
}

/**
 * Runs `check` 15 seconds from now and every 24 hours from now; the returned function
 * cancels both timers.
 */
export function scheduleBackgroundChecks(check: () => void): () => void {
  const first = setTimeout(check, FIRST_CHECK_MS);
  const daily = setInterval(check, CHECK_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(daily);
  };
}
