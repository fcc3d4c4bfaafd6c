#pragma once
// The command line, read strictly: every word must be a known command, a known option of
// that command or one of its arguments; anything else is one Russian line saying what.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace talmira::cli {

enum class Command {
    help,
    version,
    list,
    add,
    remove,
    history,
    files,
    check,
    verify,
    heal,
    accept,
    edit,
    ping_test,
    notify
};

// `notify add URL`, `notify list`, `notify remove N`, `notify test N`.
enum class NotifyAction { add, list, remove, test };

inline constexpr std::int64_t kDefaultHistoryLimit = 20;
inline constexpr std::int64_t kMaxHistoryLimit = 1000;

struct Invocation {
    Command command = Command::help;
    std::optional<std::string> db = {};  // --db FILE
    bool json = false;
    // The command's own words: backups (ID or NAME), the folder of `add`, the check of `files`.
    std::vector<std::string> targets = {};
    std::optional<std::string> name = {};       // add, edit: --name, without blanks around it
    std::optional<Schedule> period = {};        // add, edit: --period
    std::int64_t limit = kDefaultHistoryLimit;  // history --limit
    bool all = false;                           // check --all
    bool due = false;                           // check --due
    bool on_battery = false;                    // check --due --on-battery
    bool no_wait = false;                       // check, verify
    std::optional<std::string> metrics = {};    // check, verify: --metrics FILE
    bool dry_run = false;                       // heal
    // edit: the new folder; the patterns, each --exclude in order, and the file of more;
    // --no-exclude; the ping address, or --no-ping.
    std::optional<std::string> path = {};
    std::vector<std::string> exclude = {};
    std::optional<std::string> exclude_from = {};
    bool no_exclude = false;
    std::optional<std::string> ping = {};
    bool no_ping = false;
    // notify: what to do (targets[0] is its word) and, for add, the level and the summary.
    NotifyAction notify = NotifyAction::list;
    std::optional<std::string> level = {};  // "problems", "warnings" or "all"
    bool weekly = false;
    std::optional<bool> append_only = {};  // add, edit: --append-only yes|no
    bool yes = false;                      // remove: without asking
};

// `args` without the program's own name. An unknown command or option, or a period, within two
// slips of a known one (a letter wrong, missing, extra, or two swapped) is refused with the
// known one offered: "может быть, list?".
std::expected<Invocation, std::string> parse_args(std::span<const std::string> args);

// The word of `known` that `typed` is most likely a slip of, ignoring case: within two slips
// and fewer than the typed word has letters (its leading "-" aside), the nearest, the first
// of equals; none when no word is that near.
std::optional<std::string_view> nearest_word(std::string_view typed,
                                             std::span<const std::string_view> known);

// What --help prints.
std::string help_text();

}  // namespace talmira::cli
