import { STATUS_LABELS, normalizeStatus } from '../format';

export function StatusPill({ status }: { status: string }) {
  const known = normalizeStatus(status);
  return <span class={`status-pill status-${known}`}>{STATUS_LABELS[known]}</span>;
}
