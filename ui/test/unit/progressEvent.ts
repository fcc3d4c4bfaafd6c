import type { CheckPhase, CheckProgress } from '../../src/types';

/** A `check-progress` event about that backup, of a check unless told; figures left out are 0. */
export function progressEvent(
  of: { id: string; name: string },
  phase: CheckPhase,
  figures: Partial<Omit<CheckProgress, 'backupId' | 'name' | 'phase'>> = {},
): CheckProgress {
  return {
    backupId: of.id,
    name: of.name,
    phase,
    filesDone: 0,
    filesPlanned: 0,
    bytesDone: 0,
    bytesPlanned: 0,
    stopped: false,
    full: false,
    ...figures,
  };
}

/** An event of the backup "Документы" (id "docs"). */
export const event = (phase: CheckPhase, figures: Partial<CheckProgress> = {}): CheckProgress =>
  progressEvent({ id: 'docs', name: 'Документы' }, phase, figures);
