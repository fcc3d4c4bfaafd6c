import type { CheckFiles } from './types';
import { getCheckFiles } from './bridge';

/**
 * The file lists of finished checks, asked for once each: a finished check's list never
 * changes. Callers that ask while an answer is on its way share it; a failed answer is not
 * kept, so the next caller asks again.
 */
export class CheckFilesCache {
  private readonly answers = new Map<number, CheckFiles>();
  private readonly asking = new Map<number, Promise<CheckFiles>>();

  constructor(private readonly ask: (checkId: number) => Promise<CheckFiles> = getCheckFiles) {}

  /** The kept answer, for showing it at once without waiting a turn. */
  known(checkId: number): CheckFiles | null {
    return this.answers.get(checkId) ?? null;
  }

  load(checkId: number): Promise<CheckFiles> {
    const known = this.answers.get(checkId);
    if (known) return Promise.resolve(known);
    let asking = this.asking.get(checkId);
    if (!asking) {
      asking = this.ask(checkId).then(
        (files) => {
          this.answers.set(checkId, files);
          this.asking.delete(checkId);
          return files;
        },
        (reason: unknown) => {
          this.asking.delete(checkId);
          throw reason;
        },
      );
      this.asking.set(checkId, asking);
    }
    return asking;
  }
}
