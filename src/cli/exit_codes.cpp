#include "cli/exit_codes.h"

#include "core/check_verdict.h"

namespace talmira::cli {

int exit_code_of(CheckStatus status, std::string_view message) {
    if (says_folder_absent(message) || says_not_answering(message) ||
        message == kNotAFolderMessage || message.starts_with(kStoreFailedMessage))
        return kExitCouldNotRun;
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

}  // namespace talmira::cli
