#include "core/fingerprint_store.h"

#include <gtest/gtest.h>

#include "check_fixture.h"

namespace talmira {
namespace {

class FingerprintStoreTest : public ::testing::Test, public testing::CheckFixture {};

TEST_F(FingerprintStoreTest, SaveInsertsOrReplacesAllValuesAndLoadReadsThemBack) {
    add_backup(folder.string());
    add_backup(folder.string(), Schedule::daily, "other");
    auto g = db.lock().value();
    ASSERT_TRUE(save_fingerprint(g, "b1", {"a/b", 3, "m1", "h1", "s1"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"a/b", 4, "m2", "h2", "s2"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"c", 5, "m", "h", "s2"}));
    ASSERT_TRUE(save_fingerprint(g, "other", {"a/b", 1, "m", "h", "s"}));
    auto rows = load_fingerprints(g, "b1").value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["a/b"].size, 4);
    EXPECT_EQ(rows["a/b"].mtime, "m2");
    EXPECT_EQ(rows["a/b"].hash, "h2");
    EXPECT_EQ(rows["a/b"].last_hashed, "s2");  // a saved row was hashed just now

    auto too_big = save_fingerprint(g, "b1", {"huge", ~0ull, "m", "h", "s"});
    EXPECT_FALSE(too_big);
    EXPECT_FALSE(load_fingerprints(g, "b1").value().contains("huge"));
}

TEST_F(FingerprintStoreTest, TouchRenameAndDeleteKeepWhatTheyDoNotName) {
    add_backup(folder.string());
    {
        auto g = db.lock().value();
        ASSERT_TRUE(save_fingerprint(g, "b1", {"x", 1, "m", "h", "s1"}));
        EXPECT_TRUE(touch_fingerprint(g, "s9", "b1", "absent"));
        EXPECT_TRUE(delete_fingerprint(g, "b1", "absent"));
        EXPECT_TRUE(rename_fingerprint(g, "b1", "absent", "y"));
        ASSERT_TRUE(touch_fingerprint(g, "s2", "b1", "x"));
    }
    // A touch says the file was found, not that it was read.
    EXPECT_EQ(scalar("SELECT last_seen || '|' || last_hashed FROM file_hashes"), "s2|s1");
    {
        auto g = db.lock().value();
        ASSERT_TRUE(rename_fingerprint(g, "b1", "x", "x2"));
        EXPECT_EQ(load_fingerprints(g, "b1").value().count("x2"), 1u);
        ASSERT_TRUE(delete_fingerprint(g, "b1", "x2"));
        EXPECT_TRUE(load_fingerprints(g, "b1").value().empty());
    }
}

TEST_F(FingerprintStoreTest, RecordCheckWritesHistoryAndVerdict) {
    add_backup(folder.string());
    {
        auto g = db.lock().value();
        CheckOutcome o{"b1", "s", "f", CheckStatus::warning, kEmptyFolderMessage.data(), 0, 0, 0, 0,
                       std::nullopt, std::nullopt};
        Backup b;
        b.id = "b1";
        ASSERT_TRUE(record_check(g, o, b));
    }
    EXPECT_EQ(scalar("SELECT status || '|' || files_scanned || '|' || (newest_file_at IS NULL) FROM checks"),
              "warning|0|1");
    EXPECT_EQ(scalar("SELECT last_check_at || '|' || last_status FROM backups"), "f|warning");
}

}  // namespace
}  // namespace talmira
