// The user stops a check (Ctrl-C, a service manager's SIGTERM, a console's control event):
// the program exits with 130 and the check records nothing, whether it was reading or still
// waiting for another program's check of the backup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace talmira::testing {
namespace {

struct StopCase {
    std::string label = {};
    StopRequest how = StopRequest::interrupt;
};

// Its label, in the names ctest gives the cases.
inline void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.label;
}

class CliStop : public CliTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CliStop, StoppedWhileReadingRecordsNothing) {
    if (auto why = stop_cannot_be_sent()) GTEST_SKIP() << *why;
    const auto folder = tmp.path() / "Архив"_p;
    write_files(folder, 3);
    const auto id = add(folder, "Архив");
    ASSERT_EQ(cli({"check", id}).code, 0);
    const auto checks_before = history(id);
    const auto backups_before = json({"list"});
    // New files are read whole by the next check: gigabytes of them, which it never finishes.
    write_sparse_files(folder, 4, std::uintmax_t{8} << 30);

    Launch how;
#if !defined(_WIN32)
    how.stderr_terminal = true;
#endif
    CliProcess check(with_db({"check", id}), how);
    ASSERT_TRUE(check.started()) << check.start_error();
#if defined(_WIN32)
    ASSERT_TRUE(wait_until_locked(lock_file(id), check)) << check.err();
#else
    ASSERT_TRUE(check.wait_for_err("читаю")) << check.err();
#endif
    if (auto why = ask_to_stop(check, GetParam().how)) GTEST_SKIP() << *why;
    const auto end = check.finish();
    EXPECT_EQ(end.code, 130) << end.err;
    EXPECT_EQ(end.out, "");
    EXPECT_NE(end.err.find("talmira-cli: остановлено"), std::string::npos) << end.err;
    EXPECT_EQ(history(id), checks_before);
    EXPECT_EQ(json({"list"}), backups_before);
}

TEST_P(CliStop, StoppedWhileWaitingRecordsNothing) {
    if (auto why = stop_cannot_be_sent()) GTEST_SKIP() << *why;
    const auto folder = tmp.path() / "Архив"_p;
    write_files(folder, 3);
    const auto id = add(folder, "Архив");
    HeldLock app(lock_file(id));
    ASSERT_TRUE(app.held());

    CliProcess check(with_db({"check", id}));
    ASSERT_TRUE(check.started()) << check.start_error();
    ASSERT_TRUE(check.wait_for_err("жду", std::chrono::minutes(1)))
        << "no line about the wait on standard error while the program waits";
    if (auto why = ask_to_stop(check, GetParam().how)) GTEST_SKIP() << *why;
    const auto end = check.finish();
    EXPECT_EQ(end.code, 130) << end.err;
    EXPECT_EQ(end.out, "");
    EXPECT_NE(end.err.find("talmira-cli: остановлено"), std::string::npos) << end.err;
    EXPECT_EQ(history(id), Json::array());
}

std::vector<StopCase> stop_cases() {
#if defined(_WIN32)
    return {{"console_break", StopRequest::interrupt}};
#else
    return {{"sigint", StopRequest::interrupt}, {"sigterm", StopRequest::terminate}};
#endif
}

INSTANTIATE_TEST_SUITE_P(Requests, CliStop, ::testing::ValuesIn(stop_cases()),
                         [](const ::testing::TestParamInfo<StopCase>& c) { return c.param.label; });

}  // namespace
}  // namespace talmira::testing
