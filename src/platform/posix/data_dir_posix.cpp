/*
 * Finds the user's data folder from the environment, falling back to the password database for the
 * home folder; it creates nothing.
 */
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "platform/data_dir.h"

namespace talmira::platform {

std::expected<std::filesystem::path, std::string> roaming_data_dir() {
    // The XDG base directory rule: a relative $XDG_DATA_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // The entry lives in static storage that a later getpwuid call may overwrite; the returned
        // path holds its own copy.
        const passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home) return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace talmira::platform
