#pragma once
// What the command-line program's exit status tells a script or a timer.
#include <string_view>

#include "core/records.h"

namespace talmira::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;
inline constexpr int kExitProblem = 2;      // content changed behind its date, device errors
inline constexpr int kExitCouldNotRun = 3;  // no folder to check, the database failed
inline constexpr int kExitUsage = 64;
inline constexpr int kExitBusy = 75;  // --no-wait, and another program checks the backup
inline constexpr int kExitInterrupted = 130;

// The code of a recorded verdict. A verdict that says the folder was not there to be checked
// (unplugged, gone, not a folder, another disk in its place), or that the check could not
// use the database, is a check that could not run, whatever colour the app gives it.
int exit_code_of(CheckStatus status, Reasons reasons);

// The code of a command that ran several backups: the graver of two, in this order: a problem
// found, then a check that could not run, then another program's check in the way (its
// backup gets checked all the same), then a warning, then all in order. A problem comes
// first so that a corruption is never hidden behind a disk that was not plugged in. A stop
// ends the command and outranks everything, so that a script hears it was stopped.
int graver_exit_code(int a, int b);

}  // namespace talmira::cli
