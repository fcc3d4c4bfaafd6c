import type { RunningCheck } from '../checkProgress';
import { progressBar, progressText } from '../checkProgress';

/** The bar and the line of a running check; `check` is undefined until its first event. */
export function CheckProgressView({ check }: { check: RunningCheck | undefined }) {
  const bar = progressBar(check);
  return (
    <div class="check-progress">
      {/* A bar is indeterminate only without a value attribute at all; separate elements make
          sure no value is left behind. */}
      {bar ? (
        <progress key="measured" class="check-progress-bar" aria-label="Ход проверки" value={bar.value} max={bar.max} />
      ) : (
        <progress key="unknown" class="check-progress-bar" aria-label="Ход проверки" />
      )}
      <p class="check-progress-text">{progressText(check)}</p>
    </div>
  );
}
