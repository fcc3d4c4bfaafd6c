#pragma once
// The operations the page calls, without Qt: arguments are read strictly from the page's
// JSON before any body runs, and each body answers a JSON value or a one-line error text,
// which the page shows as it is: in Russian, with an engine's own message after a lead-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/time.h"
#include "core/alert_commands.h"
#include "core/check_run.h"
#include "core/check_runner.h"
#include "core/command_support.h"
#include "core/db.h"
#include "core/metrics_export.h"
#include "core/power_gate.h"
#include "core/reason.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/wire.h"

namespace talmira {

struct ListBackupsArgs {};
struct AddBackupArgs {
    NewBackup backup;
};
struct RemoveBackupArgs {
    std::string id;
};
struct GetHistoryArgs {
    std::string id;
    std::int64_t limit = 0;
};
struct RunCheckNowArgs {
    std::string id;
};
struct GetCheckFilesArgs {
    std::int64_t check_id = 0;
};
struct StopCheckArgs {
    std::string id;
};
struct AcceptChangesArgs {
    std::string id;
};
struct VerifyBackupArgs {
    std::string id;
};
struct GetCoverageArgs {
    std::string id;
};
struct UpdateBackupArgs {
    std::string id;
    BackupChanges changes;
};
struct HealFilesArgs {
    std::string id;
    HealRequest request;
};
// A try of a ping address before a check uses it: the address as stored (parse_ping_url).
struct SendTestPingArgs {
    std::string ping_url;
};
struct GetSettingsArgs {};
struct UpdateSettingsArgs {
    SettingsChanges changes;
};
using CommandArgs =
    std::variant<ListBackupsArgs, AddBackupArgs, RemoveBackupArgs, GetHistoryArgs, RunCheckNowArgs,
                 GetCheckFilesArgs, StopCheckArgs, AcceptChangesArgs, VerifyBackupArgs,
                 GetCoverageArgs, UpdateBackupArgs, GetSettingsArgs, UpdateSettingsArgs,
                 HealFilesArgs, SendTestPingArgs, AddAlertArgs, UpdateAlertArgs, RemoveAlertArgs,
                 SendTestAlertArgs>;

// True for the names of the page's commands.
bool is_app_command(std::string_view name);

// A refusal that only a faulty page, or a fault of this program, can cause: the user learns
// that it is not theirs to mend, and the technical text after the lead-in is kept for a
// bug report. Every such refusal of a page's call is built through here.
inline constexpr std::string_view kProgramFaultLeadIn = "Внутренняя ошибка программы: ";
std::string program_fault_text(std::string_view technical);
// The same as a refusal of a call: bad_call.
Failure bad_call(std::string_view technical);

// The two refusals of the page's calls that name the call, built only here: "command <name>
// not found" and "invalid args for command `<name>`: <why>", as program faults. The name is
// outside input and is quoted like any other.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view name, std::string_view why);

// The refusals the user may well meet: the page still shows a backup or a check that another
// window, talmira-cli or a removal a moment ago has taken away.
inline constexpr std::string_view kBackupNotFoundMessage =
    "Бэкап не найден — возможно, его уже удалили";
inline constexpr std::string_view kCheckNotFoundMessage =
    "Проверка не найдена — возможно, её бэкап уже удалили";
// A test ping asked for without an address.
inline constexpr std::string_view kNoPingUrlMessage = "Адрес для отметок не задан";

// A command's answer: a JSON value, or why it was refused, with the text the page shows.
using CommandResult = std::expected<Json, Failure>;

// Reads a command's arguments; the error names the command and the offending key or value.
// Keys other than the command's own are ignored.
std::expected<CommandArgs, Failure> parse_command_args(std::string_view name, const Json& args);

// The commands that answer at once; each holds the `Db` lock for its own statements only.
// With `power`, a backup whose scheduled check is due and waits for mains power
// (power_gate.h, by the stored setting) carries "waits_for_mains": true.
CommandResult list_backups(Db& db, const PowerGate* power = nullptr,
                           const std::function<Instant()>& clock = now_instant);
// A path that is no backup's folder (check_backup_folder) is refused with its message; a
// folder not there now is taken, and the answer, the backup, then carries "path_note":
// kFolderNotFoundNote.
CommandResult add_backup(Db& db, const NewBackup& backup);
// Changes what `changes` names and answers the backup as it is now; fingerprints and history
// stay. A new path forgets the old folder's volume, a new ping address the failure of the old
// one; it is refused, or noted, as add_backup's is. An unknown id answers
// kBackupNotFoundMessage.
CommandResult update_backup(Db& db, std::string_view id, const BackupChanges& changes);
// Stops the backup's check or verification first (`stops`): what it would still write is
// then not written.
CommandResult remove_backup(Db& db, std::string_view id, CheckStops* stops = nullptr);
CommandResult get_history(Db& db, std::string_view id, std::int64_t limit);
// The files behind a check's counts: {"check_id", "backup_id", "backup_name", "kind",
// "finished_at", "files": [{"kind", "total", "paths"}]}, the entry's backup and its name (null
// should the backup be gone), the entry's kind ("check", "heal" or "accept") and when it
// ended, so that a list of its files can say whose they are; "files" has a group each for
// "changed", "missing", "unreadable", "moved" and "healed" in that order, paths sorted, at
// most kFileNamesPerKind each, `total` in full; "moved" has "from" beside "paths", the path
// each file was found under before, "healed" (a heal's entry) the copy each was restored
// from. "changed" has "repairs" beside "paths", where each file stands now:
// {"state": "copy", "backup_id", "backup_name", "rel_path"} (its best good copy), {"state":
// "none"} or {"state": "settled"} (no longer damaged). check_not_found
// (kCheckNotFoundMessage) for an unknown id.
CommandResult get_check_files(Db& db, std::int64_t check_id);

// How much of the backup was read and since when, from the store (see Coverage):
// {"backup_id", "files", "fingerprinted", "reread_since", "verification"}; and whether its
// unfinished verification is running in another program now, from the run locks beside
// `database_file` (none looked at when it is empty). kBackupNotFoundMessage for an unknown id.
CommandResult get_coverage(Db& db, std::string_view id,
                           const std::filesystem::path& database_file = {});

// The settings (see settings.h) as they are, with "alerts": the notification addresses as
// list_alerts gives them.
CommandResult get_settings(Db& db);
// Changes what `changes` names and answers the settings as they are then. A new metrics
// folder must exist; the file is written there at once (`metrics`), so the answer tells
// whether that worked, and the file in the folder before is removed.
CommandResult update_settings(Db& db, const SettingsChanges& changes,
                              MetricsExporter* metrics = nullptr);

// Asks the checks of the backup that run or wait to stop; answers whether there was one. It
// takes no lock, so it answers at once even while a check holds the database.
CommandResult stop_check(CheckStops& stops, std::string_view id);

// Runs one of the inline commands (not RunCheckNowArgs, VerifyBackupArgs or StopCheckArgs).
// A change of the list or of a backup asks `metrics` for a new file. `database_file` is
// get_coverage's. `power` is list_backups', and hears a change of «Проверять и от батареи».
CommandResult run_inline_command(Db& db, const CommandArgs& args, CheckStops* stops = nullptr,
                                 MetricsExporter* metrics = nullptr,
                                 const std::filesystem::path& database_file = {},
                                 PowerGate* power = nullptr);

// The answer to run_check_now and verify_backup, from how the run ended: the backup as the
// run left it (as it was read, for a run the user stopped), or backup_not_found.
CommandResult answer_of_run(const std::expected<CheckEnd, Failure>& end);

// The answer to heal_files: {"backup", "healed": [{"path", "from_backup_id",
// "from_backup_name", "from_path"}], "failed": [{"path", "reason", "message"}], "stopped",
// "entry_id"} (null when nothing was put right), or backup_not_found.
CommandResult answer_of_heal(const std::expected<CheckEnd, Failure>& end);
Json to_json(const HealReport& report);
// The answer to accept_changes: how many files' content was taken as good.
CommandResult answer_of_accept(const std::expected<CheckEnd, Failure>& end);

}  // namespace talmira
