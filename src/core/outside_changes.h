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
#include <vector>

#include "core/db.h"

namespace talmira {

// A warning or an error another program recorded, as the app's own notification says it.
struct OutsideNotice {
    std::string backup_id;
    std::string title;
    std::string body;
};

// The page event that says the list may have changed behind the app's back: no payload.
inline constexpr std::string_view kBackupsChangedEvent = "backups-changed";
// How often the app looks.
inline constexpr int kOutsideChangesIntervalMs = 2000;

class OutsideChanges {
  public:
    // True when another connection has committed since the last look; the first look only
    // learns where things stand. Call with the lock held.
    std::expected<bool, std::string> look(const Db::Guard& db);

    // The checks other programs recorded since the last call that ended in a warning or an
    // error, each once, oldest first. The first call learns where the history stands and
    // tells nothing: what was found before the app started is on the cards already. This
    // connection's own checks are left out: from the first call on, a trigger of this
    // connection alone (TEMP) lists them as they are written. Call with the lock held.
    std::expected<std::vector<OutsideNotice>, std::string> notices(const Db::Guard& db);

  private:
    std::optional<std::int64_t> seen_;
    std::optional<std::int64_t> last_check_;
};

}  // namespace talmira
