#include "core/fingerprint_store.h"

#include <gtest/gtest.h>

#include <deque>

#include "check_fixture.h"

namespace talmira {
namespace {

class FingerprintStoreTest : public ::testing::Test, public testing::CheckFixture {
  protected:
    CheckOutcome outcome(const std::string& started, const std::string& id = "b1") {
        CheckOutcome o;
        o.backup_id = id;
        o.started_at = started;
        o.finished_at = started + "f";
        o.message = "m";
        return o;
    }
    Backup backup(const std::string& id = "b1") {
        Backup b;
        b.id = id;
        return b;
    }
    std::expected<void, std::string> record(const std::string& started, FingerprintWrites w = {}) {
        auto g = db.lock().value();
        w.seen_at = started;
        return record_check(g, outcome(started), backup(), w);
    }
    std::string dump() {
        return scalar(
            "SELECT group_concat(rel_path || ':' || size || ':' || mtime || ':' || hash "
            "|| ':' || last_seen || ':' || ifnull(last_hashed, '-'), ' ') FROM (SELECT * "
            "FROM file_hashes ORDER BY backup_id, rel_path)");
    }
};

TEST_F(FingerprintStoreTest, AChecksWritesLandTogetherInTheirOrder) {
    add_backup(folder.string());
    add_backup(folder.string(), Schedule::daily, "other");
    ASSERT_TRUE(
        record("s1", {.saves = {{"a/b", 3, "m1", "h1"}, {"c", 5, "m", "h"}, {"x", 1, "m", "h"}}}));
    {
        auto g = db.lock().value();
        FingerprintWrites other{.seen_at = "s0", .saves = {{"a/b", 1, "m", "h"}}};
        ASSERT_TRUE(record_check(g, outcome("s0", "other"), backup("other"), other));
    }
    EXPECT_EQ(dump(), "a/b:3:m1:h1:s1:s1 c:5:m:h:s1:s1 x:1:m:h:s1:s1 a/b:1:m:h:s0:s0");

    // Saved rows are marked as read by this run, the others are left as they are; a rename
    // and a delete of absent keys change nothing.
    ASSERT_TRUE(record("s2", {.renames = {{"c", "c2"}, {"absent", "y"}},
                              .saves = {{"a/b", 4, "m2", "h2"}},
                              .deletes = {"x", "absent"}}));
    EXPECT_EQ(dump(), "a/b:4:m2:h2:s2:s2 c2:5:m:h:s1:s1 a/b:1:m:h:s0:s0");
    EXPECT_EQ(scalar("SELECT count(*) FROM checks WHERE backup_id = 'b1'"), "2");
    EXPECT_EQ(scalar("SELECT last_check_at || '|' || last_status FROM backups WHERE id = 'b1'"),
              "s2f|ok");

    auto rows = db.lock().value();
    auto loaded = load_fingerprints(rows, "b1").value();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded["a/b"].size, 4);
    EXPECT_EQ(loaded["a/b"].last_hashed, "s2");
}

TEST_F(FingerprintStoreTest, AFailureAnywhereKeepsNoneOfTheCheck) {
    add_backup(folder.string());
    ASSERT_TRUE(record("s1", {.saves = {{"keep", 1, "m", "h"}}}));
    const std::string rows_before = dump();
    const std::string backup_before = scalar("SELECT last_check_at || last_message FROM backups");
    struct Case {
        const char* what;
        std::string trigger;
        FingerprintWrites writes;
        std::string error;
    } cases[] = {
        {"a size beyond the signed range",
         "",
         {.saves = {{"fine", 1, "m", "h"}, {"huge", ~0ull, "m", "h"}}},
         "file size out of range"},
        {"the history row refused",
         "CREATE TRIGGER t BEFORE INSERT ON checks BEGIN SELECT RAISE(ABORT, 'full'); END",
         {.saves = {{"fine", 1, "m", "h"}}, .deletes = {"keep"}},
         "full"},
        {"the verdict refused",
         "CREATE TRIGGER t BEFORE UPDATE ON backups BEGIN SELECT RAISE(ABORT, 'no'); END",
         {.deletes = {"keep"}},
         "no"},
    };
    for (auto& c : cases) {
        if (!c.trigger.empty()) exec(c.trigger);
        auto r = record("s2", c.writes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(dump(), rows_before) << c.what;
        EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1") << c.what;
        EXPECT_EQ(scalar("SELECT last_check_at || last_message FROM backups"), backup_before)
            << c.what;
        if (!c.trigger.empty()) exec("DROP TRIGGER t");
    }
    EXPECT_TRUE(record("s3"));  // the connection is usable again: no transaction was left open
}

TEST_F(FingerprintStoreTest, ThousandsOfWritesInOneRecord) {
    add_backup(folder.string());
    std::deque<std::string> keys;
    FingerprintWrites w;
    for (int i = 0; i < 5000; ++i)
        w.saves.push_back({keys.emplace_back("f" + std::to_string(i)), 1, "m", "h"});
    ASSERT_TRUE(record("s1", w));
    EXPECT_EQ(rows(), 5000);
    FingerprintWrites gone;
    for (int i = 0; i < 2500; ++i) gone.deletes.push_back(keys[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(record("s2", gone));
    EXPECT_EQ(rows(), 2500);
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE last_seen = 's1'"), "2500");
}

}  // namespace
}  // namespace talmira
