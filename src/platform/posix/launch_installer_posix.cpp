#include "platform/launch_installer.h"

namespace talmira::platform {

std::expected<void, std::string> launch_installer(const std::filesystem::path& /*program*/,
                                                  const std::string& /*parameters*/) {
    // A package installed by the distribution's package manager must be updated by it too;
    // replacing its files from inside the application would fight the package database.
    return std::unexpected(
        "Installing updates is not supported on this platform; update the application "
        "through the system's package manager.");
}

}  // namespace talmira::platform
