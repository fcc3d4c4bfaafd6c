/*
 * Moves the settings between a Settings value, rows of text in the database and the JSON the page
 * exchanges. Loading lays the rows it finds over the struct's defaults, and saving turns each
 * field into one upsert or one delete. A change from the page is parsed into SettingsChanges on
 * its own: merging it into a loaded Settings, checking the folder and saving the result are steps
 * for the caller.
 */
#include "core/settings.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "core/row_reader.h"

namespace talmira {
namespace {

constexpr std::string_view kMetricsDir = "metrics_dir";
constexpr std::string_view kMetricsError = "metrics_error";
constexpr std::string_view kAutostartOffered = "autostart_offered";
constexpr std::string_view kCheckOnBattery = "check_on_battery";

// Picks the statement by whether there is a value: an upsert, so a repeated save replaces the row,
// or a delete, which also succeeds when the row is not there.
std::expected<void, std::string> put(const Db::Guard& db, std::string_view key,
                                     const std::optional<std::string>& value) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(), value ? "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT "
                                 "(key) DO UPDATE SET value = excluded.value"
                               : "DELETE FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key);
    // The DELETE has no second parameter; binding one would record an error that fails the run.
    if (value) stmt->bind(2, *value);
    return stmt->run();
}

}  // namespace

std::expected<Settings, std::string> load_settings(const Db::Guard& db) {
    auto stmt = sqlite::Statement::prepare(db.connection(), "SELECT key, value FROM settings");
    if (!stmt) return std::unexpected(stmt.error());
    Settings s;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string key, value;
        RowReader r(*stmt);
        r.text(key);
        r.text(value);
        if (r.error()) return std::unexpected(*r.error());
        // A key that matches none of these is skipped, so an unknown row does not fail the load.
        if (key == kMetricsDir) s.metrics_dir = std::move(value);
        if (key == kMetricsError) s.metrics_error = std::move(value);
        // Saving writes "1" or removes the row, so any other stored text, "true" included, reads
        // as false.
        if (key == kAutostartOffered) s.autostart_offered = value == "1";
        if (key == kCheckOnBattery) s.check_on_battery = value == "1";
    }
    return s;
}

std::expected<void, std::string> save_settings(const Db::Guard& db, const Settings& s) {
    const auto unless_default = [](bool keep, std::string value) {
        return keep ? std::optional<std::string>(std::move(value)) : std::nullopt;
    };
    // Each put is its own statement and the first failure ends the save, with the earlier puts
    // left as they are; all-or-nothing needs a transaction around the call.
    if (auto r = put(db, kMetricsDir, unless_default(!s.metrics_dir.empty(), s.metrics_dir)); !r)
        return r;
    // Passed as it is: an error that is present but empty still gets a row, whereas an empty
    // folder loses its row.
    if (auto r = put(db, kMetricsError, s.metrics_error); !r) return r;
    if (auto r = put(db, kAutostartOffered, unless_default(s.autostart_offered, "1")); !r) return r;
    return put(db, kCheckOnBattery, unless_default(s.check_on_battery, "1"));
}

Json to_json(const Settings& s) {
    Json j = Json::object();
    j["metrics_dir"] = s.metrics_dir;
    j["metrics_error"] = s.metrics_error ? Json(*s.metrics_error) : Json(nullptr);
    j["autostart_offered"] = s.autostart_offered;
    j["check_on_battery"] = s.check_on_battery;
    return j;
}

std::expected<SettingsChanges, std::string> settings_changes_from_json(const Json& value) {
    if (!value.is_object())
        return std::unexpected("invalid type: " + std::string(json_type_name(value)) +
                               ", expected an object of the settings to change");
    SettingsChanges out;
    for (const auto& [key, v] : value.items()) {
        if (key == kMetricsDir) {
            if (!v.is_string())
                return std::unexpected("invalid type for `metrics_dir`: " +
                                       std::string(json_type_name(v)) + ", expected a string");
            out.metrics_dir = std::string(trim_blanks(v.get<std::string>()));
        } else if (key == kAutostartOffered || key == kCheckOnBattery) {
            if (!v.is_boolean())
                return std::unexpected("invalid type for `" + key + "`: " +
                                       std::string(json_type_name(v)) + ", expected a boolean");
            (key == kAutostartOffered ? out.autostart_offered : out.check_on_battery) =
                v.get<bool>();
        } else {
            // `metrics_error` ends up here too: to_json shows it, but a change cannot set it.
            return std::unexpected(
                "unknown field `" + quote_input(key) +
                "`, expected `metrics_dir`, `autostart_offered` or `check_on_battery`");
        }
    }
    return out;
}

std::expected<void, std::string> check_metrics_dir(std::string_view folder) {
    if (folder.empty()) return {};
    // Tested before the text becomes a path; this refusal leaves the folder out of its message,
    // unlike the one below.
    if (folder.find('\0') != folder.npos || !is_valid_utf8(folder))
        return std::unexpected(std::string("Папка для метрик не найдена"));
    const std::filesystem::path path = path_from_utf8(folder);
    if (!path.is_absolute())
        return std::unexpected(std::string("Папка для метрик должна быть указана полным путём"));
    std::error_code ec;
    // With the error_code overload a missing or unreachable folder gives false instead of
    // throwing, so both end in the same refusal.
    if (!std::filesystem::is_directory(path, ec))
        return std::unexpected("Папка для метрик не найдена: " + quote_input(folder, 200));
    return {};
}

}  // namespace talmira
