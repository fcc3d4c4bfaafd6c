/*
 * Builds the command that starts an installer, as text and without running anything. The two
 * Windows forms grow one parameter line piece by piece, with the app's own arguments quoted one at
 * a time and then joined. The Linux form fills the argument list instead and leaves the line
 * empty.
 */
#include "updater/installer_command.h"

#include "base/utf8.h"

namespace talmira::updater {
namespace {

// The space goes in only once the line has text, so the first argument has none before it.
void append(std::string& line, std::string_view arg) {
    if (!line.empty()) line += ' ';
    line += arg;
}

std::string quoted_app_args(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) append(line, quote_windows_arg(arg));
    return line;
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
    // An empty argument takes the quoted path too: left bare, it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    // Counts the run of backslashes not yet written, since how many to write depends on the
    // character after them.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote, where they pair up.
        if (c == '"') {
            // One backslash before a quote gives 1 * 2 + 1 = 3: the first two read back as one
            // backslash, the third escapes the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: trailing backslashes must not escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

InstallerCommand setup_program_command(const std::filesystem::path& setup,
                                       const InstallRequest& request) {
    std::string line;
    // A mode other than Passive or Quiet leaves this null, which also drops "/R" below.
    const char* mode_flag = request.mode == InstallMode::Passive ? "/P"
                            : request.mode == InstallMode::Quiet ? "/S"
                                                                 : nullptr;
    if (mode_flag) append(line, mode_flag);
    append(line, "/UPDATE");
    if (request.relaunch) {
        if (mode_flag) append(line, "/R");
        append(line, "/ARGS");
        if (!request.app_args.empty()) append(line, quoted_app_args(request.app_args));
    }
    // Added without quoting, so a configured entry that contains a space reads as two arguments.
    for (const std::string& arg : request.installer_args) append(line, arg);
    return {.program = setup, .parameters = std::move(line), .arguments = {}};
}

InstallerCommand installer_package_command(const std::filesystem::path& package,
                                           const std::optional<std::filesystem::path>& system_root,
                                           const InstallRequest& request) {
    std::filesystem::path msiexec = "msiexec.exe";
    if (system_root && !system_root->empty()) {
        msiexec = *system_root / "System32" / "msiexec.exe";
    }

    std::string line = "/i \"" + path_to_utf8(package) + "\"";
    append(line, request.mode == InstallMode::Passive ? "/passive"
                 : request.mode == InstallMode::Quiet ? "/quiet"
                                                      : "/qb+");
    append(line, "/promptrestart");
    for (const std::string& arg : request.installer_args) append(line, arg);
    if (request.relaunch) {
        append(line, "AUTOLAUNCHAPP=True");
        // msiexec reads a quote inside a quoted property value as two quotes.
        std::string value;
        // The argument list "a b" (quotes included) becomes ""a b"", and with the outer quotes
        // LAUNCHAPPARGS="""a b""".
        for (const char c : quoted_app_args(request.app_args)) {
            value += c;
            if (c == '"') value += '"';
        }
        append(line, "LAUNCHAPPARGS=\"" + value + "\"");
    }
    return {.program = std::move(msiexec), .parameters = std::move(line), .arguments = {}};
}

// The path is one list element, so spaces in it need no quoting.
InstallerCommand desktop_open_command(const std::filesystem::path& package) {
    return {.program = "xdg-open", .parameters = {}, .arguments = {package.string()}};
}

}  // namespace talmira::updater
