/*
 * Maps a check's verdict to an exit code and picks the graver of two codes, so that several
 * backups can be folded into one.
 */
#include "cli/exit_codes.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/reason.h"

namespace talmira::cli {

int exit_code_of(CheckStatus status, Reasons reasons) {
    // Tested before the status, so such a reason gives 3 even with a warning.
    if (reasons.any_of(kCouldNotLook)) return kExitCouldNotRun;
    switch (status) {
        case CheckStatus::ok:
            return kExitOk;
        case CheckStatus::warning:
            return kExitWarning;
        case CheckStatus::error:
            return kExitProblem;
        case CheckStatus::pending:
            break;
    }
    return kExitCouldNotRun;
}

int graver_exit_code(int a, int b) {
    // Gravest first; a usage error ends a command before any backup is run.
    static constexpr std::array kGravestFirst = {kExitInterrupted, kExitUsage, kExitProblem,
                                                 kExitCouldNotRun, kExitBusy,  kExitWarning,
                                                 kExitOk};
    // A smaller rank is graver: for 1 and 75 the ranks are 5 and 4, so 75 wins.
    const auto rank = [](int code) {
        return static_cast<std::size_t>(std::ranges::find(kGravestFirst, code) -
                                        kGravestFirst.begin());
    };
    return rank(a) <= rank(b) ? a : b;
}

}  // namespace talmira::cli
