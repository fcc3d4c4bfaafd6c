/*
 * Lists, adds, changes and removes alert targets, giving Json or a Failure. alert_to_add checks a
 * typed address without the database and makes the arguments for add_alert; the other commands do
 * their store call inside with_lock and pass on its guard. Store errors go through store_failure,
 * and a missing id becomes not_found.
 */
#include "core/alert_commands.h"

#include "base/utf8.h"
#include "core/command_support.h"

namespace talmira {
namespace {

std::unexpected<Failure> not_found() {
    return std::unexpected(Failure{Reason::input_refused, std::string(kAlertNotFoundMessage)});
}

}  // namespace

// The address is parsed just to refuse a bad one; what is kept is the trimmed text as typed, not
// the parsed fields.
std::expected<AddAlertArgs, Failure> alert_to_add(std::string_view url, AlertLevel level,
                                                  bool weekly) {
    const std::string_view typed = trim_blanks(url);
    auto address = parse_alert_address(typed);
    if (!address) return refused(Reason::input_refused, address.error());
    return AddAlertArgs{std::string(typed), level, weekly};
}

std::expected<Json, Failure> list_alerts(Db& db, bool whole) {
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, Failure> {
        auto targets = load_alert_targets(g);
        if (!targets) return store_failure(targets.error());
        Json out = Json::array();
        for (const auto& t : *targets) out.push_back(to_json(t, whole));
        return out;
    });
}

std::expected<Json, Failure> add_alert(Db& db, const AddAlertArgs& args) {
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, Failure> {
        auto added = insert_alert_target(g, args.url, args.level, args.weekly);
        if (!added) return store_failure(added.error());
        return to_json(*added);
    });
}

std::expected<Json, Failure> update_alert(Db& db, const UpdateAlertArgs& args) {
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, Failure> {
        auto updated = update_alert_target(g, args.id, args.changes);
        // The result has two layers: an error means the store failed, an empty value means no
        // target has this id.
        if (!updated) return store_failure(updated.error());
        if (!*updated) return not_found();
        return to_json(**updated);
    });
}

std::expected<Json, Failure> remove_alert(Db& db, std::int64_t id) {
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, Failure> {
        auto removed = delete_alert_target(g, id);
        if (!removed) return store_failure(removed.error());
        if (!*removed) return not_found();
        // Success has nothing to show, so the answer is a JSON null.
        return Json(nullptr);
    });
}

}  // namespace talmira
