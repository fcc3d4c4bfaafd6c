#pragma once
// The commands on the notification addresses, for the page's «Настройки» and talmira-cli's
// `notify` alike: the same refusals in both.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/alert_store.h"
#include "core/db.h"
#include "core/reason.h"
#include "core/wire.h"

namespace talmira {

struct AddAlertArgs {
    std::string url;  // as parse_alert_address took it
    AlertLevel level = AlertLevel::warnings;
    bool weekly = false;
};
struct UpdateAlertArgs {
    std::int64_t id = 0;
    AlertTargetChanges changes;
};
struct RemoveAlertArgs {
    std::int64_t id = 0;
};
struct SendTestAlertArgs {
    std::int64_t id = 0;
};

inline constexpr std::string_view kAlertNotFoundMessage =
    "Адрес уведомлений не найден — возможно, его уже убрали";

// Reads the address the user typed, for add_alert: the refusal is parse_alert_address's.
std::expected<AddAlertArgs, Failure> alert_to_add(std::string_view url, AlertLevel level,
                                                  bool weekly);

// The addresses as the page sees them (to_json of each, without the address itself); with
// `whole`, with it.
std::expected<Json, Failure> list_alerts(Db& db, bool whole = false);
// Each answers the address as it is then (to_json, without the address); an unknown id is
// refused with kAlertNotFoundMessage (input_refused).
std::expected<Json, Failure> add_alert(Db& db, const AddAlertArgs& args);
std::expected<Json, Failure> update_alert(Db& db, const UpdateAlertArgs& args);
std::expected<Json, Failure> remove_alert(Db& db, std::int64_t id);

}  // namespace talmira
