/*
 * Manages the addresses that notifications go to, with one function for each action, chosen by
 * call.notify. Each works through the alert commands on the database and prints either compact
 * JSON or text. Records stay JSON objects throughout, and one that is needed whole is found by its
 * id in the full list. A test delivery goes through an AlertSender, and the command waits for its
 * answer.
 */
#include "cli/notify.h"

#include <cstdio>
#include <future>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "core/alert_commands.h"
#include "core/alert_sender.h"
#include "core/wire.h"

namespace talmira::cli {
namespace {

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Refused input is the user's to correct and exits with 64; any other reason means the command
// could not run and exits with 3.
int refuse(const Failure& failure) {
    say(failure.message);
    return failure.reason == Reason::input_refused ? kExitUsage : kExitCouldNotRun;
}

// Matches the stored word against the known services. A word that matches none is shown as it
// stands, so such a record still gets its line.
std::string service_label(const Json& record) {
    const auto service = record.value("service", std::string());
    for (const auto s : {AlertService::mail, AlertService::ntfy, AlertService::gotify,
                         AlertService::telegram, AlertService::discord, AlertService::json})
        if (alert_service_word(s) == service) return std::string(alert_service_name(s));
    return service;
}

// "3  ntfy, ntfy.sh — Проблемы и предупреждения, сводка раз в неделю"
std::string line_of(const Json& record) {
    std::string line = std::to_string(record.value("id", std::int64_t{0})) + "  " +
                       service_label(record) + ", " + record.value("host", std::string()) + " — ";
    // A level word that is absent or unknown is shown as the warnings level.
    const auto level = alert_level_from_word(record.value("level", std::string()));
    line += std::string(alert_level_label(level.value_or(AlertLevel::warnings)));
    if (record.value("weekly", false)) line += ", сводка раз в неделю";
    line += "\n";
    if (const auto failure = record.find("last_failure");
        failure != record.end() && failure->is_string())
        line += "   последняя доставка: " + failure->get<std::string>() + "\n";
    return line;
}

// A failed listing and an id that is not in the list both give nullopt, so a caller cannot tell
// them apart.
std::optional<Json> whole_record(Db& db, std::int64_t id) {
    auto all = list_alerts(db, true);
    if (!all) return std::nullopt;
    for (const auto& r : *all)
        if (r.value("id", std::int64_t{0}) == id) return r;
    return std::nullopt;
}

int add(const Invocation& call, Db& db) {
    const auto level = alert_level_from_word(call.level.value_or("warnings"));
    auto args = alert_to_add(call.targets[1], level.value_or(AlertLevel::warnings), call.weekly);
    if (!args) return refuse(args.error());
    auto added = add_alert(db, *args);
    if (!added) return refuse(added.error());
    const auto id = added->value("id", std::int64_t{0});
    // The JSON form reads the record again to print it whole. If that read fails, what add_alert
    // returned is printed, since the address has been added by then.
    if (call.json)
        out(dump_compact(whole_record(db, id).value_or(*added)) + "\n");
    else
        out("Добавлен адрес для уведомлений " + line_of(*added) +
            "Проверить: talmira-cli notify test " + std::to_string(id) + "\n");
    return kExitOk;
}

int list(const Invocation& call, Db& db) {
    auto all = list_alerts(db, call.json);
    if (!all) return refuse(all.error());
    if (call.json) {
        out(dump_compact(*all) + "\n");
    } else if (all->empty()) {
        out("Адресов для уведомлений нет. Добавить: talmira-cli notify add АДРЕС\n");
    } else {
        std::string text;
        for (const auto& r : *all) text += line_of(r);
        out(text);
    }
    return kExitOk;
}

int remove(const Invocation& call, Db& db) {
    // std::stoll throws on text that is not a number, so the target must have been checked before
    // it gets here.
    const auto id = std::stoll(call.targets[1]);
    // Read before the removal, while the record is still there. A failed read does not stop the
    // removal: the text then names no address, and the JSON is null.
    const auto before = whole_record(db, id);
    auto removed = remove_alert(db, id);
    if (!removed) return refuse(removed.error());
    if (call.json)
        out(dump_compact(before.value_or(Json(nullptr))) + "\n");
    else
        out("Адрес для уведомлений убран: " + (before ? line_of(*before) : std::string("\n")));
    return kExitOk;
}

int test(const Invocation& call, Db& db) {
    const auto id = std::stoll(call.targets[1]);
    // Looked up first, so that a mistyped id is a usage error (64) and not a failed delivery (3).
    if (!whole_record(db, id)) {
        say(std::string(kAlertNotFoundMessage) + " — адреса: talmira-cli notify list");
        return kExitUsage;
    }
    // Turns the sender's callback into a wait: result.get() blocks until the callback sets the
    // value. The promise is declared before the sender, so it is destroyed after it, and it takes
    // a value only once.
    std::promise<PingTestResult> told;
    auto result = told.get_future();
    AlertSender sender(db, AlertSenderOptions{});
    sender.test(id, [&told](PingTestResult r) { told.set_value(std::move(r)); });
    const PingTestResult r = result.get();
    if (call.json)
        out(dump_compact(Json{{"id", id}, {"delivered", r.delivered}, {"message", r.message}}) +
            "\n");
    else
        out(r.message + "\n");
    return r.delivered ? kExitOk : kExitCouldNotRun;
}

}  // namespace

int run_notify(const Invocation& call, Db& db) {
    switch (call.notify) {
        case NotifyAction::add:
            return add(call, db);
        case NotifyAction::list:
            return list(call, db);
        case NotifyAction::remove:
            return remove(call, db);
        case NotifyAction::test:
            return test(call, db);
    }
    return kExitOk;
}

}  // namespace talmira::cli
