// The exit status of a recorded verdict follows its status and reasons: the message, which
// people read, has no say in it.
#include "cli/exit_codes.h"

#include <gtest/gtest.h>

namespace talmira::cli {
namespace {

using R = Reason;

TEST(ExitCodes, AVerdictsCodeFollowsItsReasons) {
    const struct {
        CheckStatus status;
        Reasons reasons;
        int code;
    } table[] = {
        {CheckStatus::ok, {}, kExitOk},
        {CheckStatus::warning, {R::stale}, kExitWarning},
        {CheckStatus::warning, {R::files_vanished, R::refused}, kExitWarning},
        {CheckStatus::warning, {R::empty}, kExitWarning},
        {CheckStatus::warning, {R::all_excluded}, kExitWarning},
        {CheckStatus::error, {R::content_changed}, kExitProblem},
        {CheckStatus::error, {R::device_errors, R::stale}, kExitProblem},
        // The folder was not there to look at, or the check could not use its database:
        // a check that could not run, whatever colour it has.
        {CheckStatus::error, {R::unreachable}, kExitCouldNotRun},
        {CheckStatus::error, {R::not_a_folder}, kExitCouldNotRun},
        {CheckStatus::error, {R::folder_vanished}, kExitCouldNotRun},
        {CheckStatus::warning, {R::disk_not_connected}, kExitCouldNotRun},
        {CheckStatus::error, {R::not_answering}, kExitCouldNotRun},
        {CheckStatus::error, {R::still_not_answering}, kExitCouldNotRun},
        {CheckStatus::error, {R::store_failed}, kExitCouldNotRun},
        // A verdict with no reason (a row no version could read one from) goes by its status.
        {CheckStatus::error, {}, kExitProblem},
        {CheckStatus::warning, {}, kExitWarning},
        {CheckStatus::pending, {}, kExitCouldNotRun},
    };
    for (const auto& c : table)
        EXPECT_EQ(exit_code_of(c.status, c.reasons), c.code)
            << to_text(c.status) << " [" << reasons_text(c.reasons) << "]";
}

}  // namespace
}  // namespace talmira::cli
