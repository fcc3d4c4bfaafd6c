#pragma once
// `heal`: puts right the damaged files of a backup's latest findings from good copies, by the
// same code as the window's «Восстановить все»; with --dry-run, says from where it would and
// touches nothing.
#include "cli/args.h"
#include "cli/runs.h"

namespace talmira::cli {

int run_heal(const Invocation& call, Opened& opened);

// `accept`: takes the content of the backup's damaged files (those named, or every one) as
// good, as «Принять изменения» does; the verdict is said anew at once.
int run_accept(const Invocation& call, Opened& opened);

}  // namespace talmira::cli
