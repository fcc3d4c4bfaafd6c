// How a start tells the sign-in entry's argument from a start by hand, and the command line
// each platform's sign-in entry carries.
#include <gtest/gtest.h>

#include <vector>

#include "app/desktop_entry.h"
#include "app/launch_options.h"

namespace talmira::app {
namespace {

TEST(LaunchOptions, OnlyTheSignInArgumentItselfMeansASignInStart) {
    const struct Case {
        std::vector<std::string_view> args;
        bool at_sign_in;
    } cases[] = {
        {{}, false},
        {{"--autostart"}, true},
        // The web engine's switches, which never reach it, around ours.
        {{"--remote-debugging-port=9222", "--autostart", "--remote-allow-origins=*"}, true},
        {{"--autostart", "--autostart"}, true},
        {{"--autostart=1"}, false},
        {{"-autostart"}, false},
        {{"--Autostart"}, false},
        {{"autostart"}, false},
        {{"--"}, false},
        {{""}, false},
        {{"/home/u/Документы/--autostart"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto a : c.args) shown += std::string(a) + ' ';
        EXPECT_EQ(read_launch_options(c.args).at_sign_in, c.at_sign_in) << shown;
    }
}

TEST(LaunchOptions, TheProgramsOwnNameIsNotAnArgument) {
    char program[] = "--autostart";  // a program could be called that
    char other[] = "--verbose";
    char ours[] = "--autostart";
    char* only_name[] = {program, nullptr};
    char* with_arg[] = {program, other, ours, nullptr};
    EXPECT_FALSE(read_launch_options(1, only_name).at_sign_in);
    EXPECT_TRUE(read_launch_options(3, with_arg).at_sign_in);
    EXPECT_FALSE(read_launch_options(0, nullptr).at_sign_in);
}

TEST(LaunchOptions, TheWindowsRunValueQuotesTheProgramAndPassesTheArgument) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(C:\Users\u\AppData\Local\Programs\Тальмира\talmira.exe)",
         R"("C:\Users\u\AppData\Local\Programs\Тальмира\talmira.exe" --autostart)"},
        {R"(C:\Program Files\Talmira\talmira.exe)",
         R"("C:\Program Files\Talmira\talmira.exe" --autostart)"},
        {R"(\\server\share\100%\talmira.exe)", R"("\\server\share\100%\talmira.exe" --autostart)"},
    };
    for (const auto& [program, command] : cases) EXPECT_EQ(run_key_command(program), command);
}

TEST(LaunchOptions, TheAutostartEntrysExecLinePassesTheArgument) {
    const std::string entry = autostart_desktop_entry("/opt/My Apps/talmira");
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/talmira\" --autostart\n"), std::string::npos)
        << entry;
    // The argument follows the quoted program, whatever the program's path holds.
    const std::string odd = autostart_desktop_entry(R"(/opt/a"b $x/talmira)");
    EXPECT_NE(odd.find("\nExec=\"/opt/a\\\\\"b \\\\$x/talmira\" --autostart\n"), std::string::npos)
        << odd;
}

}  // namespace
}  // namespace talmira::app
