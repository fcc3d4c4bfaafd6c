import type { CheckPhase, CheckProgress } from '../../src/types';

/** A `check-progress` event of the backup "Документы" (id "docs"); figures left out are 0. */
export const event = (phase: CheckPhase, figures: Partial<CheckProgress> = {}): CheckProgress => ({
  backupId: 'docs',
  name: 'Документы',
  phase,
  filesDone: 0,
  filesPlanned: 0,
  bytesDone: 0,
  bytesPlanned: 0,
  stopped: false,
  full: false,
  ...figures,
});
