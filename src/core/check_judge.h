#pragma once
// The third step of a check or a full verification: what the walk and the reads mean
// together (files that moved, rows to drop, rows of files that vanished) and the verdict.
// Needs neither the disk nor the database.
#include <string>

#include "core/change_history.h"
#include "core/check_outcome.h"
#include "core/check_plan.h"
#include "core/check_read.h"
#include "core/inventory.h"
#include "core/records.h"

namespace talmira {

struct RunFacts {
    const Backup& backup;
    const std::string& started_at;
    const Inventory& inventory;
    const SortedFiles& files;
    const Fingerprints& rows;
    const ReadPlan& plan;
    // Many tracked files are not there: the folder's volume is then not taken as the backup's.
    bool many_away = false;
    const std::string& volume;  // the volume the folder is on now
    const ChangeHistory& history;
};

// The outcome of a run that read its plan to the end. Completes `reads.writes` with the rows
// to delete and to mark vanished; the outcome's names view nothing.
CheckOutcome judge_run(const RunFacts& facts, ReadResults& reads);

}  // namespace talmira
