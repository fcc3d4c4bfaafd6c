/*
 * Drives the replacement of a damaged file on real temporary folders. A ReplacementFile goes
 * through a fixed order: created beside its target, written, finished with a last-write time, put
 * in the target's place; destroyed before that last step, it takes its temporary file with it.
 * keep_aside comes before all this and saves the damaged bytes under another name. The helpers
 * read names, times, bytes and write permission back from the file system, so the tests judge what
 * is on the disk and not only what the objects report.
 */
#include "platform/restore_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_times.h"
#include "platform/walk.h"
#include "temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace talmira::platform {
namespace {

namespace fs = std::filesystem;
using talmira::testing::TempDir;
using Name = fs::path::string_type;

// The stream is a temporary, closed at the end of the statement, so the next read sees all the
// bytes. An existing file is emptied and refilled, not replaced, so a second hard link to it would
// show the new bytes too.
void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so a test with empty content needs the
// listing to prove that the file is there.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder's files and their last-write times, as the folder walk reads them.
std::map<Name, FileTime> listing(const fs::path& folder) {
    std::map<Name, FileTime> files;
    walk_files(folder, [&](WalkedFile&& file) { files[Name(file.name)] = file.mtime; });
    return files;
}

// What the file system keeps of a time: Windows counts 100 ns.
FileTime as_stored(FileTime time) {
#if defined(_WIN32)
    // 123'456'789 becomes 123'456'700, and 7 becomes 0.
    time.nanos -= time.nanos % 100;
#endif
    return time;
}

Name name_of(const std::string& ascii) {
    return Name(ascii.begin(), ascii.end());
}

bool read_only(const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Turning it off adds write permission for everyone, whatever was there before. The tests do so
// last, so that the temporary folder can be removed on Windows, which refuses to delete a
// read-only file.
void make_read_only(const fs::path& file, bool on) {
    constexpr auto kWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(file, kWrite, on ? fs::perm_options::remove : fs::perm_options::add);
}

// Written in pieces, so the content passes more than one write.
std::expected<void, WriteError> write_in_pieces(ReplacementFile& file, const std::string& bytes) {
    const auto all = std::as_bytes(std::span(bytes));
    // 1'000'003 bytes take eleven writes, the last of 3 bytes; empty content takes none, so finish
    // then gets a file nothing was written to.
    for (std::size_t at = 0; at < all.size(); at += 100'000)
        if (auto w = file.write(all.subspan(at, std::min<std::size_t>(100'000, all.size() - at)));
            !w)
            return w;
    return {};
}

enum class Before { nothing, file, read_only_file };

TEST(RestoreFile, ReplacementTakesThePlaceOfTheTargetWithItsBytesAndTime) {
    std::string large(1'000'003, '\0');
    // Bytes 100'000 apart differ by 238 or 239 modulo 256, so a piece written twice or swapped
    // with its neighbour shows in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        Before before;
        std::string bytes;
        FileTime mtime;
    } cases[] = {
        {"over a file", Before::file, "good content\n", {1'741'944'413, 123'456'789}},
        {"where nothing was", Before::nothing, "new\n", {1'704'164'645, 0}},
        {"empty content", Before::file, "", {1'704'164'645, 999'999'999}},
        {"a megabyte", Before::file, large, {1'000'000'000, 100}},
        {"before 1970", Before::file, "old\n", {-86'400 * 365, 500'000'000}},
        // POSIX renames over a file whatever its permissions; Windows refuses a read-only
        // target until its attribute is taken off. Either way the replacement keeps it.
        {"over a read-only file", Before::read_only_file, "kept read-only", {1'600'000'000, 7}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path target = tmp / "backup.bin";
        if (c.before != Before::nothing)
            write_bytes(target, "damaged content, longer than the good");
        if (c.before == Before::read_only_file) make_read_only(target, true);
        {
            // Lives only in this block: its destructor has run before the folder is looked at, and
            // must leave alone the file already put in place.
            auto file = ReplacementFile::create_beside(target);
            ASSERT_TRUE(file) << c.name << ": " << file.error().message;
            EXPECT_EQ(file->path().parent_path(), target.parent_path()) << c.name;
            EXPECT_TRUE(is_replacement_name(file->path().filename().native())) << c.name;
            auto w = write_in_pieces(*file, c.bytes);
            ASSERT_TRUE(w) << c.name << ": " << w.error().message;
            // The time is set after the last write, since a later write would move it on.
            auto f = file->finish(c.mtime);
            ASSERT_TRUE(f) << c.name << ": " << f.error().message;
            auto p = file->put_in_place(target);
            ASSERT_TRUE(p) << c.name << ": " << p.error().message;
        }
        EXPECT_EQ(read_bytes(target), c.bytes) << c.name;
        // The whole listing is compared, so a wrong time, a missing target and an extra file all
        // fail here.
        const std::map<Name, FileTime> expected{{name_of("backup.bin"), as_stored(c.mtime)}};
        EXPECT_EQ(listing(tmp.path()), expected) << c.name << ": the time, or a temporary left";
        EXPECT_EQ(read_only(target), c.before == Before::read_only_file) << c.name;
        make_read_only(target, false);
    }
}

TEST(RestoreFile, ReplacementNotPutInPlaceGoesWithItsObject) {
    struct Case {
        const char* name;
        bool finished;
        bool read_only_target;
    } cases[] = {
        {"still open", false, false},
        {"finished", true, false},
        {"finished, read-only like its target", true, true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path target = tmp / "archive.7z";
        write_bytes(target, "as it was");
        // On Windows a replacement made read-only like its target cannot be deleted until that
        // attribute is off, so its destruction has one more step to get right.
        if (c.read_only_target) make_read_only(target, true);
        fs::path made;
        {
            auto file = ReplacementFile::create_beside(target);
            ASSERT_TRUE(file) << c.name << ": " << file.error().message;
            made = file->path();
            ASSERT_TRUE(write_in_pieces(*file, "half of the new content")) << c.name;
            if (c.finished) {
                ASSERT_TRUE(file->finish({1'700'000'000, 0})) << c.name;
            }
            EXPECT_TRUE(fs::exists(made)) << c.name;
        }
        EXPECT_FALSE(fs::exists(made)) << c.name;
        EXPECT_EQ(listing(tmp.path()).size(), 1u) << c.name;
        EXPECT_EQ(read_bytes(target), "as it was") << c.name;
        if (c.read_only_target) make_read_only(target, false);
    }
}

TEST(RestoreFile, ReplacementNamesAreRecognisedAndNearMissesAreNot) {
    TempDir tmp;
    std::vector<Name> made;
    for (int i = 0; i < 20; ++i) {
        auto file = ReplacementFile::create_beside(tmp / "file");
        ASSERT_TRUE(file) << file.error().message;
        made.push_back(file->path().filename().native());
    }
    for (const Name& name : made) EXPECT_TRUE(is_replacement_name(name)) << fs::path(name);
    EXPECT_NE(made.front(), made.back()) << "the names are random";
    EXPECT_TRUE(listing(tmp.path()).empty()) << "each went with its object";

    // The accepted form is exact: the prefix with its leading dot, sixteen lower-case hexadecimal
    // digits, then ".tmp" and nothing after it. Several of these are one character away from the
    // accepted name at the end of the test, so a looser match is caught.
    const std::string near_misses[] = {
        "",
        ".talmira-heal-.tmp",
        ".talmira-heal-0123456789abcde.tmp",    // 15 digits
        ".talmira-heal-0123456789abcdef0.tmp",  // 17
        ".talmira-heal-0123456789ABCDEF.tmp",   // upper case is never made
        ".talmira-heal-0123456789abcdeg.tmp",
        ".talmira-heal-0123456789abcdef.tm",
        ".talmira-heal-0123456789abcdef.tmpx",
        ".talmira-heal-0123456789abcdef_tmp",
        "talmira-heal-0123456789abcdef.tmp",
        "x.talmira-heal-0123456789abcdef.tmp",
        ".talmira-heal-0123456789abcdef.TMP",
        ".Talmira-heal-0123456789abcdef.tmp",
        ".talmira-heal-0123456789 abcde.tmp",
    };
    for (const std::string& name : near_misses)
        EXPECT_FALSE(is_replacement_name(name_of(name))) << '"' << name << '"';
    EXPECT_TRUE(is_replacement_name(name_of(".talmira-heal-0123456789abcdef.tmp")));
}

// The restore's order: the damaged file kept aside, then the good one put in its place. The
// kept file must still hold the damaged bytes, whether it is a second name or a copy.
TEST(RestoreFile, KeptAsideFileSurvivesTheReplacementAndIsNeverOverwritten) {
    struct Case {
        const char* name;
        const char* to;
    } cases[] = {
        {"beside it", "backup.bin.damaged"},
        {"in folders still to be made", "kept/2025-03-14/backup.bin"},
    };
    const FileTime mtime{1'741'944'413, 123'456'700};
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path from = tmp / "backup.bin";
        const fs::path to = tmp.path() / fs::path(c.to);
        write_bytes(from, "damaged bytes");
        // Set after the write, and to a moment in the past: a copy that did not carry the time
        // over would get the current one and fail below.
        ASSERT_TRUE(talmira::testing::set_file_mtime(from, mtime.seconds, mtime.nanos));

        auto kept = keep_aside(from, to);
        ASSERT_TRUE(kept) << c.name << ": " << kept.error().message;
        // Both names must hold the bytes: keeping aside is not a move, and the target stays where
        // it is until the replacement takes over its name.
        EXPECT_EQ(read_bytes(from), "damaged bytes") << c.name;
        EXPECT_EQ(read_bytes(to), "damaged bytes") << c.name;
        EXPECT_EQ(listing(tmp.path())[name_of("backup.bin")], mtime) << c.name;
        EXPECT_EQ(listing(to.parent_path())[to.filename().native()], mtime) << c.name;

        // Keeping another file at the same place fails and leaves what is there. (Written
        // to `from` in place, the bytes would show at `to` too: it may be the same file.)
        write_bytes(tmp / "other.bin", "other bytes");
        auto again = keep_aside(tmp / "other.bin", to);
        ASSERT_FALSE(again) << c.name;
        EXPECT_FALSE(again.error().message.empty()) << c.name;
        // The fragment ".bin" is in both paths of either case, so one search rules out both.
        EXPECT_EQ(again.error().message.find(".bin"), std::string::npos)
            << c.name << ": the message is the system's, without the path";
        EXPECT_EQ(read_bytes(to), "damaged bytes") << c.name;

        // If the kept file is a second name for the same file, only putting a new file under the
        // old name leaves its bytes alone; writing into the target would change both.
        auto file = ReplacementFile::create_beside(from);
        ASSERT_TRUE(file) << c.name;
        // The string_view leaves out the closing zero: ten bytes are written, where a span over
        // the literal itself would give eleven.
        ASSERT_TRUE(file->write(std::as_bytes(std::span(std::string_view("good bytes")))));
        ASSERT_TRUE(file->finish({1'600'000'000, 0})) << c.name;
        ASSERT_TRUE(file->put_in_place(from)) << c.name;
        EXPECT_EQ(read_bytes(from), "good bytes") << c.name;
        EXPECT_EQ(read_bytes(to), "damaged bytes") << c.name;
    }
}

#if defined(_WIN32)
// Another program holding the target open without FILE_SHARE_DELETE (a viewer, an archiver)
// stops the move: the failure says so, the target keeps its bytes, the replacement waits and
// can be put in place once the holder lets go.
TEST(RestoreFile, TargetHeldWithoutShareDeleteIsInUseAndKeepsItsBytes) {
    TempDir tmp;
    const fs::path target = tmp / "held.bin";
    write_bytes(target, "old bytes");
    auto file = ReplacementFile::create_beside(target);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write(std::as_bytes(std::span(std::string_view("new bytes")))));
    ASSERT_TRUE(file->finish({1'700'000'000, 0}));

    // Sharing reads lets read_bytes open the held file below; leaving out FILE_SHARE_DELETE is
    // what blocks the move, which has to take the name away from the open file.
    HANDLE holder = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto placed = file->put_in_place(target);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind, WriteFailure::in_use) << placed.error().message;
    EXPECT_EQ(read_bytes(target), "old bytes");
    // The failed move must not use up the replacement: the second attempt uses the same object,
    // with no new write or finish.
    EXPECT_TRUE(fs::exists(file->path()));
    ::CloseHandle(holder);

    auto retried = file->put_in_place(target);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(read_bytes(target), "new bytes");
    EXPECT_EQ(listing(tmp.path()).size(), 1u);
}
#endif

}  // namespace
}  // namespace talmira::platform
