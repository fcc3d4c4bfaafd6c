#pragma once
// The app's own settings, one value per key in the `settings` table: what is not there has its
// default. Read where they are used, so that a change takes effect without a restart.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/wire.h"

namespace talmira {

struct Settings {
    // Where talmira.prom is kept up to date (see metrics_export.h); empty: nowhere.
    std::string metrics_dir = {};
    // Why the last write there failed; none after one that worked.
    std::optional<std::string> metrics_error = {};
    // Whether the page has asked once to start the app at sign-in.
    bool autostart_offered = false;
    // «Проверять и от батареи»: scheduled checks and full verifications run on battery too,
    // rather than wait for mains (power_gate.h).
    bool check_on_battery = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// What a change of the settings sets; what is none stays as it is.
struct SettingsChanges {
    std::optional<std::string> metrics_dir = {};
    std::optional<bool> autostart_offered = {};
    std::optional<bool> check_on_battery = {};
    friend bool operator==(const SettingsChanges&, const SettingsChanges&) = default;
};

// Call with the lock held.
std::expected<Settings, std::string> load_settings(const Db::Guard& db);
std::expected<void, std::string> save_settings(const Db::Guard& db, const Settings& settings);

// {"metrics_dir", "metrics_error", "autostart_offered", "check_on_battery"}.
Json to_json(const Settings& settings);

// Strict read of the page's changes: known keys of the right type only; the folder without
// the spaces around it.
std::expected<SettingsChanges, std::string> settings_changes_from_json(const Json& value);

// Whether `folder` may hold the metrics: empty, or the full path of a folder that exists.
// The refusal is one Russian line.
std::expected<void, std::string> check_metrics_dir(std::string_view folder);

}  // namespace talmira
