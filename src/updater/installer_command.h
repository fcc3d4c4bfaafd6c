#pragma once
// The command that runs a downloaded Windows installer: a setup program (.exe) run
// directly, or a package (.msi) handed to msiexec. Pure text building, testable anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_settings.h"

namespace talmira::updater {

// What the shell starts through the Windows "open" action: the program and its
// parameters (UTF-8, one line, arguments joined with single spaces).
struct InstallerCommand {
    std::filesystem::path program;
    std::string parameters;
};

struct InstallRequest {
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> installer_args;  // configured; passed on as they are
    bool relaunch = true;                     // ask the installer to start the app again
    std::vector<std::string> app_args;        // the app's own arguments, without the program
};

// Quotes one argument so that CommandLineToArgvW (and the MSVC runtime) read it back
// unchanged: left bare when it is non-empty and has no space, tab, newline, vertical tab
// or double quote; otherwise in double quotes with backslashes doubled before a quote.
std::string quote_windows_arg(std::string_view arg);

// setup [/P|/S] /UPDATE [[/R] /ARGS <app args quoted>] <installer args>; "/R" only with a
// mode flag (basicUi has none).
InstallerCommand setup_program_command(const std::filesystem::path& setup,
                                       const InstallRequest& request);

// msiexec /i "<package>" /passive|/quiet|/qb+ /promptrestart <installer args>
// [AUTOLAUNCHAPP=True LAUNCHAPPARGS="<app args>"]. msiexec is taken from
// `system_root`\System32 (the SYSTEMROOT variable; unset or empty: the bare name).
InstallerCommand installer_package_command(const std::filesystem::path& package,
                                           const std::optional<std::filesystem::path>& system_root,
                                           const InstallRequest& request);

}  // namespace talmira::updater
