#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/check_verdict.h"
#include "core/records.h"

namespace talmira {

// The result of one check run, as it is recorded and announced.
struct CheckOutcome {
    // The history row as it is recorded: `run.id` is 0 until it is, and `run.files_moved`
    // always counts `moved_files`. A run that ended has a verdict, so it is never pending.
    CheckRun run = {.status = CheckStatus::ok};
    // What a run that read the folder found: the counts its message is made from.
    std::optional<Findings> findings;
    // The files behind the counts, by their `rel_path`, in no particular order.
    std::vector<std::string> changed_files;
    std::vector<std::string> missing_files;
    std::vector<std::string> unreadable_files;
    // Files found under a new path with the size and fingerprint of exactly one vanished file:
    // (new path, old path). Not counted as vanished or new.
    std::vector<std::pair<std::string, std::string>> moved_files;
    // In a wave of changes, the known files whose date changed; and files whose content
    // changed into what looks encrypted.
    std::vector<std::string> replaced_files;
    std::vector<std::string> encrypted_files;
    // The volume the backup's folder was on, for a check that examined the folder it meant
    // to: kept as the volume of its last good check. None leaves the stored one as it is.
    std::optional<std::string> root_volume;
    // A full verification's outcome: recording it ends the verification.
    bool full = false;
    // Set when the run could not read or write its fingerprints: the engine's message. Such a
    // run is recorded as an error that explains itself, with no finding counted, and raises
    // no notification.
    std::optional<std::string> failure;
    // Set when not even the failure could be written: nothing of the run is in the database,
    // so the announcement alone tells the user.
    bool unrecorded = false;
};

}  // namespace talmira
