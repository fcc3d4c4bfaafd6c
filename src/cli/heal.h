#pragma once
// `heal`: puts right the damaged files of a backup's latest findings from good copies, by the
// same code as the window's «Восстановить все»; with --dry-run, says from where it would and
// touches nothing.
#include "cli/args.h"
#include "cli/runs.h"

namespace talmira::cli {

int run_heal(const Invocation& call, Opened& opened);

}  // namespace talmira::cli
