#pragma once
// The notification addresses (alert_address.h) as the database keeps them: the address whole,
// with its passwords and tokens, in the owner-only file and nowhere else; what it hears of
// (alert_message.h's levels) and whether the weekly summary; how its last delivery went; and
// when it last had the summary. Every function here: call with the lock held.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alert_message.h"
#include "core/db.h"
#include "core/wire.h"

namespace talmira {

struct AlertTarget {
    std::int64_t id = 0;
    std::string url = {};  // as parse_alert_address took it
    AlertLevel level = AlertLevel::warnings;
    bool weekly = false;
    std::string created_at = {};
    std::optional<std::string> last_failure = {};  // none after a delivery that worked
    std::optional<std::string> last_summary_at = {};
};

// What a change of an address sets; what is none stays as it is.
struct AlertTargetChanges {
    std::optional<AlertLevel> level = {};
    std::optional<bool> weekly = {};
};

// The page event that says an address's record changed (its last delivery, or the list
// itself): no payload.
inline constexpr std::string_view kAlertsChangedEvent = "alerts-changed";

// Oldest first.
std::expected<std::vector<AlertTarget>, std::string> load_alert_targets(const Db::Guard& db);
std::expected<std::optional<AlertTarget>, std::string> load_alert_target(const Db::Guard& db,
                                                                         std::int64_t id);
std::expected<AlertTarget, std::string> insert_alert_target(const Db::Guard& db,
                                                            const std::string& url,
                                                            AlertLevel level, bool weekly);
// The address as it is now, or none for an id not there.
std::expected<std::optional<AlertTarget>, std::string> update_alert_target(
    const Db::Guard& db, std::int64_t id, const AlertTargetChanges& changes);
// False for an id not there.
std::expected<bool, std::string> delete_alert_target(const Db::Guard& db, std::int64_t id);

// Keeps how the last delivery to the address `url` went; a delivery to an address changed or
// removed since changes nothing. True when `last_failure` changed.
std::expected<bool, std::string> note_alert_result(const Db::Guard& db, std::int64_t id,
                                                   std::string_view url,
                                                   const std::optional<std::string>& failure);

// Takes the weekly summary of the address for `now` when it was due (a week after the last
// one, or after the address was added) and no other program took it first; true then.
std::expected<bool, std::string> claim_weekly_summary(const Db::Guard& db,
                                                      const AlertTarget& target,
                                                      std::string_view now);

// As the page sees it, without the address: {"id", "service", "host", "level", "weekly",
// "last_failure"}; with `whole`, "url" too (talmira-cli's --json, the owner's own terminal).
Json to_json(const AlertTarget& target, bool whole = false);

}  // namespace talmira
