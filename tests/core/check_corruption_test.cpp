// A file whose content changed behind its date stays reported, check after check, until it
// is dealt with: restored, rewritten, or accepted by the user.
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "core/commands.h"

namespace talmira {
namespace {

using testing::CheckFixture;

class CorruptionTest : public ::testing::Test, public CheckFixture {
  protected:
    std::int64_t t = now_instant().seconds - 3600;

    CorruptionTest() {
        add_backup(folder.string());
        // 300 files: a sample of 30 a check, so the corrupted files are not read again by
        // the rotation alone at the next checks.
        for (int i = 0; i < 300; ++i)
            write("f" + std::to_string(100 + i), "original " + std::to_string(i), t);
    }
    std::string stored_hash(const std::string& rel) {
        return scalar("SELECT hash FROM file_hashes WHERE rel_path = '" + rel + "'");
    }
};

TEST_F(CorruptionTest, ACorruptionStaysReportedUntilItIsDealtWith) {
    ASSERT_TRUE(check());  // every file taken in
    ASSERT_TRUE(check());  // f100..f129 read again: they go to the back of the line
    const std::string good = stored_hash("f300");
    write("f300", "ORIGINAL 200", t);  // same size, same date, other bytes
    write("f301", "ORIGINAL 201", t);
    // Checks until the rotation reaches them, then three more: each names them again.
    int reported = 0;
    for (int i = 0; i < 12 && reported < 4; ++i) {
        announcer.clear();
        ASSERT_TRUE(check());
        const CheckRun run = last_run();
        if (run.files_changed_unexpectedly == 0) {
            ASSERT_EQ(reported, 0) << "a reported corruption was forgotten at check " << i;
            EXPECT_EQ(run.status, CheckStatus::ok);
            continue;
        }
        ++reported;
        EXPECT_EQ(run.status, CheckStatus::error);
        EXPECT_EQ(run.files_changed_unexpectedly, 2);
        ASSERT_EQ(announcer.notifications.size(), 1u);
        EXPECT_EQ(announcer.notifications[0].second, changed_piece(2) + ": f300 и ещё 1");
        EXPECT_EQ(stored_hash("f300"), good);  // the good fingerprint is kept
    }
    ASSERT_EQ(reported, 4);

    // f300 restored from another copy (its original bytes, its date); f301 rewritten by a
    // program (a new date): neither is reported any more.
    write("f300", "original 200", t);
    write("f301", "rewritten", t + 60);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_EQ(stored_hash("f300"), good);
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE changed_hash IS NOT NULL"), "0");

    // Corrupted again and accepted by the user: the content found becomes the good one.
    write("f300", "ORIGINAL 200", t);
    for (int i = 0; i < 15 && last_run().files_changed_unexpectedly == 0; ++i) ASSERT_TRUE(check());
    ASSERT_EQ(last_run().files_changed_unexpectedly, 1);
    EXPECT_EQ(answer_of_accept(runner.run(RunKind::accept, "b1")).value(), Json(1));
    // Taken as good at once: the card says so before any check.
    EXPECT_EQ(last_run().message, "Изменения приняты: f300");
    EXPECT_EQ(last_run().status, CheckStatus::ok);
    EXPECT_EQ(scalar("SELECT last_status FROM backups WHERE id = 'b1'"), "ok");
    EXPECT_EQ(answer_of_accept(runner.run(RunKind::accept, "b1")).value(), Json(0));
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_NE(stored_hash("f300"), good);
    // Accepted is accepted: the next checks, which read it first no more, stay quiet.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(check());
        EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    }
}

}  // namespace
}  // namespace talmira
