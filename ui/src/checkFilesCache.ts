import type { CheckFiles } from './types';
import { getCheckFiles } from './bridge';

/**
 * The file lists of finished checks, asked for once each: a finished check finds no other
 * files later. What can be done about its changed files does move, though, when a heal
 * restores them or their changes are accepted; whoever did that drops the lists with
 * `forget`. Callers that ask while an answer is on its way share it; a failed answer is not
 * kept, so the next caller asks again.
 */
export class CheckFilesCache {
  private readonly answers = new Map<number, CheckFiles>();
  private readonly asking = new Map<number, Promise<CheckFiles>>();
  // An answer to a question asked before `forget` may tell what was before: it goes to the
  // callers who asked, and is not kept.
  private generation = 0;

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
      const generation = this.generation;
      const current = () => generation === this.generation;
      asking = this.ask(checkId).then(
        (files) => {
          if (current()) {
            this.answers.set(checkId, files);
            this.asking.delete(checkId);
          }
          return files;
        },
        (reason: unknown) => {
          if (current()) this.asking.delete(checkId);
          throw reason;
        },
      );
      this.asking.set(checkId, asking);
    }
    return asking;
  }

  /** Drops every kept list, and any on its way, so that the next caller asks again. */
  forget(): void {
    this.generation += 1;
    this.answers.clear();
    this.asking.clear();
  }
}
