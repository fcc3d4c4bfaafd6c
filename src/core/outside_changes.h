#pragma once
// Changes another program made to the database: talmira-cli, run from a terminal or a timer,
// records its checks in the app's database, and the window must not go on showing the
// verdict from before. SQLite's data_version moves when another connection has committed;
// the app looks at it every few seconds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

namespace talmira {

// The page event that says the list may have changed behind the app's back: no payload.
inline constexpr std::string_view kBackupsChangedEvent = "backups-changed";
// How often the app looks.
inline constexpr int kOutsideChangesIntervalMs = 2000;

class OutsideChanges {
  public:
    // True when another connection has committed since the last look; the first look only
    // learns where things stand. Call with the lock held.
    std::expected<bool, std::string> look(const Db::Guard& db);

  private:
    std::optional<std::int64_t> seen_;
};

}  // namespace talmira
