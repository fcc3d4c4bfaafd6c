#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/check_verdict.h"
#include "core/reason.h"
#include "core/records.h"

namespace talmira {

// The result of one check run, as it is recorded and announced.
struct CheckOutcome {
    std::string backup_id;
    std::string started_at;
    std::string finished_at;
    CheckStatus status = CheckStatus::ok;
    // Why the verdict is what it is (none for ok), and the message made from the reasons.
    Reasons reasons;
    std::string message;
    // What a run that read the folder found: the counts its message is made from.
    std::optional<Findings> findings;
    std::int64_t files_scanned = 0;
    // Files whose content was read whole: by this check, or, for a full verification, since
    // it began (over all its runs).
    std::int64_t files_sampled = 0;
    std::int64_t files_changed_unexpectedly = 0;
    std::int64_t files_missing = 0;
    std::optional<std::string> newest_file_at;
    std::int64_t files_unreadable = 0;
    // The files behind the counts, by their `rel_path`, in no particular order.
    std::vector<std::string> changed_files;
    std::vector<std::string> missing_files;
    std::vector<std::string> unreadable_files;
    // Files found under a new path with the size and fingerprint of exactly one vanished file:
    // (new path, old path). Not counted as vanished or new.
    std::vector<std::pair<std::string, std::string>> moved_files;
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
    // The history row the outcome was recorded as; 0 until then.
    std::int64_t check_id = 0;
};

}  // namespace talmira
