// A backup folder that goes away during a check, or a disk that is not plugged in, says
// so: it never reads as files that vanished (or as a healthy backup), and it costs none of
// the fingerprints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/fingerprint_store.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

class FolderGoneTest : public ::testing::Test, public CheckFixture {
  protected:
    void fill(int files) {
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < files; ++i)
            write("d" + std::to_string(i % 7) + "/f" + std::to_string(1000 + i) + ".bin",
                  "content of " + std::to_string(i), t);
    }
    std::string fingerprints() {
        return scalar(
            "SELECT group_concat(rel_path || '=' || hash || ':' || ifnull(vanished_at, '-'), ',') "
            "FROM (SELECT * FROM file_hashes ORDER BY rel_path)");
    }
    std::int64_t tracked() {
        return std::stoll(scalar("SELECT count(*) FROM file_hashes WHERE vanished_at IS NULL"));
    }
};

// The root renamed at each moment of a check: the walk, the comparison, the reading, and
// just before the record. Each time the check ends as a folder that went away, counts
// nothing and changes no fingerprint; with the folder back, the next check is as before.
TEST_F(FolderGoneTest, ARootRenamedDuringACheckIsTheFolderGoneNotItsFiles) {
    env.progress_interval = std::chrono::milliseconds(0);
    add_backup(folder.string());
    fill(3000);
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 3000);
    const std::string before = fingerprints();
    const fs::path aside = tmp / "moved-away";

    int reads = 0;
    const ContentReader real = env.read_content;
    std::vector<std::pair<std::string, std::function<bool(const Json&)>>> moments = {
        {"while comparing", [](const Json& p) { return p["phase"] == "comparing"; }},
        {"before recording",
         [](const Json& p) {
             return p["phase"] == "hashing" && p["filesDone"] == p["filesPlanned"];
         }},
        {"while reading (reader)", nullptr},
    };
#ifndef _WIN32
    // Windows does not rename a folder that is being listed.
    moments.emplace_back("while walking", [](const Json& p) {
        return p["phase"] == "walking" && p["filesDone"] == 1000;
    });
#endif
    for (const auto& [when, at] : moments) {
        SCOPED_TRACE(when);
        bool moved = false;
        const auto move_away = [&] {
            if (moved) return;
            moved = true;
            fs::rename(folder, aside);
        };
        announcer.on_progress = [&](const Json& p) {
            if (at && at(p)) move_away();
        };
        reads = 0;
        env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& r) {
            if (!at && ++reads == 10) move_away();
            return real(root, e, r);
        };
        announcer.clear();
        ASSERT_TRUE(check());
        ASSERT_TRUE(moved);
        const CheckRun run = last_run();
        EXPECT_EQ(run.status, CheckStatus::error);
        EXPECT_EQ(run.message, kFolderVanishedMessage);
        EXPECT_EQ(run.files_scanned, 0);
        EXPECT_EQ(run.files_sampled, 0);
        EXPECT_EQ(run.files_missing, 0);
        EXPECT_EQ(fingerprints(), before);
        ASSERT_EQ(announcer.notifications.size(), 1u);
        EXPECT_EQ(announcer.notifications[0].second, kFolderVanishedMessage);

        fs::rename(aside, folder);
        announcer.on_progress = nullptr;
        env.read_content = real;
        ASSERT_TRUE(check());
        EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
        EXPECT_EQ(last_run().files_missing, 0);
        EXPECT_EQ(tracked(), 3000);
    }
}

// Files deleted, then put back with one of them corrupted behind its date while it was
// away: their fingerprints waited for them, so the corruption is found.
TEST_F(FolderGoneTest, FilesThatComeBackAreComparedWithTheirOldFingerprints) {
    add_backup(folder.string());
    fill(100);
    ASSERT_TRUE(check());
    const fs::path aside = tmp / "aside";
    fs::rename(folder, aside);
    fs::create_directories(folder);
    write("other.txt", "something else");
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_missing, 100);
    EXPECT_EQ(last_run().status, CheckStatus::warning);
    EXPECT_EQ(rows(), 101);  // kept, marked vanished
    EXPECT_EQ(tracked(), 1);

    // A second check while they are still away: nothing vanished since the last one.
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_missing, 0);
    EXPECT_EQ(rows(), 101);

    fs::remove_all(folder);
    fs::rename(aside, folder);
    const fs::path victim = folder / "d3/f1010.bin";
    const auto mtime = fs::last_write_time(victim);
    std::ofstream(victim, std::ios::binary) << "CONTENT OF 10";  // same size, other bytes
    fs::last_write_time(victim, mtime);
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error) << run.message;
    EXPECT_EQ(run.files_changed_unexpectedly, 1);
    EXPECT_EQ(run.files_missing, 1);  // other.txt went
    EXPECT_EQ(tracked(), 100);
}

// Rows of files away for longer than they are kept are dropped; younger ones stay.
TEST_F(FolderGoneTest, VanishedRowsAreKeptForNinetyDays) {
    add_backup(folder.string());
    fill(10);
    write("keep.txt", "k");
    ASSERT_TRUE(check());
    fs::remove_all(folder / "d1");
    fs::remove_all(folder / "d2");
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 11);
    const Instant now = now_instant();
    exec("UPDATE file_hashes SET vanished_at = '" +
         format_rfc3339({now.seconds - kVanishedKeptSeconds - 60, 0}) +
         "' WHERE rel_path LIKE 'd1/%'");
    exec("UPDATE file_hashes SET vanished_at = '" +
         format_rfc3339({now.seconds - kVanishedKeptSeconds + 3600, 0}) +
         "' WHERE rel_path LIKE 'd2/%'");
    ASSERT_TRUE(check());
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE rel_path LIKE 'd1/%'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE rel_path LIKE 'd2/%'"), "2");
    EXPECT_EQ(last_run().files_missing, 0);
    EXPECT_EQ(last_run().status, CheckStatus::ok);
}

// Files moved to another folder of the backup are the same files: their rows follow them,
// the check names them as moved, nothing is vanished or new. Empty files and files that
// share their content with another are never paired: they are vanished and new.
TEST_F(FolderGoneTest, MovedFilesAreFollowedNotLostAndFound) {
    add_backup(folder.string());
    const std::int64_t t = now_instant().seconds - 3600;
    for (int i = 0; i < 100; ++i) write("a/f" + std::to_string(i), "file " + std::to_string(i), t);
    write("a/empty1", "", t);
    write("a/empty2", "", t);
    write("a/twin1", "same", t);
    write("a/twin2", "same", t);
    for (int i = 0; i < 20; ++i)
        write("z/stay" + std::to_string(i), "stays " + std::to_string(i), t);
    ASSERT_TRUE(check());
    fs::rename(folder / "a", folder / "b");
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.files_moved, 100);
    EXPECT_EQ(run.files_missing, 4);  // the two empty files and the two twins
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE rel_path LIKE 'a/%'"), "4");
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE rel_path LIKE 'b/%' AND "
                     "vanished_at IS NULL"),
              "104");
    EXPECT_EQ(scalar("SELECT count(*) FROM check_files WHERE kind = 'moved' AND rel_path = "
                     "'b/f7' AND moved_from = 'a/f7'"),
              "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM check_files WHERE kind = 'missing'"), "4");
}

}  // namespace
}  // namespace talmira
