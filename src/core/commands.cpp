#include "core/commands.h"

#include <filesystem>
#include <type_traits>
#include <utility>

#include "base/time.h"
#include "base/utf8.h"
#include "core/backup_folder.h"
#include "core/exclusion.h"
#include "core/fingerprint_store.h"
#include "core/ids.h"
#include "core/metrics.h"
#include "core/ping.h"
#include "core/run_lock.h"
#include "core/verification_store.h"

namespace talmira {
namespace {

constexpr std::string_view kCommands[] = {
    "list_backups",    "add_backup",   "remove_backup",  "get_history",   "run_check_now",
    "get_check_files", "stop_check",   "accept_changes", "verify_backup", "get_coverage",
    "update_backup",   "get_settings", "update_settings"};

std::string arg_error(std::string_view command, std::string_view key, std::string_view what) {
    return program_fault_text("invalid args `" + std::string(key) + "` for command `" +
                              std::string(command) + "`: " + std::string(what));
}

std::expected<const Json*, std::string> required(std::string_view command, const Json& args,
                                                 const char* key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(
            program_fault_text("command " + std::string(command) + " missing required key " + key));
    return &*it;
}

std::expected<std::string, std::string> string_arg(std::string_view command, const Json& args,
                                                   const char* key) {
    auto v = required(command, args, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
        return std::unexpected(arg_error(command, key, "invalid type: expected a string"));
    return (*v)->get<std::string>();
}

std::expected<std::int64_t, std::string> integer_arg(std::string_view command, const Json& args,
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

// A statement of a command failed: the engine's message, which the user cannot act on alone.
std::unexpected<std::string> store_failure(std::string_view engine_message) {
    return std::unexpected(std::string(kDatabaseFailureLeadIn) + std::string(engine_message));
}

// The answer about a backup just given its path, with a note when the folder is not there.
std::expected<Json, std::string> with_folder_note(std::expected<Json, std::string> answer,
                                                  FolderPresence presence) {
    if (answer && presence == FolderPresence::not_found)
        (*answer)["path_note"] = kFolderNotFoundNote;
    return answer;
}

template <class F>
auto with_lock(Db& db, F&& body) -> std::invoke_result_t<F&, const Db::Guard&> {
    auto guard = db.lock();
    if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
    return body(*guard);
}

}  // namespace

bool is_app_command(std::string_view name) {
    for (auto c : kCommands)
        if (c == name) return true;
    return false;
}

std::string program_fault_text(std::string_view technical) {
    return std::string(kProgramFaultLeadIn) + std::string(technical);
}

std::string command_not_found_text(std::string_view name) {
    return program_fault_text("command " + quote_input(name) + " not found");
}

std::string invalid_args_text(std::string_view name, std::string_view why) {
    return program_fault_text("invalid args for command `" + quote_input(name) +
                              "`: " + std::string(why));
}

std::expected<CommandArgs, std::string> parse_command_args(std::string_view name,
                                                           const Json& args) {
    if (!is_app_command(name)) return std::unexpected(command_not_found_text(name));
    if (!args.is_object())
        return std::unexpected(program_fault_text("command " + std::string(name) +
                                                  " expects its arguments as a JSON object"));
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
            return std::unexpected(rules.error());
        auto url = parse_ping_url(nb->ping_url);
        if (!url) return std::unexpected(url.error());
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
        if (changes->exclude)
            if (auto rules = ExcludeRules::parse(*changes->exclude); !rules)
                return std::unexpected(rules.error());
        if (changes->ping_url) {
            auto url = parse_ping_url(*changes->ping_url);
            if (!url) return std::unexpected(url.error());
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
    if (name == "get_check_files") {
        auto check_id = integer_arg(name, args, "id");
        if (!check_id) return std::unexpected(check_id.error());
        return GetCheckFilesArgs{*check_id};
    }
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

std::expected<Json, std::string> list_backups(Db& db) {
    return with_lock(db, [](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto list = load_backups(g);
        if (!list) return store_failure(list.error());
        return to_json(*list);
    });
}

std::expected<Json, std::string> add_backup(Db& db, const NewBackup& nb) {
    // Looked at before the lock: a folder on a share that hangs holds up no other command.
    auto presence = check_backup_folder(nb.path);
    if (!presence) return std::unexpected(presence.error());
    auto added = with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto id = new_backup_id();
        if (!id) return std::unexpected("Не удалось добавить бэкап: " + id.error());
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
        if (auto r = insert_backup(g, b); !r) return store_failure(r.error());
        return to_json(b);
    });
    return with_folder_note(std::move(added), *presence);
}

std::expected<Json, std::string> update_backup(Db& db, std::string_view id,
                                               const BackupChanges& changes) {
    auto presence = changes.path ? check_backup_folder(*changes.path) : FolderPresence::found;
    if (!presence) return std::unexpected(presence.error());
    auto updated = with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto loaded = load_backup(g, id);
        if (!loaded) return store_failure(loaded.error());
        if (!*loaded) return std::unexpected(std::string(kBackupNotFoundMessage));
        Backup b = std::move(**loaded);
        const bool moved = changes.path && *changes.path != b.path;
        b.name = changes.name.value_or(b.name);
        b.path = changes.path.value_or(b.path);
        b.schedule = changes.schedule.value_or(b.schedule);
        b.exclude = changes.exclude.value_or(b.exclude);
        const bool repointed = changes.ping_url && *changes.ping_url != b.ping_url;
        b.ping_url = changes.ping_url.value_or(b.ping_url);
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

std::expected<Json, std::string> remove_backup(Db& db, std::string_view id, CheckStops* stops) {
    // Asked before the lock is taken: a run looks at its stop under the lock before it
    // writes, so whatever it would write after the removal is not written.
    if (stops) (void)stops->request_stop(id);
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        if (auto r = delete_backup(g, id); !r) return store_failure(r.error());
        return Json(nullptr);
    });
}

std::expected<Json, std::string> get_history(Db& db, std::string_view id, std::int64_t limit) {
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto runs = load_history(g, id, limit);
        if (!runs) return store_failure(runs.error());
        return to_json(*runs);
    });
}

std::expected<Json, Failure> get_check_files(Db& db, std::int64_t check_id) {
    // A lock not taken is a poisoned one; once it is, a failure is the store's or the id's.
    Reason why = Reason::internal_fault;
    auto listed = with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        why = Reason::store_failed;
        auto loaded = load_check_files(g, check_id);
        if (!loaded) return store_failure(loaded.error());
        if (!*loaded) {
            why = Reason::check_not_found;
            return std::unexpected(std::string(kCheckNotFoundMessage));
        }
        Json files = Json::array();
        for (auto& group : **loaded) {
            Json kind{{"kind", std::string(group.kind)},
                      {"total", group.total},
                      {"paths", std::move(group.paths)}};
            if (group.from) kind["from"] = std::move(*group.from);
            files.push_back(std::move(kind));
        }
        return Json{{"check_id", check_id}, {"files", std::move(files)}};
    });
    if (!listed) return std::unexpected(Failure{why, std::move(listed.error())});
    return std::move(*listed);
}

std::expected<Json, std::string> run_inline_command(Db& db, const CommandArgs& args,
                                                    CheckStops* stops, MetricsExporter* metrics,
                                                    const std::filesystem::path& database_file) {
    struct Visitor {
        Db& db;
        CheckStops* stops;
        MetricsExporter* metrics;
        const std::filesystem::path& database_file;
        // The metrics follow every change of the list and of a backup.
        std::expected<Json, std::string> changed(std::expected<Json, std::string> answer) {
            if (answer && metrics) metrics->request();
            return answer;
        }
        std::expected<Json, std::string> operator()(const ListBackupsArgs&) {
            return list_backups(db);
        }
        std::expected<Json, std::string> operator()(const AddBackupArgs& a) {
            return changed(add_backup(db, a.backup));
        }
        std::expected<Json, std::string> operator()(const RemoveBackupArgs& a) {
            return changed(remove_backup(db, a.id, stops));
        }
        std::expected<Json, std::string> operator()(const GetHistoryArgs& a) {
            return get_history(db, a.id, a.limit);
        }
        std::expected<Json, std::string> operator()(const GetCheckFilesArgs& a) {
            auto listed = get_check_files(db, a.check_id);
            if (!listed) return std::unexpected(std::move(listed.error().message));
            return std::move(*listed);
        }
        std::expected<Json, std::string> operator()(const AcceptChangesArgs& a) {
            return changed(accept_changes(db, a.id, stops));
        }
        std::expected<Json, std::string> operator()(const UpdateBackupArgs& a) {
            return changed(update_backup(db, a.id, a.changes));
        }
        std::expected<Json, std::string> operator()(const GetSettingsArgs&) {
            return get_settings(db);
        }
        std::expected<Json, std::string> operator()(const UpdateSettingsArgs& a) {
            return update_settings(db, a.changes, metrics);
        }
        std::expected<Json, std::string> operator()(const GetCoverageArgs& a) {
            return get_coverage(db, a.id, database_file);
        }
        std::expected<Json, std::string> operator()(const VerifyBackupArgs&) {
            return std::unexpected(program_fault_text("verify_backup does not run inline"));
        }
        std::expected<Json, std::string> operator()(const RunCheckNowArgs&) {
            return std::unexpected(program_fault_text("run_check_now does not run inline"));
        }
        std::expected<Json, std::string> operator()(const StopCheckArgs&) {
            return std::unexpected(program_fault_text("stop_check does not run inline"));
        }
    };
    return std::visit(Visitor{db, stops, metrics, database_file}, args);
}

std::expected<Json, std::string> stop_check(CheckStops& stops, std::string_view id) {
    return Json(stops.request_stop(id));
}

std::expected<Json, std::string> accept_changes(Db& db, std::string_view id,
                                                const CheckStops* stops) {
    if (stops && stops->running(id))
        return std::unexpected(std::string(kAcceptWhileCheckedMessage));
    return with_lock(db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto accepted = accept_changed_content(g, id);
        if (!accepted) return store_failure(accepted.error());
        return Json(*accepted);
    });
}

std::expected<Json, std::string> get_coverage(Db& db, std::string_view id,
                                              const std::filesystem::path& database_file) {
    auto coverage = with_lock(db, [&](const Db::Guard& g) -> std::expected<Coverage, std::string> {
        auto b = load_backup(g, id);
        if (!b) return store_failure(b.error());
        if (!*b) return std::unexpected(std::string(kBackupNotFoundMessage));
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

std::expected<Json, std::string> get_settings(Db& db) {
    return with_lock(db, [](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto s = load_settings(g);
        if (!s) return store_failure(s.error());
        return to_json(*s);
    });
}

std::expected<Json, std::string> update_settings(Db& db, const SettingsChanges& changes,
                                                 MetricsExporter* metrics) {
    // Looked at before the lock: a folder on a share that hangs holds up no other command.
    if (changes.metrics_dir)
        if (auto usable = check_metrics_dir(*changes.metrics_dir); !usable)
            return std::unexpected(usable.error());
    std::string left;  // the folder the metrics leave
    auto saved = with_lock(db, [&](const Db::Guard& g) -> std::expected<bool, std::string> {
        auto s = load_settings(g);
        if (!s) return store_failure(s.error());
        const bool moved = changes.metrics_dir && *changes.metrics_dir != s->metrics_dir;
        if (moved) {
            left = std::exchange(s->metrics_dir, *changes.metrics_dir);
            s->metrics_error.reset();
        }
        s->autostart_offered = changes.autostart_offered.value_or(s->autostart_offered);
        if (auto r = save_settings(g, *s); !r) return store_failure(r.error());
        return moved;
    });
    if (!saved) return std::unexpected(saved.error());
    if (*saved) {
        // An exporter would publish the old file's figures, frozen, for as long as it runs.
        if (!left.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_from_utf8(left) / std::string(kMetricsFileName), ignored);
        }
        if (metrics) (void)metrics->export_now();
    }
    return get_settings(db);
}

namespace {

// Runs a check or a verification, then answers the backup as the run left it.
template <class RunFn>
std::expected<Json, std::string> run_and_read_back(CheckEnv& env, std::string_view id,
                                                   const RunFn& run_fn) {
    try {
        auto r = run_fn(env, id);
        if (!r) return std::unexpected(std::move(r.error().message));
        // Stopped: nothing was written, so the backup is as the check found it at its start,
        // and the answer does not wait for the database (another check may hold it by now).
        if (r->stopped && r->backup) return to_json(*r->backup);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(kCheckFailedLeadIn) + e.what());
    } catch (...) {
        return std::unexpected(std::string(kCheckFailedLeadIn) + "неизвестная ошибка");
    }
    // Read back on purpose: the answer is the backup as the check left it in the database.
    return with_lock(env.db, [&](const Db::Guard& g) -> std::expected<Json, std::string> {
        auto b = load_backup(g, id);
        if (!b) return store_failure(b.error());
        if (!*b) return std::unexpected(std::string(kBackupNotFoundMessage));
        return to_json(**b);
    });
}

}  // namespace

std::expected<Json, std::string> run_check_now(CheckEnv& env, std::string_view id) {
    return run_and_read_back(env, id, run_check);
}

std::expected<Json, std::string> verify_backup(CheckEnv& env, std::string_view id) {
    return run_and_read_back(env, id, run_verification);
}

}  // namespace talmira
