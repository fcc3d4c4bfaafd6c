#pragma once
// The backups as Prometheus sees them: the text exposition format that the textfile
// collectors of node_exporter and windows_exporter publish. One gauge family per fact, every
// series labelled with the backup's name (`backup`) and `id`; times in seconds since the
// epoch; a fact the app does not know yet (no check so far) has no series rather than a
// made-up value.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/records.h"
#include "core/verification_store.h"

namespace talmira {

inline constexpr std::string_view kMetricsFileName = "talmira.prom";

// What the metrics of one backup are made of.
struct BackupMetrics {
    Backup backup;
    std::optional<CheckRun> last_check = {};
    std::optional<std::string> last_ok_at = {};  // when the last ok check ended
    Coverage coverage = {};
};

// Every backup, in the order of load_backups. Call with the lock held.
std::expected<std::vector<BackupMetrics>, std::string> load_metrics(const Db::Guard& db);

// The exposition text, ending in a newline. The same input gives the same text.
std::string render_metrics(std::span<const BackupMetrics> backups);

// The numbers of `talmira_backup_verdict_code`: 0 ok, 1 warning, 2 problem, -1 not checked.
int verdict_code(CheckStatus status);

}  // namespace talmira
