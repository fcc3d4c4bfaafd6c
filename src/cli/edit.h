#pragma once
// `edit`: changes a backup with the command the app's «Изменить» dialog saves through
// (update_backup), after the checks the page's call gets: the patterns parsed, the ping
// address read as parse_ping_url reads it. Fingerprints and history stay.
#include "cli/args.h"
#include "core/db.h"

namespace talmira::cli {

int run_edit(const Invocation& call, Db& db);

}  // namespace talmira::cli
