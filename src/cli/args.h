#pragma once
// The command line, read strictly: every word must be a known command, a known option of
// that command or one of its arguments; anything else is one Russian line saying what.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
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
    accept
};

inline constexpr std::int64_t kDefaultHistoryLimit = 20;
inline constexpr std::int64_t kMaxHistoryLimit = 1000;

struct Invocation {
    Command command = Command::help;
    std::optional<std::string> db = {};  // --db FILE
    bool json = false;
    // The command's own words: backups (ID or NAME), the folder of `add`, the check of `files`.
    std::vector<std::string> targets = {};
    std::string name = {};                      // add --name
    Schedule period = Schedule::daily;          // add --period
    std::int64_t limit = kDefaultHistoryLimit;  // history --limit
    bool all = false;                           // check --all
    bool due = false;                           // check --due
    bool no_wait = false;                       // check, verify
    std::optional<std::string> metrics = {};    // check, verify: --metrics FILE
    bool dry_run = false;                       // heal
};

// `args` without the program's own name.
std::expected<Invocation, std::string> parse_args(std::span<const std::string> args);

// What --help prints.
std::string help_text();

}  // namespace talmira::cli
