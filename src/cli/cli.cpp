/*
 * Turns the parsed command line into one exit status. run_cli answers help and version before any
 * database is opened; the other commands open one and pass it to a handler. The handlers defined
 * here share one path: they call the core, report a failure through fail, and on success hand both
 * the records and a ready text to print, which picks JSON or text. Check, verify and heal go
 * through run_apart instead and open their database inside it. Handlers use targets and name
 * unchecked, so parse_args must have filled them.
 */
#include "cli/cli.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "cli/args.h"
#include "cli/console.h"
#include "cli/edit.h"
#include "cli/exit_codes.h"
#include "cli/folder_arg.h"
#include "cli/heal.h"
#include "cli/notify.h"
#include "cli/output.h"
#include "cli/reports.h"
#include "cli/runs.h"
#include "core/app_identity.h"
#include "core/commands.h"
#include "core/db.h"
#include "platform/data_dir.h"
#include "version.h"

namespace talmira::cli {
namespace {

void write(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

int fail(int code, std::string_view text) {
    say(text);
    return code;
}

// The app's database, or the file --db names (made when it is not there; its folder must be).
std::expected<Opened, std::string> open(const Invocation& call) {
    // Both branches end in the same Opened, a connection together with its file, so callers need
    // not know which way the database was named.
    if (!call.db) {
        auto opened = open_database(platform::roaming_data_dir(), kIdentifier);
        if (!opened) return std::unexpected(opened.error());
        return Opened{std::make_unique<Db>(std::move(opened->connection)), opened->file};
    }
    std::error_code error;
    // Made absolute before the folder test: a bare `my.db` has an empty parent path, which would
    // be refused as a missing folder.
    auto file = std::filesystem::absolute(path_from_utf8(*call.db), error);
    if (error) return std::unexpected(error.message());
    // Only the folder is tested, so a new file can still be made in it. A folder that cannot be
    // queried also gives false here and gets the same message.
    if (!std::filesystem::is_directory(file.parent_path(), error))
        return std::unexpected("нет папки " + in_quotes(path_to_utf8(file.parent_path())));
    auto connection = open_database_file(file);
    if (!connection) return std::unexpected(connection.error());
    return Opened{std::make_unique<Db>(std::move(*connection)), file};
}

// The newline is added to JSON only; `text` must bring its own line end.
int print(const Invocation& call, const Json& records, const std::string& text) {
    write(stdout, call.json ? dump_compact(records) + "\n" : text);
    return kExitOk;
}

int add(const Invocation& call, Db& db) {
    auto folder = typed_folder(call.targets[0]);
    if (!folder) return fail(kExitUsage, folder.error());
    // Needs --name to be present: dereferencing an empty optional is undefined behaviour.
    const std::string& name = *call.name;
    // Options left out get their defaults here: a daily period, and append-only off. run_edit
    // instead passes the same optionals on unset.
    auto added = add_backup(db, NewBackup{.name = name,
                                          .path = *folder,
                                          .schedule = call.period.value_or(Schedule::daily),
                                          .append_only = call.append_only.value_or(false)});
    if (!added)
        // Another backup of the folder is the user's to sort out, like a path that will not do.
        return fail(added.error().reason == Reason::path_taken ? kExitUsage : kExitCouldNotRun,
                    "бэкап не добавлен: " + added.error().message);
    return print(call, *added,
                 "Добавлен бэкап «" + name + "»: " + *folder +
                     "\n  id: " + added->value("id", std::string()) + "\n");
}

// An answer of yes at the terminal, in either language and any case.
bool said_yes(std::string_view answer) {
    // Trimmed and folded first, so " ДА " counts as "да". Any other word, or an empty line, is a
    // no, as the capital Н in the prompt suggests.
    const std::string word = fold_case(trim_blanks(answer));
    return word == "д" || word == "да" || word == "y" || word == "yes";
}

int remove(const Invocation& call, Db& db) {
    // Looked up before the question, so an unknown backup fails without asking, and the name is
    // still at hand for the messages after the record is gone.
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) return fail(backup.error().code, backup.error().text);
    // The history and the fingerprints cannot be had back: asked first, unless said already.
    if (!call.yes) {
        const std::string what = "«" + backup->name +
                                 "» вместе с историей проверок и отпечатками файлов (сами файлы "
                                 "бэкапа останутся на месте)";
        // With input from a pipe or a file nothing is read as an answer; the command refuses until
        // --yes is given.
        if (!stdin_is_terminal())
            return fail(kExitUsage,
                        "убрать " + what + " — спросить некого; чтобы убрать, добавьте --yes");
        // The question goes to standard error, keeping standard output for the result, which may
        // be JSON.
        write(stderr, "Убрать " + what + "? [д/Н] ");
        // The prompt has no line end, so it is flushed to be visible before the wait for input.
        std::fflush(stderr);
        const auto answer = read_terminal_line();
        // End of input counts as a no. Declining is a normal outcome: exit code OK, with nothing
        // on standard output.
        if (!answer || !said_yes(*answer)) {
            write(stderr, "Бэкап «" + backup->name + "» не убран\n");
            return kExitOk;
        }
    }
    auto removed = remove_backup(db, backup->id);
    if (!removed) return fail(kExitCouldNotRun, "бэкап не удалён: " + removed.error().message);
    return print(call, to_json(*backup), "Бэкап «" + backup->name + "» удалён\n");
}

int history(const Invocation& call, Db& db) {
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) return fail(backup.error().code, backup.error().text);
    auto checks = get_history(db, backup->id, call.limit);
    if (!checks) return fail(kExitCouldNotRun, "история не прочитана: " + checks.error().message);
    return print(call, *checks, history_text(*checks));
}

int files(const Invocation& call, Db& db) {
    // std::stoll throws on text that is not a number or does not fit, so the target must have been
    // checked as a number before it gets here.
    const auto check_id = std::stoll(call.targets[0]);
    auto found = get_check_files(db, check_id);
    // An unknown check number is the user's mistake and exits with the usage code; any other
    // failure means the command could not run.
    if (!found && found.error().reason == Reason::check_not_found)
        return fail(kExitUsage, "проверки с номером " + std::to_string(check_id) +
                                    " нет — номера проверок: talmira-cli history БЭКАП");
    if (!found)
        return fail(kExitCouldNotRun, "файлы проверки не прочитаны: " + found.error().message);
    return print(call, *found, files_text(*found));
}

int list(const Invocation& call, Db& db) {
    auto backups = list_backups(db);
    if (!backups)
        return fail(kExitCouldNotRun, "список бэкапов не прочитан: " + backups.error().message);
    return print(call, *backups, backups_text(*backups));
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
    auto call = parse_args(args);
    if (!call) return fail(kExitUsage, call.error());
    if (call->command == Command::help) {
        write(stdout, help_text());
        return kExitOk;
    }
    if (call->command == Command::version) {
        write(stdout, "talmira-cli " + std::string(kVersion) + "\n");
        return kExitOk;
    }
    // A check reads backups, whose storage may stop answering: see run_apart.
    const bool reads_backups = call->command == Command::check ||
                               call->command == Command::verify || call->command == Command::heal;
    // The database is opened inside the body because a connection must not cross the fork
    // run_apart may make. A new command that reads backups belongs in the condition above, or it
    // would run in this process.
    if (reads_backups)
        return run_apart([&] {
            auto opened = open(*call);
            if (!opened)
                return fail(kExitCouldNotRun, "база данных не открылась: " + opened.error());
            return call->command == Command::heal ? run_heal(*call, *opened)
                                                  : run_checks(*call, *opened);
        });
    auto opened = open(*call);
    if (!opened) return fail(kExitCouldNotRun, "база данных не открылась: " + opened.error());
    Db& db = *opened->db;
    // With no default case, a compiler that warns about unhandled enumerators will point here when
    // Command grows.
    switch (call->command) {
        case Command::list:
            return list(*call, db);
        case Command::add:
            return add(*call, db);
        case Command::remove:
            return remove(*call, db);
        case Command::history:
            return history(*call, db);
        case Command::files:
            return files(*call, db);
        case Command::check:
        case Command::verify:
            return run_checks(*call, *opened);
        case Command::heal:
            return run_heal(*call, *opened);
        case Command::accept:
            return run_accept(*call, *opened);
        case Command::edit:
            return run_edit(*call, db);
        case Command::ping_test:
            return run_ping_test(*call, db);
        case Command::notify:
            return run_notify(*call, db);
        case Command::help:
        case Command::version:
            break;
    }
    return kExitOk;
}

}  // namespace talmira::cli
