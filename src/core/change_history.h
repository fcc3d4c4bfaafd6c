#pragma once
// What a backup's earlier checks say about how much of it usually changes: when the check
// before began, and the largest share of known files whose date changed at one of its last
// checks. A wave of changes is judged against it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "core/db.h"

namespace talmira {

struct ChangeHistory {
    // The start of the latest check that looked at the folder; none before the first.
    std::optional<Instant> previous_start;
    // The largest share among the last kChangeHistoryChecks checks that counted it; none
    // when no check did (those of versions that did not count).
    std::optional<double> usual_share;
};

std::expected<ChangeHistory, std::string> load_change_history(const Db::Guard& db,
                                                              std::string_view backup_id);

// The files the latest check that found any found: what the next walk of the folder may
// expect; 0 before the first.
std::expected<std::int64_t, std::string> load_previous_file_count(const Db::Guard& db,
                                                                  std::string_view backup_id);

}  // namespace talmira
