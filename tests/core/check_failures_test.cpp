// What a check does when it cannot read a file or cannot use its database: an unreadable
// file is not a vanished one, and a database failure is neither a finding nor "ok".
#include <gtest/gtest.h>

#include "check_fixture.h"
#include "child_process.h"
#include "core/commands.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

class CheckFailureTest : public ::testing::Test, public CheckFixture {
  protected:
    // Twenty files checked once, then ten of them deleted: a check that works reports
    // "пропало 10 из 20".
    void twenty_files_then_ten_deleted() {
        add_backup(folder.string());
        for (int i = 0; i < 20; ++i) write("f" + std::to_string(i), "c" + std::to_string(i));
        ASSERT_TRUE(check());
        for (int i = 0; i < 10; ++i) fs::remove(folder / ("f" + std::to_string(i)));
        announcer = {};
    }

    // The run failed for the database's sake: it says so, counts nothing and warns of
    // nothing, and the fingerprints are as they were.
    // A failed run: recorded as a failure (the card says why, no notification), or, when
    // not even that could be written, told to the page and the user directly.
    void expect_failed_run(const std::expected<CheckEnd, Failure>& result,
                           const std::string& engine_message, bool recorded = true) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().reason, Reason::store_failed);
        EXPECT_EQ(result.error().message, std::string(kStoreFailedMessage) + engine_message);
        EXPECT_EQ(announcer.notifications.size(), recorded ? 0u : 1u);
        ASSERT_EQ(announcer.events.size(), 1u);
        EXPECT_EQ(announcer.events[0].first, recorded ? "backup-checked" : "check-failed");
        EXPECT_EQ(rows(), 20);
    }
};

#if !defined(_WIN32)  // permission bits and a non-root user: POSIX only
TEST_F(CheckFailureTest, UnreadableFilesAndFoldersAreKeptNotMissing) {
    add_backup(folder.string());
    for (int i = 0; i < 4; ++i) write("f" + std::to_string(i), "c" + std::to_string(i));
    write("locked/a", "a");
    write("locked/b", "b");
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 6);
    const std::string hash_before = scalar("SELECT hash FROM file_hashes WHERE rel_path = 'f2'");

    for (const auto& p : {tmp.path(), folder, database_file.parent_path()})
        fs::permissions(p, fs::perms::all);
    for (const auto& e : fs::directory_iterator(database_file.parent_path()))
        fs::permissions(e.path(), fs::perms::all);
    fs::permissions(folder / "f2", fs::perms::none);           // locked by the backup program
    fs::permissions(folder / "locked", fs::perms::owner_all);  // a folder we may not list

    // Two checks as a user without the rights; all six files are in each sample.
    const std::string out = testing::in_child_process([&] {
        if (!testing::drop_root()) return std::string("cannot drop root");
        auto conn = open_database_file(database_file);
        if (!conn) return conn.error();
        Db other(std::move(*conn));
        testing::RecordingAnnouncer quiet;
        CheckEnv child_env{other, quiet, database_file};
        CheckRunner child_runner{child_env};
        for (int i = 0; i < 2; ++i)
            if (auto r = child_runner.run(RunKind::check, "b1"); !r) return r.error().message;
        return std::to_string(quiet.notifications.size());
    });
    // A file read before and refused now is worth a look, at each check; a folder that
    // cannot be listed only names its files as unread.
    ASSERT_EQ(out, "2");
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::warning);
    EXPECT_EQ(run.message, refused_piece(1));
    EXPECT_EQ(run.files_scanned, 4);
    EXPECT_EQ(run.files_missing, 0);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(scalar("SELECT hash FROM file_hashes WHERE rel_path = 'f2'"), hash_before);
    // Named as unread: the locked file and what was recorded in the locked folder.
    EXPECT_EQ(run.files_unreadable, 3);
    EXPECT_EQ(dump_compact(get_check_files(db, run.id).value()["files"][2]["paths"]),
              R"(["f2","locked/a","locked/b"])");

    // Readable again, and still the same file: nothing to report.
    fs::permissions(folder / "f2", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(folder / "locked", fs::perms::all);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::ok);
    EXPECT_EQ(last_run().files_scanned, 6);
}
#endif

TEST_F(CheckFailureTest, WritesThatFailEndTheRunWithoutFindingsOrDeletions) {
    twenty_files_then_ten_deleted();
    exec(
        "CREATE TRIGGER no_updates BEFORE UPDATE ON file_hashes BEGIN "
        "SELECT RAISE(ABORT, 'disk I/O error'); END");
    expect_failed_run(check(), "disk I/O error");
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error);
    EXPECT_EQ(run.message, std::string(kStoreFailedMessage) + "disk I/O error");
    EXPECT_EQ(run.files_missing, 0);
    EXPECT_EQ(run.files_changed_unexpectedly, 0);
    EXPECT_EQ(scalar("SELECT last_status || '|' || last_message FROM backups"),
              "error|" + run.message);

    // Once the database works again, the vanished files are reported as they should be.
    exec("DROP TRIGGER no_updates");
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().message, "пропало 10 из 20 ранее отслеженных файлов (50%)");
}

TEST_F(CheckFailureTest, AStoreThatCannotBeReadIsAFailedCheckNotAnOkOne) {
    twenty_files_then_ten_deleted();
    // Every read of the fingerprints fails, as with a damaged index.
    exec("ALTER TABLE file_hashes RENAME TO file_hashes_away");
    const auto r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string(kStoreFailedMessage) + "no such table: file_hashes");
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error);
    EXPECT_EQ(run.files_scanned, 10);
    EXPECT_EQ(run.files_sampled + run.files_missing + run.files_changed_unexpectedly, 0);
    EXPECT_TRUE(announcer.notifications.empty());
    exec("ALTER TABLE file_hashes_away RENAME TO file_hashes");
    EXPECT_EQ(rows(), 20);
}

// The check's writes and its record are one transaction: when the record is refused, the
// fingerprints stay as they were, so a corruption this check found is found again.
TEST_F(CheckFailureTest, ARecordThatCannotBeWrittenKeepsNothingOfTheCheck) {
    add_backup(folder.string());
    const std::int64_t t = now_instant().seconds - 3600;
    for (int i = 0; i < 10; ++i) write("f" + std::to_string(i), "c" + std::to_string(i), t);
    ASSERT_TRUE(check());
    write("f3", "bit rot", t);
    const auto dump = [&] {
        return scalar(
                   "SELECT group_concat(rel_path || hash || last_seen || last_hashed) FROM "
                   "file_hashes") +
               "|" + scalar("SELECT last_check_at || last_message FROM backups");
    };
    const std::string before = dump();
    exec(
        "CREATE TRIGGER no_history BEFORE INSERT ON checks BEGIN "
        "SELECT RAISE(ABORT, 'database or disk is full'); END");
    const std::string message = std::string(kStoreFailedMessage) + "database or disk is full";
    const std::pair<std::string, std::string> failed_event{
        "check-failed", R"({"backupId":"b1","message":")" + message + R"("})"};
    const std::pair<std::string, std::string> told{unrecorded_title("Фото"), message};
    announcer.clear();
    auto r = answer_of_run(runner.run(RunKind::check, "b1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(dump(), before);
    // Nothing could be written, not even the failure: the page and the user hear it anyway,
    // the user once per cause however often the scheduler tries again.
    EXPECT_EQ(announcer.events, (std::vector{failed_event}));
    EXPECT_EQ(announcer.notifications, (std::vector{told}));
    announcer.clear();
    ASSERT_FALSE(check());
    EXPECT_EQ(announcer.events, (std::vector{failed_event}));
    EXPECT_TRUE(announcer.notifications.empty());

    exec("DROP TRIGGER no_history");
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_changed_unexpectedly, 1);
    // Recorded again: a later failure of the same kind is news again.
    exec(
        "CREATE TRIGGER no_history BEFORE INSERT ON checks BEGIN "
        "SELECT RAISE(ABORT, 'database or disk is full'); END");
    announcer.clear();
    ASSERT_FALSE(check());
    EXPECT_EQ(announcer.notifications, (std::vector{told}));
}

TEST_F(CheckFailureTest, ADatabaseHeldByAnotherProcessIsNotMissingFiles) {
    twenty_files_then_ten_deleted();
    std::expected<CheckEnd, Failure> r;
    {
        const testing::WriteLockHolder other(database_file);
        ASSERT_TRUE(other.holding());
        r = check();
    }
    expect_failed_run(r, "database is locked", false);
    EXPECT_EQ(scalar("SELECT last_status FROM backups"), "ok");  // nothing could be written
}

}  // namespace
}  // namespace talmira
