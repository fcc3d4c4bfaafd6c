#include "core/fingerprint_store.h"

#include <gtest/gtest.h>

#include "check_fixture.h"

namespace talmira {
namespace {

class FingerprintStoreTest : public ::testing::Test, public testing::CheckFixture {};

TEST_F(FingerprintStoreTest, SaveInsertsOrReplacesAllValues) {
    add_backup(folder.string());
    auto g = db.lock().value();
    ASSERT_TRUE(save_fingerprint(g, "b1", {"a/b", 3, "m1", "h1", "s1"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"a/b", 4, "m2", "h2", "s2"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"c", 5, "m", "h", "s2"}));
    auto row = find_fingerprint(g, "b1", "a/b");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->size, 4);
    EXPECT_EQ((*row)->mtime, "m2");
    EXPECT_EQ((*row)->hash, "h2");
    EXPECT_FALSE(find_fingerprint(g, "b1", "A/B").value());  // letter case matters
    EXPECT_FALSE(find_fingerprint(g, "other", "a/b").value());
    auto unseen = list_unseen(g, "b1", "s2");
    ASSERT_TRUE(unseen);
    EXPECT_TRUE(unseen->empty());

    auto too_big = save_fingerprint(g, "b1", {"huge", ~0ull, "m", "h", "s"});
    EXPECT_FALSE(too_big);
    EXPECT_FALSE(find_fingerprint(g, "b1", "huge").value());
}

TEST_F(FingerprintStoreTest, TouchAndDeleteOfAbsentKeysSucceedAndChangeNothing) {
    add_backup(folder.string());
    auto g = db.lock().value();
    ASSERT_TRUE(save_fingerprint(g, "b1", {"x", 1, "m", "h", "s1"}));
    EXPECT_TRUE(touch_fingerprint(g, "s9", "b1", "absent"));
    EXPECT_TRUE(delete_fingerprint(g, "b1", "absent"));
    EXPECT_EQ(list_unseen(g, "b1", "s1").value().size(), 0u);
    ASSERT_TRUE(touch_fingerprint(g, "s2", "b1", "x"));
    EXPECT_EQ(list_unseen(g, "b1", "s1").value(), std::vector<std::string>{"x"});
    ASSERT_TRUE(delete_fingerprint(g, "b1", "x"));
    EXPECT_FALSE(find_fingerprint(g, "b1", "x").value());
}

TEST_F(FingerprintStoreTest, LeastRecentComesFirstAndLimitZeroGivesNothing) {
    add_backup(folder.string());
    auto g = db.lock().value();
    ASSERT_TRUE(save_fingerprint(g, "b1", {"new", 1, "m", "h", "2024-02-01T00:00:00+00:00"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"old", 1, "m", "h", "2024-01-01T00:00:00+00:00"}));
    ASSERT_TRUE(save_fingerprint(g, "b1", {"mid", 1, "m", "h", "2024-01-15T00:00:00.5+00:00"}));
    EXPECT_EQ(list_least_recent(g, "b1", 2).value(), (std::vector<std::string>{"old", "mid"}));
    EXPECT_TRUE(list_least_recent(g, "b1", 0).value().empty());
}

TEST_F(FingerprintStoreTest, RecordCheckWritesHistoryAndVerdict) {
    add_backup(folder.string());
    {
        auto g = db.lock().value();
        CheckOutcome o{"b1", "s", "f", CheckStatus::warning, kEmptyFolderMessage.data(), 0, 0, 0, 0, std::nullopt};
        Backup b;
        b.id = "b1";
        record_check(g, o, b);
    }
    EXPECT_EQ(scalar("SELECT status || '|' || files_scanned || '|' || (newest_file_at IS NULL) FROM checks"),
              "warning|0|1");
    EXPECT_EQ(scalar("SELECT last_check_at || '|' || last_status FROM backups"), "f|warning");
}

}  // namespace
}  // namespace talmira
