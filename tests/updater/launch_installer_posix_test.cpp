// The POSIX installer launch really starts a program: a stand-in `xdg-open` first on PATH
// records what it was given and how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/launch_installer.h"
#include "test_support.h"

namespace talmira::platform {
namespace {

namespace test = updater::test;

// Waits until `done` holds; the bound only keeps a broken launch from hanging the test.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Its arguments NUL-separated, then its pid, session and standard input, into the folder
// named by TALMIRA_FAKE_OUT; "argv" appears last and whole.
constexpr std::string_view kFakeXdgOpen = R"sh(#!/bin/sh
printf '%s\0' "$@" > "$TALMIRA_FAKE_OUT/argv.part"
read -r _ _ _ _ _ session _ < /proc/$$/stat
echo "$$ $session $(readlink /proc/$$/fd/0)" > "$TALMIRA_FAKE_OUT/process"
mv "$TALMIRA_FAKE_OUT/argv.part" "$TALMIRA_FAKE_OUT/argv"
)sh";

class LaunchInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(out());
        ::setenv("TALMIRA_FAKE_OUT", out().c_str(), 1);
        // The stand-in comes first, before the desktop's real one.
        ::setenv("PATH", (bin().string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        ::unsetenv("TALMIRA_FAKE_OUT");
    }

    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path out() const { return dir_.path() / "out"; }

    void put_fake(std::filesystem::perms mode) {
        test::write_file(bin() / "xdg-open", kFakeXdgOpen);
        std::filesystem::permissions(bin() / "xdg-open", mode);
    }

    test::TempDir dir_;
    std::optional<std::string> saved_path_;
};

TEST_F(LaunchInstaller, StartsXdgOpenWithThePathAsOneArgument) {
    put_fake(std::filesystem::perms::owner_all);
    for (const std::string path :
         {"/tmp/talmira-update-0f3a/talmira-update.deb",
          "/tmp/my dir/it's a \"new\" release.AppImage", "/tmp/$(touch gotcha); *.rpm"}) {
        SCOPED_TRACE(path);
        std::filesystem::remove(out() / "argv");
        const auto launched = launch_installer("xdg-open", "ignored here", {path});
        ASSERT_TRUE(launched) << launched.error();

        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out() / "argv"); }))
            << "the stand-in never ran";
        EXPECT_EQ(test::read_file(out() / "argv"), path + '\0');

        std::istringstream process(test::read_file(out() / "process"));
        pid_t pid = 0;
        pid_t session = 0;
        std::string input;
        process >> pid >> session >> input;
        ASSERT_GT(pid, 0);
        EXPECT_EQ(session, pid) << "it leads a session of its own";
        EXPECT_NE(session, ::getsid(0));
        EXPECT_EQ(input, "/dev/null");
        // A zombie still answers signal 0; a reaped process is gone.
        EXPECT_TRUE(eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
            << "it was not reaped";
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gotcha"));
    EXPECT_FALSE(std::filesystem::exists("gotcha")) << "no shell read the path";
}

TEST_F(LaunchInstaller, FailureToStartIsTheSystemsText) {
    const struct {
        const char* name;
        std::optional<std::filesystem::perms> fake;  // none: PATH holds no xdg-open at all
        int error;
    } cases[] = {
        {"missing", std::nullopt, ENOENT},
        {"not executable", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
         EACCES},
    };
    // Nothing but this folder is searched: a real xdg-open further on must not be found.
    ::setenv("PATH", bin().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin() / "xdg-open");
        if (c.fake) put_fake(*c.fake);
        const auto launched = launch_installer("xdg-open", "", {"/tmp/t/talmira-update.deb"});
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(),
                  "could not start xdg-open: " + std::system_category().message(c.error));
        EXPECT_EQ(launched.error().find('\n'), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(out() / "argv"));
}

}  // namespace
}  // namespace talmira::platform
