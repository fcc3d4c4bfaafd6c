import type { RunningCheck } from '../checkProgress';
import { progressBar, progressText, waitsForMains } from '../checkProgress';

interface Props {
  /** Undefined until the run's first event. */
  check: RunningCheck | undefined;
  /** A full verification: known to the card that started it even before its first event. */
  full: boolean;
  /** A heal of changed files from their copies, known the same way. */
  healing: boolean;
}

/** The bar and the line of a running check, full verification or heal. */
export function CheckProgressView({ check, full, healing }: Props) {
  const bar = progressBar(check);
  const label = healing ? 'Ход восстановления' : 'Ход проверки';
  // Nothing moves while it waits for mains: a bar would say otherwise.
  if (waitsForMains(check))
    return (
      <div class="check-progress check-progress-waiting">
        <p class="check-progress-text">{progressText(check, full, healing)}</p>
      </div>
    );
  return (
    <div class="check-progress">
      {/* A bar is indeterminate only without a value attribute at all; separate elements make
          sure no value is left behind. */}
      {bar ? (
        <progress key="measured" class="check-progress-bar" aria-label={label} value={bar.value} max={bar.max} />
      ) : (
        <progress key="unknown" class="check-progress-bar" aria-label={label} />
      )}
      <p class="check-progress-text">{progressText(check, full, healing)}</p>
    </div>
  );
}
