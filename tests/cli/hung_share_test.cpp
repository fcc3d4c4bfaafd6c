// A backup on a share whose server hangs (the test's FUSE file system, see hung_share.h): the
// user's stop (Ctrl-C, SIGTERM) is answered while the kernel still holds the program's read,
// and the program exits with its code, recording nothing. Needs /dev/fuse and the right to
// mount (root, as in CI); skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "../support/hung_share.h"
#include "cli_fixture.h"

namespace talmira::testing {
namespace {

class CliHungShare : public CliTest, public ::testing::WithParamInterface<StopRequest> {};

TEST_P(CliHungShare, AStopIsAnsweredWhileTheShareHoldsARead) {
    const auto served = tmp.path() / "server";
    write_files(served, 20);
    HungShare share(TALMIRA_HANG_FS, served, tmp.path() / "share", tmp.path());
    if (share.skip_reason()) GTEST_SKIP() << *share.skip_reason();
    const auto id = add(tmp.path() / "share", "Сетевой диск");
    ASSERT_EQ(cli({"check", id}).code, 0);
    const auto checks_before = history(id);

    share.hang();
    CliProcess check(with_db({"check", "--all"}));
    ASSERT_TRUE(check.started()) << check.start_error();
    ASSERT_TRUE(share.holds_a_call());
    ASSERT_TRUE(check.request_stop(GetParam()));
    // A program that does not end while the call is held fails here, instead of hanging the
    // test with it.
    const bool ended = check.wait_for_end(std::chrono::seconds(30));
    if (!ended) share.answer_again();
    const auto end = check.finish();
    ASSERT_TRUE(ended) << "the program ended only once the share answered: " << end.err;
    EXPECT_TRUE(share.hanging());  // the server never answered the held call
    EXPECT_EQ(end.code, 130) << end.err;
    EXPECT_NE(end.err.find("talmira-cli: остановлено"), std::string::npos) << end.err;
    EXPECT_EQ(history(id), checks_before);
}

INSTANTIATE_TEST_SUITE_P(Requests, CliHungShare,
                         ::testing::Values(StopRequest::interrupt, StopRequest::terminate),
                         [](const ::testing::TestParamInfo<StopRequest>& c) {
                             return c.param == StopRequest::interrupt ? "sigint" : "sigterm";
                         });

}  // namespace
}  // namespace talmira::testing
