/*
 * Turns a command name and its JSON arguments into typed CommandArgs, carries out the commands
 * that run inline, and shapes the answers of runs that ended elsewhere. A call goes through
 * parse_command_args first, which settles types and user input before anything is stored;
 * run_inline_command then picks the body by the type it holds. Bodies read and write the store
 * inside with_lock, while folders, the metrics file and run locks are looked at outside it. The
 * answer_of functions take the CheckEnd of a finished run instead. Faulty calls are answered
 * through bad_call, input the user can mend through refused, and database errors through
 * store_failure.
 */
#include "core/commands.h"

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/time.h"
#include "base/utf8.h"
#include "core/backup_folder.h"
#include "core/exclusion.h"
#include "core/fingerprint_store.h"
#include "core/good_copies.h"
#include "core/ids.h"
#include "core/metrics.h"
#include "core/ping.h"
#include "core/row_reader.h"
#include "core/run_lock.h"
#include "core/scheduler.h"
#include "core/verification_store.h"

namespace talmira {
namespace {

// The gate of parse_command_args: a name missing here is answered as not found even if a branch
// for it exists. The order does not matter. A name added here needs its own branch there too, or
// its arguments are read as those of get_history, the last case.
constexpr std::string_view kCommands[] = {
    "list_backups",    "add_backup",   "remove_backup",   "get_history",    "run_check_now",
    "get_check_files", "stop_check",   "accept_changes",  "verify_backup",  "get_coverage",
    "update_backup",   "get_settings", "update_settings", "heal_files",     "send_test_ping",
    "add_alert",       "update_alert", "remove_alert",    "send_test_alert"};

// Names the key, the command and the mismatch after the program-fault lead-in. For stop_check
// called with id 7 the technical part reads: invalid args for key id of command stop_check, then
// invalid type: expected a string.
Failure arg_error(std::string_view command, std::string_view key, std::string_view what) {
    return bad_call("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + std::string(what));
}

// The pointer leads into args, so it is valid only while args lives and is not changed. Only the
// presence of the key is checked: a JSON null counts as present and is left to the caller's type
// check to refuse.
std::expected<const Json*, Failure> required(std::string_view command, const Json& args,
                                             const char* key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(
            bad_call("command " + std::string(command) + " missing required key " + key));
    return &*it;
}

// Returns a copy, so the parsed arguments can outlive the JSON they came from, as they must when a
// command waits for its turn on another thread. An empty string is accepted.
std::expected<std::string, Failure> string_arg(std::string_view command, const Json& args,
                                               const char* key) {
    auto v = required(command, args, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
        return std::unexpected(arg_error(command, key, "invalid type: expected a string"));
    return (*v)->get<std::string>();
}

// The JSON library keeps non-negative literals as unsigned and negative ones as signed, and
// is_number_integer is true for both, so the two are told apart here. -1 takes the first branch; 5
// is unsigned, fits and becomes 5; 9223372036854775808 is one above INT64_MAX and is refused
// instead of wrapping to a negative number. 5.0 is a floating-point number and fails as not an
// integer.
std::expected<std::int64_t, Failure> integer_arg(std::string_view command, const Json& args,
                                                 const char* key) {
    auto v = required(command, args, key);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_number_integer() && !(*v)->is_number_unsigned()) return (*v)->get<std::int64_t>();
    if ((*v)->is_number_unsigned()) {
        const auto u = (*v)->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::unexpected(arg_error(command, key, "integer out of the signed 64-bit range"));
    }
    return std::unexpected(arg_error(command, key, "invalid type: expected an integer"));
}

// Two layers of result: the outer one fails on a wrong type, the inner one is empty when the key
// is absent. Callers need the difference, since absent means a default or no change, while false
// is a value. An explicit null is not absent and is refused.
std::expected<std::optional<bool>, Failure> optional_bool_arg(std::string_view command,
                                                              const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return std::optional<bool>();
    if (!it->is_boolean())
        return std::unexpected(arg_error(command, key, "invalid type: expected a boolean"));
    return std::optional(it->get<bool>());
}

// Layered like optional_bool_arg: an absent key gives an empty inner value, and the caller decides
// what that means. A string that names no level is an error, so a misspelt level cannot slip
// through as the default.
std::expected<std::optional<AlertLevel>, Failure> level_arg(std::string_view command,
                                                            const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return std::optional<AlertLevel>();
    if (!it->is_string())
        return std::unexpected(arg_error(command, key, "invalid type: expected a string"));
    auto level = alert_level_from_word(it->get<std::string>());
    if (!level)
        return std::unexpected(arg_error(command, key, "expected problems, warnings or all"));
    return std::optional(*level);
}

// The answer about a backup just given its path, with a note when the folder is not there.
CommandResult with_folder_note(CommandResult answer, FolderPresence presence) {
    // A failure passes through untouched, as it has no object to write the note into. A successful
    // answer must be a JSON object here, which the backup written by to_json is.
    if (answer && presence == FolderPresence::not_found)
        (*answer)["path_note"] = kFolderNotFoundNote;
    return answer;
}

// Refuses `path` when a backup other than `except` has that folder (path_taken).
std::expected<void, Failure> folder_taken(const Db::Guard& g, std::string_view path,
                                          std::string_view except = {}) {
    // Call it under the same guard as the write that follows, so that no other command can take
    // the folder in between. The comparison is by same_folder, not by text, and the first match
    // gives its name to the refusal.
    auto list = load_backups(g);
    if (!list) return store_failure(list.error());
    for (const auto& other : *list)
        if (other.id != except && same_folder(other.path, path))
            return refused(Reason::path_taken, folder_taken_text(other.name));
    return {};
}

// The history entry a check id names, as the heading of its files tells it.
struct EntryOfCheck {
    std::string backup_id;  // "" for none: the entry's file list is then empty anyway
    std::optional<std::string> backup_name;
    std::string kind;
    std::string finished_at;
    Reasons reasons = {};
};

// Reads the heading of one history entry. The left join keeps the entry when no backup with its id
// is left; backup_name is then empty while backup_id is still filled.
std::expected<EntryOfCheck, std::string> entry_of_check(const Db::Guard& g, std::int64_t check_id) {
    auto stmt = sqlite::Statement::prepare(
        g.connection(),
        "SELECT c.backup_id, b.name, c.kind, c.finished_at, c.reasons FROM checks c LEFT JOIN "
        "backups b ON b.id = c.backup_id WHERE c.id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, check_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // An unknown id is not an error here but an entry with empty fields. The caller,
    // get_check_files, refuses such an id earlier, by load_check_files.
    if (!*row) return EntryOfCheck{};
    EntryOfCheck e;
    // The reader takes the columns one after another, so these calls must stay in the order of the
    // SELECT. Its error is looked at once, after the last column, before any of the values is
    // used.
    RowReader r(*stmt);
    r.text(e.backup_id);
    r.optional_text(e.backup_name);
    r.text(e.kind);
    r.text(e.finished_at);
    std::string reasons;
    r.text(reasons);
    if (r.error()) return std::unexpected(*r.error());
    // The stored word is mapped to the kind and back to text, so the page gets the word of to_text
    // and not whatever the column holds.
    e.kind = std::string(to_text(entry_kind_from_db_text(e.kind)));
    e.reasons = reasons_from_text(reasons);
    return e;
}

Json to_json(const RepairState& s) {
    switch (s.kind) {
        case RepairState::Kind::copy:
            return Json{{"state", "copy"},
                        {"backup_id", s.copy.backup_id},
                        {"backup_name", s.copy.backup_name},
                        {"rel_path", s.copy.rel_path}};
        case RepairState::Kind::settled:
            return Json{{"state", "settled"}};
        case RepairState::Kind::none:
            break;
    }
    // Reached by none and by a value outside the known kinds, so an answer carries a state in
    // every case.
    return Json{{"state", "none"}};
}

}  // namespace

// Exact, case-sensitive match against the table.
bool is_app_command(std::string_view name) {
    for (auto c : kCommands)
        if (c == name) return true;
    return false;
}

std::string program_fault_text(std::string_view technical) {
    return std::string(kProgramFaultLeadIn) + std::string(technical);
}

// For a call the page got wrong, which the user cannot mend. What the user typed wrong goes
// through refused with a reason of its own, so the page can tell the two apart.
Failure bad_call(std::string_view technical) {
    return {Reason::bad_call, program_fault_text(technical)};
}

std::string command_not_found_text(std::string_view name) {
    return program_fault_text("command " + quote_input(name) + " not found");
}

std::string invalid_args_text(std::string_view name, std::string_view why) {
    return program_fault_text("invalid args for command `" + quote_input(name) +
                              "`: " + std::string(why));
}

// Nothing here touches the database or runs a command; the first fault found is the one answered.
// Type and shape faults come back as bad_call, while exclude patterns and ping addresses that do
// not parse are refused with the parser's own message.
std::expected<CommandArgs, Failure> parse_command_args(std::string_view name, const Json& args) {
    // Must stay first: the last lines of this function take any name not matched before as
    // get_history, which holds only because unknown names have left here.
    if (!is_app_command(name))
        return std::unexpected(Failure{Reason::bad_call, command_not_found_text(name)});
    if (!args.is_object())
        return std::unexpected(
            bad_call("command " + std::string(name) + " expects its arguments as a JSON object"));
    if (name == "list_backups") return ListBackupsArgs{};
    if (name == "add_backup") {
        auto v = required(name, args, "new");
        if (!v) return std::unexpected(v.error());
        auto nb = new_backup_from_json(**v);
        if (!nb) return std::unexpected(arg_error(name, "new", nb.error()));
        // No file-system call can name such a folder; stored, it would be checked as another.
        if (nb->path.find('\0') != std::string::npos)
            return std::unexpected(arg_error(name, "new", "`path` contains a NUL character"));
        // A pattern that does not parse is the user's to mend: said in their words.
        if (auto rules = ExcludeRules::parse(nb->exclude); !rules)
            return refused(Reason::input_refused, rules.error());
        // The address is replaced by what the parser returns, so the backup is stored with the
        // parsed form and not the text as typed. update_backup does the same, and its comparison
        // with the stored address relies on both being in that form.
        auto url = parse_ping_url(nb->ping_url);
        if (!url) return refused(Reason::ping_refused, url.error());
        nb->ping_url = std::move(*url);
        return AddBackupArgs{std::move(*nb)};
    }
    if (name == "update_backup") {
        auto id = string_arg(name, args, "id");
        if (!id) return std::unexpected(id.error());
        auto v = required(name, args, "changes");
        if (!v) return std::unexpected(v.error());
        auto changes = backup_changes_from_json(**v);
        if (!changes) return std::unexpected(arg_error(name, "changes", changes.error()));
        // Absent fields stay empty and are not parsed: they mean keep what is stored. Only a
        // pattern list or an address that was sent is checked.
        if (changes->exclude)
            if (auto rules = ExcludeRules::parse(*changes->exclude); !rules)
                return refused(Reason::input_refused, rules.error());
        if (changes->ping_url) {
            auto url = parse_ping_url(*changes->ping_url);
            if (!url) return refused(Reason::ping_refused, url.error());
            changes->ping_url = std::move(*url);
        }
        return UpdateBackupArgs{std::move(*id), std::move(*changes)};
    }
    if (name == "get_settings") return GetSettingsArgs{};
    if (name == "update_settings") {
        auto v = required(name, args, "changes");
        if (!v) return std::unexpected(v.error());
        auto changes = settings_changes_from_json(**v);
        if (!changes) return std::unexpected(arg_error(name, "changes", changes.error()));
        return UpdateSettingsArgs{std::move(*changes)};
    }
    if (name == "heal_files") {
        auto id = string_arg(name, args, "id");
        if (!id) return std::unexpected(id.error());
        HealFilesArgs heal{std::move(*id), {}};
        // A missing key is accepted and leaves the request's list empty, which stands for no
        // choice of files. Once the key is sent it must be a non-empty array of strings; one
        // element of another type refuses the whole call.
        if (auto paths = args.find("paths"); paths != args.end()) {
            if (!paths->is_array())
                return std::unexpected(arg_error(name, "paths", "invalid type: expected an array"));
            for (const auto& p : *paths) {
                if (!p.is_string())
                    return std::unexpected(
                        arg_error(name, "paths", "invalid type: expected an array of strings"));
                heal.request.paths.push_back(p.get<std::string>());
            }
            // An empty list names no file; it must not mean every one.
            if (heal.request.paths.empty())
                return std::unexpected(arg_error(name, "paths", "empty array"));
        }
        return heal;
    }
    if (name == "send_test_ping") {
        auto typed = string_arg(name, args, "ping_url");
        if (!typed) return std::unexpected(typed.error());
        auto url = parse_ping_url(*typed);
        if (!url) return refused(Reason::ping_refused, url.error());
        // parse_ping_url can succeed with an empty address, which add_backup takes as it is. A
        // test needs somewhere to send the ping, so here the empty address is refused.
        if (url->empty()) return refused(Reason::ping_refused, std::string(kNoPingUrlMessage));
        return SendTestPingArgs{std::move(*url)};
    }
    if (name == "add_alert") {
        auto url = string_arg(name, args, "url");
        if (!url) return std::unexpected(url.error());
        auto level = level_arg(name, args, "level");
        if (!level) return std::unexpected(level.error());
        auto weekly = optional_bool_arg(name, args, "weekly");
        if (!weekly) return std::unexpected(weekly.error());
        // The defaults of a new alert are applied here: level warnings and no weekly message. So a
        // call with nothing but the url is the same as one with level warnings and weekly false.
        auto add =
            alert_to_add(*url, level->value_or(AlertLevel::warnings), weekly->value_or(false));
        if (!add) return std::unexpected(add.error());
        return std::move(*add);
    }
    if (name == "update_alert") {
        auto id = integer_arg(name, args, "id");
        if (!id) return std::unexpected(id.error());
        auto v = required(name, args, "changes");
        if (!v) return std::unexpected(v.error());
        // The readers below look keys up with find, which finds nothing in an array or a string.
        // Without this check such a value would pass as a change of nothing.
        if (!(*v)->is_object())
            return std::unexpected(arg_error(name, "changes", "invalid type: expected an object"));
        auto level = level_arg(name, **v, "level");
        if (!level) return std::unexpected(level.error());
        auto weekly = optional_bool_arg(name, **v, "weekly");
        if (!weekly) return std::unexpected(weekly.error());
        // Both optionals go on as they are, without the defaults add_alert applies: an empty one
        // says the field was not sent. Filling them in here would reset a level or a weekly flag
        // the user did not touch.
        return UpdateAlertArgs{*id, {*level, *weekly}};
    }
    if (name == "remove_alert" || name == "send_test_alert") {
        auto id = integer_arg(name, args, "id");
        if (!id) return std::unexpected(id.error());
        if (name == "remove_alert") return RemoveAlertArgs{*id};
        return SendTestAlertArgs{*id};
    }
    if (name == "get_check_files") {
        auto check_id = integer_arg(name, args, "id");
        if (!check_id) return std::unexpected(check_id.error());
        return GetCheckFilesArgs{*check_id};
    }
    // The commands left over share a string id, so it is read once for them. get_history comes
    // last because it alone needs a limit as well.
    auto id = string_arg(name, args, "id");
    if (!id) return std::unexpected(id.error());
    if (name == "remove_backup") return RemoveBackupArgs{std::move(*id)};
    if (name == "run_check_now") return RunCheckNowArgs{std::move(*id)};
    if (name == "stop_check") return StopCheckArgs{std::move(*id)};
    if (name == "accept_changes") return AcceptChangesArgs{std::move(*id)};
    if (name == "verify_backup") return VerifyBackupArgs{std::move(*id)};
    if (name == "get_coverage") return GetCoverageArgs{std::move(*id)};
    auto limit = integer_arg(name, args, "limit");
    if (!limit) return std::unexpected(limit.error());
    return GetHistoryArgs{std::move(*id), *limit};
}

// Without a power gate, on mains, or with checks on battery allowed, the plain list is the answer.
// The waits_for_mains key is written only when true, so the page must read its absence as false.
// The clock is a parameter so that a caller can fix the time.
CommandResult list_backups(Db& db, const PowerGate* power, const std::function<Instant()>& clock) {
    return with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        auto list = load_backups(g);
        if (!list) return store_failure(list.error());
        Json out = to_json(*list);
        if (!power) return out;
        // By the setting as stored now: the gate may not have heard of a change yet.
        auto settings = load_settings(g);
        if (!settings) return store_failure(settings.error());
        if (!waits_for_mains(power->on_battery(), settings->check_on_battery)) return out;
        // Read once, so that all backups of one answer are judged against the same instant.
        const Instant now = clock();
        // Pairs by position: out was built from list, so entry i of both is the same backup.
        // Anything that filters or reorders one must do the same to the other.
        for (std::size_t i = 0; i < list->size(); ++i)
            if (is_due((*list)[i], now)) out[i]["waits_for_mains"] = true;
        return out;
    });
}

// A folder that is not there does not stop the backup from being added; the answer then carries a
// note. Only an error of check_backup_folder itself refuses the path.
CommandResult add_backup(Db& db, const NewBackup& nb) {
    // Looked at before the lock: a folder on a share that hangs holds up no other command.
    auto presence = check_backup_folder(nb.path);
    if (!presence) return refused(Reason::path_refused, presence.error());
    auto added = with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        // The check for a taken folder and the insert share one hold of the lock. Split in two, a
        // second add of the same folder could get in between and both would be stored.
        if (auto taken = folder_taken(g, nb.path); !taken) return std::unexpected(taken.error());
        auto id = new_backup_id();
        if (!id)
            return std::unexpected(
                Failure{Reason::internal_fault, "Не удалось добавить бэкап: " + id.error()});
        Backup b{*id,
                 nb.name,
                 nb.path,
                 nb.schedule,
                 now_rfc3339(),
                 std::nullopt,
                 CheckStatus::pending,
                 std::nullopt,
                 nb.exclude,
                 nb.ping_url};
        // Set by name after the positional list above. That list depends on the order of the
        // fields in Backup, so a field put in among them shifts the values behind it.
        b.append_only = nb.append_only;
        if (auto r = insert_backup(g, b); !r) return store_failure(r.error());
        return to_json(b);
    });
    return with_folder_note(std::move(added), *presence);
}

// Loads the backup, lays the sent fields over it and saves it under one hold of the lock, so a
// change made by another command between load and save is not lost.
CommandResult update_backup(Db& db, std::string_view id, const BackupChanges& changes) {
    // With no path sent, found stands in for the look at the disk, so no folder is touched and no
    // note is added.
    auto presence = changes.path ? check_backup_folder(*changes.path) : FolderPresence::found;
    if (!presence) return refused(Reason::path_refused, presence.error());
    auto updated = with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        auto loaded = load_backup(g, id);
        if (!loaded) return store_failure(loaded.error());
        if (!*loaded) return refused(Reason::backup_not_found, std::string(kBackupNotFoundMessage));
        Backup b = std::move(**loaded);
        // Must be worked out before b.path is overwritten below. Sending the stored path again, as
        // a form that sends all its fields does, is no move: the taken check is skipped and the
        // remembered volume kept. The comparison is by text, so another spelling of the same
        // folder is a move; excepting b.id keeps the backup from being refused over its own
        // folder.
        const bool moved = changes.path && *changes.path != b.path;
        if (moved)
            if (auto taken = folder_taken(g, *changes.path, b.id); !taken)
                return std::unexpected(taken.error());
        b.name = changes.name.value_or(b.name);
        b.path = changes.path.value_or(b.path);
        b.schedule = changes.schedule.value_or(b.schedule);
        b.exclude = changes.exclude.value_or(b.exclude);
        // Compared with the stored address before the next line replaces it; afterwards the two
        // would be equal and the old failure would stay.
        const bool repointed = changes.ping_url && *changes.ping_url != b.ping_url;
        b.ping_url = changes.ping_url.value_or(b.ping_url);
        b.append_only = changes.append_only.value_or(b.append_only);
        // The answer is made from b, so the failure is cleared here as well as in the store
        // through the flag given to save_backup. Otherwise the page would still show it after this
        // change.
        if (repointed) b.ping_failure.reset();
        // A run in progress keeps the backup it loaded; the change counts from the next run.
        // The volume remembered belongs to the old folder: the new one starts without it; a
        // failed ping belongs to the old address.
        if (auto r = save_backup(g, b, {.root_volume = moved, .ping_failure = repointed}); !r)
            return store_failure(r.error());
        return to_json(b);
    });
    return with_folder_note(std::move(updated), *presence);
}

// The stop is only asked for, not waited on, and its result is ignored since having no run to stop
// is fine. stops may be null, and then the rows are simply deleted. Success is answered with JSON
// null.
CommandResult remove_backup(Db& db, std::string_view id, CheckStops* stops) {
    // Asked before the lock is taken: a run looks at its stop under the lock before it
    // writes, so whatever it would write after the removal is not written.
    if (stops) (void)stops->request_stop(id);
    return with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        if (auto r = delete_backup(g, id); !r) return store_failure(r.error());
        return Json(nullptr);
    });
}

CommandResult get_history(Db& db, std::string_view id, std::int64_t limit) {
    return with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        auto runs = load_history(g, id, limit);
        if (!runs) return store_failure(runs.error());
        return to_json(*runs);
    });
}

// The files, the heading and the repair states are read under one hold of the lock, so they
// describe the same moment of the store.
CommandResult get_check_files(Db& db, std::int64_t check_id) {
    return with_lock(db, [&](const Db::Guard& g) -> CommandResult {
        auto loaded = load_check_files(g, check_id);
        if (!loaded) return store_failure(loaded.error());
        // No value means that there is no such check, unlike a check without files, which is
        // answered with an empty list.
        if (!*loaded) return refused(Reason::check_not_found, std::string(kCheckNotFoundMessage));
        auto entry = entry_of_check(g, check_id);
        if (!entry) return store_failure(entry.error());
        Json files = Json::array();
        for (auto& group : **loaded) {
            // The paths are copied, not moved, because repair_states reads them again below. The
            // from value is not needed later and is moved out.
            Json kind{
                {"kind", std::string(group.kind)}, {"total", group.total}, {"paths", group.paths}};
            if (group.from) kind["from"] = std::move(*group.from);
            // Only changed files are looked up for repair, so other groups have no repairs key at
            // all. A failed lookup fails the whole answer and not just its group.
            if (group.kind == "changed") {
                auto states = repair_states(g, entry->backup_id, group.paths);
                if (!states) return store_failure(states.error());
                Json repairs = Json::array();
                for (const auto& s : *states) repairs.push_back(to_json(s));
                kind["repairs"] = std::move(repairs);
            }
            files.push_back(std::move(kind));
        }
        return Json{{"check_id", check_id},
                    {"backup_id", entry->backup_id},
                    {"backup_name", entry->backup_name ? Json(*entry->backup_name) : Json(nullptr)},
                    {"kind", entry->kind},
                    {"finished_at", entry->finished_at},
                    {"reasons", reason_words(entry->reasons)},
                    {"files", std::move(files)}};
    });
}

// Dispatches on the type held by args, with stops, metrics and power each allowed to be null.
// Commands whose answer depends on a run, a ping or an alert, and stop_check, are answered as bad
// calls here: their caller has to route them elsewhere before this point.
CommandResult run_inline_command(Db& db, const CommandArgs& args, CheckStops* stops,
                                 MetricsExporter* metrics,
                                 const std::filesystem::path& database_file, PowerGate* power) {
    struct Visitor {
        Db& db;
        CheckStops* stops;
        MetricsExporter* metrics;
        const std::filesystem::path& database_file;
        PowerGate* power;
        // The metrics follow every change of the list and of a backup.
        CommandResult changed(CommandResult answer) {
            if (answer && metrics) metrics->request();
            return answer;
        }
        CommandResult operator()(const ListBackupsArgs&) { return list_backups(db, power); }
        CommandResult operator()(const AddBackupArgs& a) {
            return changed(add_backup(db, a.backup));
        }
        CommandResult operator()(const RemoveBackupArgs& a) {
            return changed(remove_backup(db, a.id, stops));
        }
        CommandResult operator()(const GetHistoryArgs& a) { return get_history(db, a.id, a.limit); }
        CommandResult operator()(const GetCheckFilesArgs& a) {
            return get_check_files(db, a.check_id);
        }
        CommandResult operator()(const AcceptChangesArgs&) {
            return std::unexpected(bad_call("accept_changes does not run inline"));
        }
        CommandResult operator()(const UpdateBackupArgs& a) {
            return changed(update_backup(db, a.id, a.changes));
        }
        CommandResult operator()(const GetSettingsArgs&) { return get_settings(db); }
        // Not wrapped in changed, since update_settings handles the exporter itself when the
        // metrics folder moves. The gate hears of the battery setting only after it is stored, and
        // only when the call carried it.
        CommandResult operator()(const UpdateSettingsArgs& a) {
            auto answer = update_settings(db, a.changes, metrics);
            // What waits for mains may run now, or what runs may have to wait.
            if (answer && power && a.changes.check_on_battery)
                power->allow_on_battery(*a.changes.check_on_battery);
            return answer;
        }
        CommandResult operator()(const GetCoverageArgs& a) {
            return get_coverage(db, a.id, database_file);
        }
        CommandResult operator()(const HealFilesArgs&) {
            return std::unexpected(bad_call("heal_files does not run inline"));
        }
        CommandResult operator()(const SendTestPingArgs&) {
            return std::unexpected(bad_call("send_test_ping does not run inline"));
        }
        CommandResult operator()(const SendTestAlertArgs&) {
            return std::unexpected(bad_call("send_test_alert does not run inline"));
        }
        CommandResult operator()(const AddAlertArgs& a) { return add_alert(db, a); }
        CommandResult operator()(const UpdateAlertArgs& a) { return update_alert(db, a); }
        CommandResult operator()(const RemoveAlertArgs& a) { return remove_alert(db, a.id); }
        CommandResult operator()(const VerifyBackupArgs&) {
            return std::unexpected(bad_call("verify_backup does not run inline"));
        }
        CommandResult operator()(const RunCheckNowArgs&) {
            return std::unexpected(bad_call("run_check_now does not run inline"));
        }
        CommandResult operator()(const StopCheckArgs&) {
            return std::unexpected(bad_call("stop_check does not run inline"));
        }
    };
    // The visitor holds references to the parameters and lives only for this call. A new kind of
    // arguments needs an overload in it, even if only to refuse.
    return std::visit(Visitor{db, stops, metrics, database_file, power}, args);
}

// Takes no Db on purpose: waiting for the lock could mean waiting for the very run to be stopped.
// The answer is what request_stop returned, and the run may still be winding down when the page
// gets it.
CommandResult stop_check(CheckStops& stops, std::string_view id) {
    return Json(stops.request_stop(id));
}

// Answers with the number of accepted files. A run that ended without a heal report counts as 0;
// one with three paths in accepted gives 3. An end without a backup is answered as not found.
CommandResult answer_of_accept(const std::expected<CheckEnd, Failure>& end) {
    if (!end) return std::unexpected(end.error());
    if (!end->backup) return refused(Reason::backup_not_found, std::string(kBackupNotFoundMessage));
    return Json(static_cast<std::int64_t>(end->heal ? end->heal->accepted.size() : 0));
}

CommandResult get_coverage(Db& db, std::string_view id,
                           const std::filesystem::path& database_file) {
    // The backup is loaded only to tell an unknown id from a backup without coverage; its fields
    // are not used.
    auto coverage = with_lock(db, [&](const Db::Guard& g) -> std::expected<Coverage, Failure> {
        auto b = load_backup(g, id);
        if (!b) return store_failure(b.error());
        if (!*b) return refused(Reason::backup_not_found, std::string(kBackupNotFoundMessage));
        auto loaded = load_coverage(g, id);
        if (!loaded) return store_failure(loaded.error());
        return std::move(*loaded);
    });
    if (!coverage) return std::unexpected(coverage.error());
    // Only for a verification the store holds, and without the `Db` lock: the lock file
    // is another file, and a run that ends meanwhile commits, which reloads the page.
    if (coverage->verification)
        coverage->verification->elsewhere =
            run_elsewhere(database_file, id) == RunKind::verification;
    return to_json(id, *coverage);
}

// Settings and alert targets are read under one hold of the lock. The alerts key is set before the
// loop, so with no targets the page still gets an empty array.
CommandResult get_settings(Db& db) {
    return with_lock(db, [](const Db::Guard& g) -> CommandResult {
        auto s = load_settings(g);
        if (!s) return store_failure(s.error());
        auto targets = load_alert_targets(g);
        if (!targets) return store_failure(targets.error());
        Json out = to_json(*s);
        out["alerts"] = Json::array();
        for (const auto& t : *targets) out["alerts"].push_back(to_json(t));
        return out;
    });
}

// Works in three steps: check the new folder, store the settings under the lock, then move the
// metrics file with the lock released. Storing comes first, so a failed save leaves the old file
// where it is.
CommandResult update_settings(Db& db, const SettingsChanges& changes, MetricsExporter* metrics) {
    // Looked at before the lock: a folder on a share that hangs holds up no other command.
    if (changes.metrics_dir)
        if (auto usable = check_metrics_dir(*changes.metrics_dir); !usable)
            return refused(Reason::input_refused, usable.error());
    std::string left;  // the folder the metrics leave
    auto saved = with_lock(db, [&](const Db::Guard& g) -> std::expected<bool, Failure> {
        auto s = load_settings(g);
        if (!s) return store_failure(s.error());
        const bool moved = changes.metrics_dir && *changes.metrics_dir != s->metrics_dir;
        if (moved) {
            // Puts the new folder into the settings and keeps the old one for the clean-up below.
            // The stored error belonged to the old folder and goes with it. From an empty folder
            // to D:/m, left stays empty and nothing is removed; from D:/m to empty, left is D:/m
            // and its file is removed.
            left = std::exchange(s->metrics_dir, *changes.metrics_dir);
            s->metrics_error.reset();
        }
        s->autostart_offered = changes.autostart_offered.value_or(s->autostart_offered);
        s->check_on_battery = changes.check_on_battery.value_or(s->check_on_battery);
        if (auto r = save_settings(g, *s); !r) return store_failure(r.error());
        return moved;
    });
    if (!saved) return std::unexpected(saved.error());
    if (*saved) {
        // An exporter would publish the old file's figures, frozen, for as long as it runs.
        if (!left.empty()) {
            // With an error code the removal does not throw when it fails, for example on a share
            // that is gone. The new setting is already stored, so the command still succeeds.
            std::error_code ignored;
            std::filesystem::remove(path_from_utf8(left) / std::string(kMetricsFileName), ignored);
        }
        if (metrics) (void)metrics->export_now();
    }
    // Read afresh after the export and not built from the values saved above, so the answer shows
    // what the store holds now and includes the alerts. It takes the lock itself.
    return get_settings(db);
}

// Both lists are present even when empty, and entry_id is null when the run left no history entry.
// The reason of a failure is a fixed word for the page, the message is text to show.
Json to_json(const HealReport& report) {
    Json healed = Json::array(), failed = Json::array();
    for (const auto& h : report.healed)
        healed.push_back(Json{{"path", h.rel_path},
                              {"from_backup_id", h.from.backup_id},
                              {"from_backup_name", h.from.backup_name},
                              {"from_path", h.from.rel_path}});
    for (const auto& f : report.failed)
        failed.push_back(Json{{"path", f.rel_path},
                              {"reason", std::string(heal_miss_word(f.why))},
                              {"message", f.message}});
    return Json{{"healed", std::move(healed)},
                {"failed", std::move(failed)},
                {"stopped", report.stopped},
                {"entry_id", report.entry ? Json(report.entry->id) : Json(nullptr)}};
}

CommandResult answer_of_heal(const std::expected<CheckEnd, Failure>& end) {
    if (!end) return std::unexpected(end.error());
    if (!end->backup) return refused(Reason::backup_not_found, std::string(kBackupNotFoundMessage));
    // A run that ended without a heal report is answered from an empty one, so the page gets the
    // same keys with empty lists and a null entry_id.
    Json answer = to_json(end->heal.value_or(HealReport{}));
    Json out{{"backup", to_json(*end->backup)}};
    // Lifts the report's keys to the top level beside backup. A key added to the report's to_json
    // does not reach the page until it is named here too.
    for (const char* key : {"healed", "failed", "stopped", "entry_id"}) out[key] = answer[key];
    return out;
}

// Answers with the backup as it stood at the end of the run. The failure is tested first because a
// failed end holds no CheckEnd to look into; an end without a backup means there is none to show
// and is refused.
CommandResult answer_of_run(const std::expected<CheckEnd, Failure>& end) {
    if (!end) return std::unexpected(end.error());
    if (!end->backup) return refused(Reason::backup_not_found, std::string(kBackupNotFoundMessage));
    return to_json(*end->backup);
}

}  // namespace talmira
