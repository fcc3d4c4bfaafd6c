#pragma once
// `notify`: the notification addresses «Настройки» shows, from a terminal, so a server
// without a desktop is set up in one line: add, list (hosts only; --json whole), remove, test.
#include "cli/args.h"
#include "core/db.h"

namespace talmira::cli {

int run_notify(const Invocation& call, Db& db);

}  // namespace talmira::cli
