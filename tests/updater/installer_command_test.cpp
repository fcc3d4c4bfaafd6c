/*
 * Checks the text of installer commands by comparing whole strings; no installer is started. The
 * first test covers the quoting of a single argument, which the setup program and msiexec commands
 * then build on for the application's arguments. Those two put everything after the program into
 * one parameters string, while the desktop command hands over a list of separate arguments.
 */
#include "updater/installer_command.h"

#include <gtest/gtest.h>

namespace talmira::updater {
namespace {

TEST(QuoteWindowsArg, FollowsCommandLineToArgvRules) {
    // Quotes are added for an empty argument, a space, a tab or a quote character. Backslashes are
    // doubled only where a quote follows: in a\"b the one backslash becomes two and a third
    // escapes the quote, while the two in a\\b c stay two. The added closing quote counts as well,
    // so one trailing backslash becomes two, and two become four.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"--flag=1", "--flag=1"},
        {"", R"("")"},
        {"with space", R"("with space")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(")", R"("\"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},           // no quoting needed: backslashes literal
        {R"(C:\my dir\)", R"("C:\my dir\\")"},  // trailing backslash before closing quote
        {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
        {R"(a\"b)", R"("a\\\"b")"},                  // backslash before a quote
        {R"(a\\b c)", R"("a\\b c")"},                // backslashes not before a quote stay
        {"Тальмира данные", "\"Тальмира данные\""},  // UTF-8 passes through
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(quote_windows_arg(arg), quoted) << arg;
    }
}

TEST(InstallerCommand, SetupProgram) {
    const std::filesystem::path setup = R"(C:\Users\a\AppData\Local\Temp\u\talmira-update.exe)";
    const std::vector<std::string> app_args{"--tray", "a b", R"(C:\x y\)", R"(q"t)"};
    // The order is fixed: mode flag, /UPDATE, /R, /ARGS with the application's arguments, then the
    // installer's own arguments, which go in unquoted. Without a relaunch both /R and /ARGS go,
    // and app_args are dropped even when given, as in the /NCRC row.
    const struct {
        InstallMode mode;
        bool relaunch;
        std::vector<std::string> app_args;
        std::vector<std::string> installer_args;
        std::string parameters;
    } cases[] = {
        {InstallMode::Passive, true, {}, {}, "/P /UPDATE /R /ARGS"},
        {InstallMode::Passive,
         true,
         app_args,
         {"/D=C:\\Apps"},
         R"(/P /UPDATE /R /ARGS --tray "a b" "C:\x y\\" "q\"t" /D=C:\Apps)"},
        {InstallMode::Quiet, true, {"x"}, {}, "/S /UPDATE /R /ARGS x"},
        {InstallMode::BasicUi, true, {"x"}, {}, "/UPDATE /ARGS x"},  // no /R without a mode flag
        {InstallMode::Passive, false, app_args, {"/NCRC"}, "/P /UPDATE /NCRC"},
        {InstallMode::Quiet, false, {}, {}, "/S /UPDATE"},
        {InstallMode::BasicUi, false, {}, {}, "/UPDATE"},
    };
    for (const auto& c : cases) {
        const auto command = setup_program_command(setup, {.mode = c.mode,
                                                           .installer_args = c.installer_args,
                                                           .relaunch = c.relaunch,
                                                           .app_args = c.app_args});
        EXPECT_EQ(command.program, setup);
        EXPECT_EQ(command.parameters, c.parameters);
    }
}

TEST(InstallerCommand, InstallerPackage) {
    // A u8 literal: a narrow one is read in the ANSI code page on Windows.
    const std::filesystem::path msi = u8R"(C:\Users\Ян\AppData\Local\Temp\u 1\talmira-update.msi)";
    // The path is expected in quotes whether or not it has a space; p.msi in the next test is
    // quoted too.
    const std::string quoted_path =
        "\"" + std::string(R"(C:\Users\Ян\AppData\Local\Temp\u 1\talmira-update.msi)") + "\"";
    // The application's arguments are quoted twice. First each one by the command-line rules, so
    // q"t becomes "q\"t"; then each quote in the joined text is doubled for the property value,
    // giving ""q\""t"", and one outer pair goes around the whole. Installer arguments come before
    // the launch properties and stay raw, so "/l*v log.txt" remains two words. Without a relaunch
    // both properties are left out.
    const struct {
        InstallMode mode;
        bool relaunch;
        std::vector<std::string> app_args;
        std::vector<std::string> installer_args;
        std::string rest;  // after "/i <path> "
    } cases[] = {
        {InstallMode::Passive,
         true,
         {},
         {},
         R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {InstallMode::Quiet,
         true,
         {"--tray", "a b", R"(q"t)"},
         {"MYPROP=1", "/l*v log.txt"},
         R"(/quiet /promptrestart MYPROP=1 /l*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="--tray ""a b"" ""q\""t""")"},
        {InstallMode::BasicUi, false, {"x"}, {}, "/qb+ /promptrestart"},
    };
    for (const auto& c : cases) {
        const auto command = installer_package_command(msi, std::filesystem::path(R"(C:\Windows)"),
                                                       {.mode = c.mode,
                                                        .installer_args = c.installer_args,
                                                        .relaunch = c.relaunch,
                                                        .app_args = c.app_args});
        EXPECT_EQ(command.program,
                  std::filesystem::path(R"(C:\Windows)") / "System32" / "msiexec.exe");
        EXPECT_EQ(command.parameters, "/i " + quoted_path + " " + c.rest);
    }
}

TEST(InstallerCommand, MsiexecWithoutSystemRoot) {
    // A missing root and an empty one must act alike: joining an empty path would give the
    // relative System32/msiexec.exe, so the bare program name is expected.
    for (const auto& root :
         {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{""}}) {
        // Empty options stand for passive mode with a relaunch, as the expected parameters show.
        const auto command = installer_package_command("p.msi", root, {});
        EXPECT_EQ(command.program, std::filesystem::path("msiexec.exe"));
        EXPECT_EQ(command.parameters,
                  R"(/i "p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    }
}

TEST(InstallerCommand, DesktopOpenTakesThePathAsItIs) {
    // Spaces, quotes, $ and ; would need escaping in a shell line. As a single list element the
    // path has to come through unchanged.
    for (const std::filesystem::path package :
         {"/tmp/talmira-update-0f/talmira-update.deb", "/tmp/my \"odd\" dir/it's $HOME;.rpm",
          "/tmp/Тальмира/talmira-update.AppImage"}) {
        const auto command = desktop_open_command(package);
        EXPECT_EQ(command.program, std::filesystem::path("xdg-open"));
        EXPECT_EQ(command.arguments, std::vector<std::string>{package.string()});
        EXPECT_EQ(command.parameters, "");
    }
}

}  // namespace
}  // namespace talmira::updater
