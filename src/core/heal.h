#pragma once
// Putting damaged files right from good copies: a file of a backup found changed behind its
// date gets back its last good content from a file of any backup (or of the same one, under
// another path) whose stored fingerprint is that content. The copy is read now and its
// fingerprint compared before anything is written; the damaged file is kept, never deleted,
// in the backup's kDamagedFolder; and at every instant the file's path holds either the
// damaged file or the whole restored one (restore_file.h). Only ever done when asked.
#include <expected>
#include <string_view>

#include "core/backup_folder.h"
#include "core/check_run.h"
#include "core/heal_store.h"
#include "core/reason.h"

namespace talmira {

// Drives a heal of the files `turn.heal` names (every damaged one when it names none) on the
// calling thread, one file after another, best copy first: a copy that no longer holds the
// good content is passed over for the next. A file that cannot be put right (no copy, every
// copy changed, the folder not writable, the disk full, the file in use) is told in the
// report with a line naming it, and the others go on. What was put right is recorded at the
// end in one transaction (heal_store.h), then "backup-checked" goes to the page and the
// listener hears the verdict anew. Progress goes out as for a check, phase `healing`; a stop
// ends it within one read block, leaving the file being read untouched and keeping the ones
// done. An unknown id does nothing.
// The reading and writing run on a worker (run_worker.h): a storage that shows no progress
// for `env.stall_limit` ends the heal with the file it was at told as not put right
// (kHealStalledPiece), and a stop is answered while a system call still holds the worker;
// a backup whose earlier worker still waits gets still_not_answering at once.
std::expected<CheckEnd, Failure> drive_heal(CheckEnv& env, const RunTurn& turn);

// Takes the content found in the damaged files `turn.heal` names (every one when it names
// none) as their good content: the user says the change was theirs. Recorded with an entry of
// its own (heal_store.h) and the verdict said anew, then told as a heal is. Nothing is read.
std::expected<CheckEnd, Failure> drive_accept(CheckEnv& env, const RunTurn& turn);

inline constexpr std::string_view kHealStalledPiece =
    "хранилище не отвечает больше 2 минут — восстановление прервано";

}  // namespace talmira
