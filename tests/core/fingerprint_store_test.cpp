/*
 * Checks how the fingerprints of one check run are written to the database and read back. Writes
 * go through record_check, which stores file rows, a history row and the backup's verdict as one
 * unit; rows with odd texts are inserted by plain SQL instead. Results are read either as one line
 * of text built by SQL or through load_fingerprints, whose rows can also come without contents and
 * get them later from load_contents. The database tests add their backup first and pass a held
 * database guard to the store's functions; one test exercises the in-memory index alone.
 */
#include "core/fingerprint_store.h"

#include <gtest/gtest.h>

#include <deque>

#include "check_fixture.h"

namespace talmira {
namespace {

// A fingerprint as hashing writes it, one per number.
std::string to_hex_digest(int n) {
    // Pads the decimal number on the left with 'a' to 64 characters, so 12 becomes 62 letters and
    // then "12". Decimal digits and a lowercase 'a' are both valid hex, and no decimal number
    // contains an 'a', so different non-negative numbers give different digests.
    const std::string digits = std::to_string(n);
    return std::string(64 - digits.size(), 'a') + digits;
}

class FingerprintStoreTest : public ::testing::Test, public testing::CheckFixture {
  protected:
    // The finish time is the start text plus "f", so a run started at "s2" ends at "s2f". That
    // lets a test tell which of the two times reached a column.
    CheckOutcome outcome(const std::string& started, const std::string& id = "b1") {
        CheckOutcome o;
        o.run.backup_id = id;
        o.run.started_at = started;
        o.run.finished_at = started + "f";
        o.run.message = "m";
        return o;
    }
    Backup backup(const std::string& id = "b1") {
        Backup b;
        b.id = id;
        return b;
    }
    // Writes for backup b1 only. The writes are taken by value because seen_at is overwritten with
    // the run's start; a seen_at set by the caller has no effect. The guard lasts until the
    // return, so a caller must not already hold one.
    std::expected<std::int64_t, std::string> record(const std::string& started,
                                                    FingerprintWrites w = {}) {
        auto g = db.lock().value();
        w.seen_at = started;
        return record_check(g, outcome(started), backup(), w);
    }
    // Lists the rows of every backup, b1 before other. A NULL last_hashed is shown as '-', since
    // joining NULL with || would make the whole row's text NULL and group_concat would silently
    // leave that row out.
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
        // Calls record_check directly because record() is tied to b1. The braces let go of the
        // guard before record() locks the database again below.
        auto g = db.lock().value();
        FingerprintWrites other{.seen_at = "s0", .saves = {{"a/b", 1, "m", "h"}}};
        ASSERT_TRUE(record_check(g, outcome("s0", "other"), backup("other"), other));
    }
    // The path a/b appears twice with different sizes: rows belong to a backup and a path
    // together, so the later write for the other backup did not replace b1's row.
    EXPECT_EQ(dump(), "a/b:3:m1:h1:s1:s1 c:5:m:h:s1:s1 x:1:m:h:s1:s1 a/b:1:m:h:s0:s0");

    // Saved rows are marked as read by this run, the others are left as they are; a rename
    // and a delete of absent keys change nothing.
    ASSERT_TRUE(record("s2", {.renames = {{"c", "c2"}, {"absent", "y"}},
                              .saves = {{"a/b", 4, "m2", "h2"}},
                              .deletes = {"x", "absent"}}));
    // c2 still carries s1 in both marks: a rename moves the row with its size, date and hash, and
    // does not count as reading the file. The other backup's a/b is untouched by b1's second run.
    EXPECT_EQ(dump(), "a/b:4:m2:h2:s2:s2 c2:5:m:h:s1:s1 a/b:1:m:h:s0:s0");
    EXPECT_EQ(scalar("SELECT count(*) FROM checks WHERE backup_id = 'b1'"), "2");
    // "s2f" shows that the backup keeps the finish time of its latest run, not the start.
    EXPECT_EQ(scalar("SELECT last_check_at || '|' || last_status FROM backups WHERE id = 'b1'"),
              "s2f|ok");

    auto rows = db.lock().value();
    auto loaded = load_fingerprints(rows, "b1").value();
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_NE(loaded.find("a/b"), nullptr);
    EXPECT_EQ(loaded.find("a/b")->size, 4);
    EXPECT_EQ(loaded.find("c2")->size, 5);
    EXPECT_EQ(loaded.find("c"), nullptr);
}

// Rows are held as values, not texts: a text exactly as this code writes it becomes the
// same value; any other text must match nothing (a date that is "the same" only by parsing,
// or a fingerprint in capitals, was never equal as text either).
TEST_F(FingerprintStoreTest, StoredTextsBecomeValuesAndOtherTextsMatchNothing) {
    add_backup(folder.string());
    const std::string good(64, 'a');
    const std::string t = "2024-01-02T03:04:05.500+00:00";
    // The three flags say whether mtime, hash and last_hashed come back with a value. The rule for
    // last_hashed is looser than for mtime: a date ending in Z is dropped as the mtime of "zulu"
    // but accepted as the last_hashed of "no hash".
    struct Case {
        const char* key;
        std::string mtime, hash;
        const char* last_hashed;  // SQL literal
        bool mtime_kept, hash_kept, read;
    } cases[] = {
        {"exact", t, good, "'2024-06-01T00:00:00+00:00'", true, true, true},
        {"whole seconds", "2024-01-02T03:04:05+00:00", good, "NULL", true, true, false},
        {"nanoseconds", "2024-01-02T03:04:05.000000001+00:00", good, "NULL", true, true, false},
        {"zulu", "2024-01-02T03:04:05.500Z", good, "NULL", false, true, false},
        {"long fraction", "2024-01-02T03:04:05.500000+00:00", good, "NULL", false, true, false},
        {"other offset", "2024-01-02T05:04:05.500+02:00", good, "NULL", false, true, false},
        {"leap second", "2016-12-31T23:59:60+00:00", good, "NULL", false, true, false},
        {"no time", "m", good, "'not a time'", false, true, false},
        {"capital hash", t, std::string(64, 'A'), "NULL", true, false, false},
        {"short hash", t, std::string(62, 'a'), "NULL", true, false, false},
        {"no hash", t, "h", "'2024-06-01T00:00:00Z'", true, false, true},
    };
    // last_hashed is joined in without quotes, so each case brings its own quotes or a bare NULL.
    for (const auto& c : cases)
        exec(
            "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen, "
            "last_hashed) VALUES ('b1', '" +
            std::string(c.key) + "', 1, '" + c.mtime + "', '" + c.hash + "', 's', " +
            c.last_hashed + ")");
    exec("UPDATE file_hashes SET vanished_at = 'v', changed_hash = 'c' WHERE rel_path = 'exact'");

    auto g = db.lock().value();
    const auto loaded = load_fingerprints(g, "b1").value();
    // A text that cannot be used empties its own field but does not drop the row; every case must
    // still load.
    ASSERT_EQ(loaded.size(), std::size(cases));
    for (const auto& c : cases) {
        const StoredFingerprint* row = loaded.find(c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(row->key, c.key);
        EXPECT_EQ(row->mtime.has_value(), c.mtime_kept) << c.key;
        if (row->mtime) {
            // Formatting must give back the stored text to the character: three fraction digits
            // for .500, nine for .000000001, none for whole seconds.
            EXPECT_EQ(format_rfc3339(*row->mtime), c.mtime) << c.key;
        }
        EXPECT_EQ(row->hash().has_value(), c.hash_kept) << c.key;
        if (row->hash()) {
            EXPECT_EQ(to_hex(*row->hash()), c.hash) << c.key;
        }
        EXPECT_EQ(row->last_hashed.has_value(), c.read) << c.key;
        EXPECT_EQ(row->vanished_at().has_value(), std::string(c.key) == "exact") << c.key;
    }
    EXPECT_EQ(loaded.find("exact")->vanished_at(), "v");
    EXPECT_EQ(loaded.find("exact")->changed_hash(), "c");

    // Only the exact text is unchanged content behind an unchanged date.
    const Instant same = parse_rfc3339(t).value();
    const Digest other = digest_from_hex(std::string(64, 'b')).value();
    // The four calls cover a matching date with another hash, a matching date with the same hash,
    // a date that was dropped on loading, and a hash that was dropped. "zulu" names the same
    // moment as t, yet with no stored date it cannot count as unchanged. A row with no usable hash
    // differs from any digest, so "no hash" is reported.
    EXPECT_TRUE(is_unexpected_change(*loaded.find("exact"), same, other));
    EXPECT_FALSE(is_unexpected_change(*loaded.find("exact"), same, *loaded.find("exact")->hash()));
    EXPECT_FALSE(is_unexpected_change(*loaded.find("zulu"), same, other));
    EXPECT_TRUE(is_unexpected_change(*loaded.find("no hash"), same, other));
}

// Rows loaded without their contents get them for the keys asked, by key for a few and in one
// pass for many: the same as a load with contents, and nothing for the rows not asked about.
TEST_F(FingerprintStoreTest, ContentsLoadedLaterAreThoseOfALoadWithThem) {
    add_backup(folder.string());
    add_backup(folder.string(), Schedule::daily, "other");
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        // Every seventh fingerprint is no fingerprint hashing writes; every fifth row has no
        // kind (read before kinds were kept).
        const std::string hash = i % 7 == 0 ? "not hex" : to_hex_digest(i);
        exec(
            "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen, "
            "content_kind) VALUES ('b1', 'd" +
            std::to_string(i % 9) + "/f" + n + "', " + n + ", 'm', '" + hash + "', 's', " +
            (i % 5 == 0 ? std::string("NULL") : std::to_string(i % 4)) + ")");
    }
    // Shares the path d0/f0 with b1, whose own row there holds "not hex". If contents leaked
    // between backups, that row would suddenly have a valid hash.
    exec(
        "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen) VALUES "
        "('other', 'd0/f0', 1, 'm', '" +
        to_hex_digest(999) + "', 's')");
    auto g = db.lock().value();
    const auto full = load_fingerprints(g, "b1").value();
    for (const std::size_t asked : {std::size_t{3}, std::size_t{200}}) {
        SCOPED_TRACE(asked);
        auto rows = load_fingerprints(g, "b1", false).value();
        ASSERT_EQ(rows.size(), full.size());
        std::vector<std::string_view> keys;
        // Steps through positions 0, 1, 3, 4, 6 and so on, leaving out every third row, so asked
        // and unasked rows are mixed. With 200 keys the last position is 199 * 3 / 2 = 298, still
        // inside the 300 rows.
        for (std::size_t i = 0; i < asked; ++i) keys.push_back((rows.begin() + i * 3 / 2)->key);
        keys.push_back("d0/absent");
        ASSERT_TRUE(load_contents(g, "b1", rows, keys));
        std::size_t with_content = 0;
        for (const StoredFingerprint& row : rows) {
            const StoredFingerprint& loaded = *full.find(row.key);
            // A null content means not loaded, which differs from loaded with an unusable hash: an
            // asked row holding "not hex" has content but an empty hash(), and is counted below.
            if (!row.content) {
                EXPECT_FALSE(row.hash()) << row.key;
                continue;
            }
            ++with_content;
            EXPECT_EQ(row.hash(), loaded.hash()) << row.key;
            EXPECT_EQ(row.facts(), loaded.facts()) << row.key;
        }
        // Equality catches both a missed key and an extra row filled in; the absent key adds
        // nothing to the count.
        EXPECT_EQ(with_content, asked);
    }
}

// The index finds every key among many, also after keys were replaced.
TEST(Fingerprints, FindsEachOfManyKeys) {
    Fingerprints rows;
    for (int i = 0; i < 5000; ++i)
        rows.add("d" + std::to_string(i % 70) + "/f" + std::to_string(i), {.size = i});
    // Replaces the first row, added as i = 0, so the size stays 5000 and the loop below starts at
    // 1.
    rows.add("d0/f0", {.size = -1});
    ASSERT_EQ(rows.size(), 5000u);
    for (int i = 1; i < 5000; ++i) {
        const auto* row = rows.find("d" + std::to_string(i % 70) + "/f" + std::to_string(i));
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->size, i);
        // Positions follow the order of first insertion. Had the replaced row been removed and
        // appended again, every later row would have moved down by one.
        EXPECT_EQ(rows.position(*row), static_cast<std::size_t>(i));
    }
    EXPECT_EQ(rows.find("d0/f0")->size, -1);
    EXPECT_EQ(rows.find("d0/f5000"), nullptr);
    EXPECT_EQ(rows.find(""), nullptr);
}

TEST_F(FingerprintStoreTest, AFailureAnywhereKeepsNoneOfTheCheck) {
    add_backup(folder.string());
    ASSERT_TRUE(record("s1", {.saves = {{"keep", 1, "m", "h"}}}));
    const std::string rows_before = dump();
    const std::string backup_before = scalar("SELECT last_check_at || last_message FROM backups");
    // Each case fails at a later stage: a file row, the history row, the backup's verdict. ~0ull
    // is 2^64 - 1, above the signed 64-bit maximum, and comes after a valid row that must vanish
    // too. RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so
    // the earlier writes go away only if record_check rolls back.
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
        // The triggers share the name t, and one left behind would make the next case fail for the
        // wrong reason.
        if (!c.trigger.empty()) exec("DROP TRIGGER t");
    }
    EXPECT_TRUE(record("s3"));  // the connection is usable again: no transaction was left open
}

TEST_F(FingerprintStoreTest, ThousandsOfWritesInOneRecord) {
    add_backup(folder.string());
    // Adding at the end of a deque leaves the strings already in it where they are, so views of
    // them stay valid while the list of saves grows. The keys are used again for the deletes.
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
    // The 2500 remaining rows still say s1: a run that only deletes does not mark the other rows
    // as seen.
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE last_seen = 's1'"), "2500");
}

}  // namespace
}  // namespace talmira
