#pragma once
// The commands that check: `check` and `verify`, run by the same code as the app's checks,
// one backup after another on this thread, and stopped by the user's Ctrl-C as the app's
// "Остановить" stops them.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "core/db.h"
#include "core/records.h"

namespace talmira::cli {

struct Opened {
    std::unique_ptr<Db> db;
    std::filesystem::path file;
};

// Why a backup named on the command line is not one: the exit code and the line to print.
struct Refusal {
    int code = 0;
    std::string text = {};
};

// The backup whose id is `word`, or else the one named `word`, or else the one whose name is
// `word` but for the case of its letters (fold_case). Several of the same name are refused.
std::expected<Backup, Refusal> find_backup(Db& db, std::string_view word);

int run_checks(const Invocation& call, Opened& opened);

}  // namespace talmira::cli
