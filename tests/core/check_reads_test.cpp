// What a check does with files it cannot read, or that change while it reads them: a
// failing device is a problem, a known file now refused is worth a look, a file never read
// is only listed, a file being written is not a corruption, and none of them counts as read.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "check_fixture.h"
#include "core/check_stops.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

class CheckReadsTest : public ::testing::Test, public CheckFixture {
  protected:
    CheckReadsTest() { add_backup(folder.string()); }

    void fill(int files) {
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < files; ++i)
            write("f" + std::to_string(100 + i) + ".bin", "content " + std::to_string(i), t);
    }
};

TEST(CheckReads, ReadFailuresTellWhatTheyMean) {
    using platform::ReadFailure;
    const auto all = [](const FileEntry&) { return true; };
    const auto fresh_one = [](const FileEntry& e) { return e.rel_path == "new.bin"; };
    struct Case {
        const char* what;
        ReadFailure kind;
        std::function<bool(const FileEntry&)> fails;
        int known_files;
        CheckStatus status;
        std::string message;
        std::int64_t sampled, unreadable, missing, rows;
    };
    const Case cases[] = {
        // Every read fails with an I/O error (the file system shut down).
        {"device errors", ReadFailure::device, all, 40, CheckStatus::error, device_errors_piece(26),
         0, 26, 0, 40},
        // Known files the system now refuses (permission, locked).
        {"refused known files", ReadFailure::refused, all, 40, CheckStatus::warning,
         refused_piece(25), 0, 26, 0, 40},
        // A new file that could never be read: listed, the verdict as it would be.
        {"a never-read file refused", ReadFailure::refused, fresh_one, 40, CheckStatus::ok,
         "Всё в порядке: 41 файлов, проверено выборочно 25", 25, 1, 0, 40},
        // The whole sample gone under its names while the folder stayed, too few to be a
        // missing finding: still not "all is well".
        {"the sample gone", ReadFailure::gone,
         [](const FileEntry& e) { return e.rel_path < "f125"; }, 200, CheckStatus::warning,
         std::string(kSampleUnreadPiece), 1, 0, 25, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFixture fx;
        fx.add_backup(fx.folder.string());
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < c.known_files; ++i)
            fx.write("f" + std::to_string(100 + i) + ".bin", "content " + std::to_string(i), t);
        ASSERT_TRUE(fx.check());
        fx.write("new.bin", "new", t);
        const auto kind = c.kind;
        const auto fails = c.fails;
        fx.env.read_content =
            [kind, fails](const fs::path& root, const FileEntry& e,
                          const ReadProgress& on_read) -> std::expected<FileContent, FileError> {
            if (fails(e)) return std::unexpected(FileError{"stand-in failure", kind});
            return read_inventory_file(root, e, on_read);
        };
        ASSERT_TRUE(fx.check());
        const CheckRun run = fx.last_run();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.message, c.message);
        EXPECT_EQ(run.files_sampled, c.sampled);
        EXPECT_EQ(run.files_unreadable, c.unreadable);
        EXPECT_EQ(run.files_missing, c.missing);
        EXPECT_EQ(fx.scalar("SELECT count(*) FROM check_files WHERE kind = 'unreadable'"),
                  std::to_string(c.unreadable));
        // Nothing unread lost its fingerprint; a vanished file's row is kept.
        EXPECT_EQ(fx.rows(), c.rows);
    }
}

// Files that have never been readable: none of a backup's files readable is never "all is
// well", at every check; more than a fifth of them is worth a look; fewer are only listed.
TEST(CheckReads, FilesNeverReadableAreNotQuietlyPassedOver) {
    using platform::ReadFailure;
    struct Case {
        const char* what;
        int refused;  // of 400 files, the first ones in name order
        CheckStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"none readable", 400, CheckStatus::warning, never_read_piece(400)},
        {"a quarter never readable", 100, CheckStatus::warning, never_read_piece(100)},
        {"a fifth never readable", 80, CheckStatus::ok,
         "Всё в порядке: 400 файлов, проверено выборочно 320"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFixture fx;
        fx.add_backup(fx.folder.string());
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < 400; ++i)
            fx.write("f" + std::to_string(1000 + i) + ".bin", "content " + std::to_string(i), t);
        const std::string last_refused = "f" + std::to_string(1000 + c.refused) + ".bin";
        fx.env.read_content =
            [last_refused](const fs::path& root, const FileEntry& e,
                           const ReadProgress& on_read) -> std::expected<FileContent, FileError> {
            if (e.rel_path < last_refused)
                return std::unexpected(FileError{"Permission denied", ReadFailure::refused});
            return read_inventory_file(root, e, on_read);
        };
        // The same at every check: a file that was never read has no fingerprint to keep.
        for (int check = 0; check < 2; ++check) {
            ASSERT_TRUE(fx.check());
            const CheckRun run = fx.last_run();
            EXPECT_EQ(run.status, c.status);
            // (An ok check's count of files read differs once the readable ones are known.)
            if (check == 0 || c.status != CheckStatus::ok) {
                EXPECT_EQ(run.message, c.message);
            }
            EXPECT_EQ(run.files_unreadable, c.refused);
        }
    }
}

// A file appended to between the walk and the end of its reading is being written: no
// corruption, and its row keeps what it had.
TEST_F(CheckReadsTest, AFileWrittenWhileItIsReadIsNotCorrupted) {
    fill(30);
    ASSERT_TRUE(check());
    const std::string stored = scalar("SELECT hash FROM file_hashes WHERE rel_path = 'f105.bin'");
    env.read_content = [](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        if (e.rel_path == "f105.bin")
            std::ofstream(root / e.native_relative(), std::ios::app) << "more";
        return read_inventory_file(root, e, on_read);
    };
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_changed_unexpectedly, 0);
    EXPECT_EQ(run.files_sampled, 24);
    EXPECT_EQ(scalar("SELECT hash FROM file_hashes WHERE rel_path = 'f105.bin'"), stored);
}

// "Остановить" inside one large file ends the check part-way through that file, not at
// its end: the stop is looked at per read block.
TEST_F(CheckReadsTest, AStopEndsTheReadingOfALargeFilePartWay) {
    constexpr std::uint64_t kSize = 1ull << 30;
    {
        std::ofstream(folder / "big.img", std::ios::binary).flush();
        fs::resize_file(folder / "big.img", kSize);  // sparse: no disk is used
    }
    std::uint64_t read = 0;
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        return read_inventory_file(root, e, [&](std::uint64_t bytes) {
            read = bytes;
            if (bytes >= 8u << 20) stops.request_stop("b1");
            return on_read(bytes);
        });
    };
    const auto ended = check();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->stopped);
    EXPECT_EQ(read, 8u << 20);  // the block that saw the stop was the last one read
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace talmira
