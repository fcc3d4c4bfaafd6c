#pragma once
// Whether a backup's pings reach its monitor: the line of the last delivery that failed,
// shown on the backup's card until one succeeds.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace talmira {

// The page event of a backup whose `ping_failure` changed: {"backupId"}.
inline constexpr std::string_view kBackupPingedEvent = "backup-pinged";

// Keeps how the last ping to `ping_url` went: `failure`, or none when it was delivered. A
// ping to an address the backup no longer has changes nothing. True when the backup's
// `ping_failure` changed. Call with the lock held.
std::expected<bool, std::string> note_ping_result(const Db::Guard& db, std::string_view backup_id,
                                                  std::string_view ping_url,
                                                  const std::optional<std::string>& failure);

}  // namespace talmira
