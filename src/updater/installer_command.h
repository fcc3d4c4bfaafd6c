#pragma once
// The command that runs a downloaded installer: on Windows a setup program (.exe) run
// directly, or a package (.msi) handed to msiexec; on Linux the package handed to the
// desktop's default handler. Pure text building, testable anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_settings.h"

namespace talmira::updater {

// What the shell starts. Windows opens `program` through the shell's "open" action with
// `parameters` (UTF-8, one line, arguments joined with single spaces), the form that action
// takes. Elsewhere `program` is started with `arguments`, each one argument as it is: no
// shell, no quoting.
struct InstallerCommand {
    std::filesystem::path program;
    std::string parameters;
    std::vector<std::string> arguments;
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

// xdg-open <package>: the desktop's default handler for the file, a software installer for
// a .deb or .rpm, the program itself for an (executable) AppImage. The install mode,
// installer arguments and relaunch have no meaning there and are left out.
InstallerCommand desktop_open_command(const std::filesystem::path& package);

}  // namespace talmira::updater
