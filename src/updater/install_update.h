#pragma once
// From downloaded bytes to the installer command, in the one safe order: verify the
// signature, take out the installer, write it, build its command line. Nothing touches the
// disk unless the signature holds. The shell then starts the command (launch_installer)
// and ends the process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/installer_command.h"
#include "updater/target.h"
#include "updater/update_check.h"
#include "updater/updater_settings.h"

namespace talmira::updater {

struct InstallEnvironment {
    std::string os = current_target().os;              // whose installer kinds are taken
    std::filesystem::path temp_dir;                    // the system's temporary folder
    std::optional<std::filesystem::path> system_root;  // SYSTEMROOT, when set
    std::vector<std::string> app_args;                 // the app's arguments, no program
    bool relaunch = true;                              // restartAfterInstall
};

// The command, and where the installer was written (alone in a folder of its own), so that
// a caller whose launch fails can take it away again.
struct PreparedInstall {
    InstallerCommand command;
    std::filesystem::path installer_file;
};
std::expected<PreparedInstall, std::string> prepare_install_file(
    const FoundUpdate& update, std::span<const std::uint8_t> downloaded,
    const UpdaterSettings& settings, const InstallEnvironment& environment);

}  // namespace talmira::updater
