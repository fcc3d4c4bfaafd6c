#include "core/inventory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <deque>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/utf8.h"
#include "core/hashing.h"
#include "platform/file_id.h"
#include "platform/walk.h"
#include "temp_dir.h"
#if !defined(_WIN32)
#include "child_process.h"
#endif

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Paths = std::vector<std::string>;

void write_file(const fs::path& path, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

Paths sorted_rel_paths(const std::vector<FileEntry>& inventory) {
    Paths paths;
    for (const auto& entry : inventory) paths.emplace_back(entry.rel_path);
    std::ranges::sort(paths);
    return paths;
}

[[maybe_unused]] std::string joined(const Paths& paths) {
    std::string text;
    for (const auto& p : paths) text += p + ",";
    return text;
}

class InventoryTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "backup";
    void SetUp() override { fs::create_directories(root); }
    // The entries' texts live in their inventory: the fixture keeps every one it took.
    std::deque<Inventory> taken;
    const std::vector<FileEntry>& take(const fs::path& folder,
                                       std::span<const platform::FileId> excluded = {}) {
        return taken.emplace_back(take_inventory(folder.string(), excluded)).files;
    }
};

TEST_F(InventoryTest, TakesEveryRegularFileHiddenOnesTooOneSubtreeAtATime) {
    write_file(root / "a.txt", "abc");
    write_file(root / ".hidden", "");
    write_file(root / ".cache/blob", "12345");
    write_file(root / "sub/b.bin", "");
    write_file(root / "sub/deeper/c", "12345678");
    write_file(root / "sub/deeper/d", "1");
    write_file(root / "sub/e", "22");
    write_file(root / "z.txt", "zz");

    const auto inventory = take(root);
    EXPECT_EQ(sorted_rel_paths(inventory),
              (Paths{".cache/blob", ".hidden", "a.txt", "sub/b.bin", "sub/deeper/c", "sub/deeper/d",
                     "sub/e", "z.txt"}));
    for (const auto& entry : inventory) {
        EXPECT_EQ(root / entry.native_relative(), root / entry.rel_path);
        EXPECT_EQ(entry.size, fs::file_size(root / entry.native_relative())) << entry.rel_path;
    }
    // Depth first: a folder's whole subtree comes before the next entry of its parent.
    for (const std::string prefix : {"sub/", "sub/deeper/", ".cache/"}) {
        const auto inside = [&](const FileEntry& e) { return e.rel_path.starts_with(prefix); };
        const auto first = std::ranges::find_if(inventory, inside);
        const auto past = std::find_if_not(first, inventory.end(), inside);
        EXPECT_EQ(std::find_if(past, inventory.end(), inside), inventory.end()) << prefix;
    }
}

#if !defined(_WIN32)  // symbolic links, FIFOs and sockets: Wine cannot make links; the rule is
                      // tested on pure inputs in find_entry_test
TEST_F(InventoryTest, LinksAndSpecialFilesContributeNothing) {
    write_file(root / "real.txt");
    write_file(root / "dir/inner.txt");
    write_file(tmp / "outside/secret.txt");
    fs::create_symlink(root / "real.txt", root / "link-to-file");
    fs::create_directory_symlink(root / "dir", root / "link-to-dir");
    fs::create_directory_symlink(tmp / "outside", root / "link-to-outside");
    fs::create_symlink(tmp / "nowhere", root / "dangling");
    // Opening a FIFO without a writer would hang the check.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (root / "socket").string();
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    EXPECT_EQ(sorted_rel_paths(take(root)), (Paths{"dir/inner.txt", "real.txt"}));
}
#endif

#if !defined(_WIN32)  // symbolic links, FIFOs and sockets: Wine cannot make links; the rule is
                      // tested on pure inputs in find_entry_test
TEST_F(InventoryTest, FolderGivenAsALinkIsWalkedBelowTheLink) {
    write_file(root / "x");
    write_file(root / "s/y");
    const fs::path link = tmp / "via-link";
    fs::create_directory_symlink(root, link);

    const auto inventory = take(link);
    EXPECT_EQ(sorted_rel_paths(inventory), (Paths{"s/y", "x"}));
    for (const auto& entry : inventory)
        EXPECT_TRUE(fs::is_regular_file(link / entry.native_relative()));
}
#endif

TEST_F(InventoryTest, OnlyEmptySubfoldersGiveAnEmptyInventory) {
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "d");
    const auto inventory = take(root);
    EXPECT_TRUE(inventory.empty());
    EXPECT_EQ(newest_mtime(inventory), std::nullopt);
}

TEST_F(InventoryTest, SpellingOfTheFolderPathDoesNotChangeRelPaths) {
    write_file(root / "f");
    write_file(root / "sub/g");
    const std::string plain = root.string();
    const std::string parent = tmp.path().string();
    for (const std::string& spelling :
         {plain, plain + "/", plain + "//", parent + "//backup", parent + "/./backup/"}) {
        const auto& inventory = take(spelling);
        EXPECT_EQ(sorted_rel_paths(inventory), (Paths{"f", "sub/g"})) << spelling;
        // The names below the folder name the file below the folder as given.
        for (const auto& entry : inventory)
            EXPECT_TRUE(fs::is_regular_file(fs::path(spelling) / entry.native_relative()))
                << entry.rel_path;
    }
}

#if !defined(_WIN32)  // POSIX names are bytes and may hold a backslash; Windows names are UTF-16
TEST_F(InventoryTest, NamesBecomeUtf8WithInvalidBytesReplacedAndCaseKept) {
    for (const char* name :
         {"bad\xFF.txt", "\xC3\x9Cn\xC3\xAF.txt", "Case.txt", "case.txt", "back\\slash"})
        write_file(root / name);
    const auto inventory = take(root);
    EXPECT_EQ(sorted_rel_paths(inventory), (Paths{"Case.txt", "back/slash//6261636b5c736c617368",
                                                  "bad\xEF\xBF\xBD.txt//626164ff2e747874",
                                                  "case.txt", "\xC3\x9Cn\xC3\xAF.txt"}));
    // The replacement is only in the text: the native names still name the file.
    for (const auto& entry : inventory)
        EXPECT_TRUE(fs::exists(root / entry.native_relative())) << entry.rel_path;
}
#endif

#if !defined(_WIN32)  // nanosecond times; Windows keeps 100 ns ticks, converted in filetime_test
TEST_F(InventoryTest, MtimeTextShowsOnlyTheFractionDigitsTheTimeHas) {
    struct Case {
        const char* name;
        std::int64_t seconds;
        long nanos;
        const char* mtime;
    } cases[] = {
        {"whole", 1704164645, 0, "2024-01-02T03:04:05+00:00"},
        {"millis", 1704164645, 500'000'000, "2024-01-02T03:04:05.500+00:00"},
        {"micros", 1704164645, 123'456'000, "2024-01-02T03:04:05.123456+00:00"},
        {"nanos", 1704164645, 123'456'789, "2024-01-02T03:04:05.123456789+00:00"},
        {"before-1970", -1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases) {
        write_file(root / c.name);
        const timespec times[2] = {{c.seconds, c.nanos}, {c.seconds, c.nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / c.name).c_str(), times, 0), 0) << c.name;
    }
    const auto inventory = take(root);
    ASSERT_EQ(inventory.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto entry = std::ranges::find(inventory, c.name, &FileEntry::rel_path);
        ASSERT_NE(entry, inventory.end()) << c.name;
        EXPECT_EQ(entry->mtime_text(), c.mtime) << c.name;
    }
    EXPECT_EQ(newest_mtime(inventory), "2024-01-02T03:04:05.500+00:00");
}
#endif

#if !defined(_WIN32)  // permission bits and a non-root user: POSIX only
TEST_F(InventoryTest, FoldersThatCannotBeListedAreSkipped) {
    write_file(root / "open.txt");
    write_file(root / "locked/secret.txt");
    write_file(root / "after/z.txt");
    write_file(root / "private.txt");  // unreadable, but its details can be had: taken
    const auto rwx_r_x = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(tmp.path(), rwx_r_x);
    fs::permissions(root, rwx_r_x);
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "private.txt", fs::perms::owner_read | fs::perms::owner_write);

    const std::string out = testing::in_child_process([&] {
        if (!testing::drop_root()) return std::string("cannot drop root");
        const auto inventory = take_inventory(root.string());
        return joined(sorted_rel_paths(inventory.files)) + "|" + joined(inventory.unlisted_dirs) +
               "|" + joined(sorted_rel_paths(take(root / "locked")));
    });
    // The locked folder is named, so that what was recorded in it is not taken for vanished.
    EXPECT_EQ(out, "after/z.txt,open.txt,private.txt,|locked,|");
}
#endif

#if !defined(_WIN32)  // descriptor limits (setrlimit): POSIX only
TEST_F(InventoryTest, DeepTreeIsWalkedWithAFewDescriptors) {
    fs::path dir = root;
    std::string rel;
    for (int depth = 0; depth < 200; ++depth) {
        dir /= "d";
        rel += "d/";
        if (depth == 100) write_file(dir / "middle.txt");
    }
    write_file(dir / "bottom.txt");
    write_file(root / "top.txt");

    // A walk that kept one descriptor per level would run out far above the bottom.
    const std::string out = testing::in_child_process([&] {
        const rlimit few{24, 24};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("setrlimit failed");
        return joined(sorted_rel_paths(take(root)));
    });
    EXPECT_EQ(out, joined({rel + "bottom.txt", rel.substr(0, 2 * 101) + "middle.txt", "top.txt"}));
}
#endif

TEST_F(InventoryTest, AFolderThePatternsLeaveOutIsNotEntered) {
    // A walk that listed the left-out folder would look at each of its thousand files, and
    // the stop is asked before every entry the walk looks at.
    for (int i = 0; i < 1000; ++i) write_file(root / "cache/big" / ("f" + std::to_string(i)));
    write_file(root / "keep.txt");
    write_file(root / "sub/y.txt");
    for (const char* pattern : {"big/", "/cache/big/", "cache/", "**/big/", "cache/**/"}) {
        const auto rules = ExcludeRules::parse({pattern});
        ASSERT_TRUE(rules) << pattern;
        std::size_t looked_at = 0;
        const Inventory& inventory = taken.emplace_back(take_inventory(
            root.string(), {}, {}, [&] { return ++looked_at, false; }, *rules));
        EXPECT_EQ(sorted_rel_paths(inventory.files), (Paths{"keep.txt", "sub/y.txt"})) << pattern;
        EXPECT_LT(looked_at, 20u) << pattern;
    }
}

TEST_F(InventoryTest, FilesAndFoldersThePatternsLeaveOutAreCounted) {
    for (const char* name : {"a.txt", "b.tmp", "c.tmp", "sub/d.txt", "sub/e.tmp", "sub/f/g.txt"})
        write_file(root / name);
    const struct Case {
        std::vector<std::string> patterns;
        std::size_t taken;
        std::size_t left_out;
    } cases[] = {
        {{}, 6, 0},
        {{"*.tmp"}, 3, 3},
        {{"*"}, 0, 6},
        {{"sub/"}, 3, 1},  // the folder counts once: what it holds is not walked
        {{"sub/", "*.tmp"}, 1, 3},
        {{"f/", "sub/*.txt"}, 4, 2},
    };
    for (const auto& c : cases) {
        const auto rules = ExcludeRules::parse(c.patterns);
        ASSERT_TRUE(rules);
        const Inventory& inventory =
            taken.emplace_back(take_inventory(root.string(), {}, {}, {}, *rules));
        EXPECT_EQ(inventory.files.size(), c.taken) << joined(c.patterns);
        EXPECT_EQ(inventory.left_out, c.left_out) << joined(c.patterns);
    }
}

TEST_F(InventoryTest, TheWalkAsksBeforeEnteringEachFolderBelowTheRoot) {
    for (const char* name : {"a", "keep/b", "keep/inner/c", "skip/d", "skip/below/e"})
        write_file(root / name);
    Paths asked, seen;
    const auto key = [&](const fs::path& p) {
        return make_rel_path(root, p).value_or(RelPath{"?", std::nullopt, {}}).key;
    };
    platform::walk_files(
        root, [&](platform::WalkedFile&& file) { seen.push_back(key(file.full_path())); }, {}, {},
        [&](const fs::path& dir) {
            asked.push_back(key(dir));
            return dir.filename() != "skip";
        });
    std::ranges::sort(asked);
    std::ranges::sort(seen);
    EXPECT_EQ(asked, (Paths{"keep", "keep/inner", "skip"}));
    EXPECT_EQ(seen, (Paths{"a", "keep/b", "keep/inner/c"}));
}

TEST_F(InventoryTest, FolderMovedAwayWhileBeingWalkedDoesNotLoseItsSiblings) {
    for (int i = 0; i < 6; ++i) write_file(root / "p" / ("d" + std::to_string(i)) / "f");
    Paths seen;
    platform::walk_files(root, [&](platform::WalkedFile&& file) {
        seen.push_back(
            make_rel_path(root, file.full_path()).value_or(RelPath{"?", std::nullopt, {}}).key);
        // The first folder is moved out while the walk is inside it, so its ".." no longer
        // leads back to "p".
        if (seen.size() == 1) fs::rename(file.directory, tmp / "moved");
    });
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (Paths{"p/d0/f", "p/d1/f", "p/d2/f", "p/d3/f", "p/d4/f", "p/d5/f"}));
}

#if !defined(_WIN32)  // POSIX names are bytes and may hold a backslash; Windows names are UTF-16
TEST(RelPath, FolderComponentsAreRemovedAndTheRestJoinedWithSlashes) {
    struct Case {
        const char* folder;
        const char* full;
        std::optional<std::string> rel;
        std::optional<std::string> legacy = std::nullopt;
    } cases[] = {
        {"/b", "/b/x", "x"},
        {"/b", "/b/2024/db.bak", "2024/db.bak"},
        {"/b/", "/b/x", "x"},
        {"/b//", "/b//x", "x"},
        {"/a//b", "/a/b/x", "x"},
        {"/", "/x/y", "x/y"},
        {"/b", "/b/Sub/File.TXT", "Sub/File.TXT"},
        {"/b", "/b/Фото/снимок.jpg", "Фото/снимок.jpg"},
        // Names that would have to change get the hex of their bytes after "//", which no
        // plain key holds; the changed text alone is what earlier versions stored.
        {"/b", "/b/back\\slash", "back/slash//6261636b5c736c617368", "back/slash"},
        {"/b", "/b/bad\xFF/name", "bad\xEF\xBF\xBD/name//626164ff2f6e616d65",
         "bad\xEF\xBF\xBD/name"},
        // not strictly below the folder: left out
        {"/b", "/b", std::nullopt},
        {"/b", "/b/", std::nullopt},
        {"/b", "/bc/x", std::nullopt},
        {"/a/b", "/a", std::nullopt},
        {"/b", "/other/x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rel = make_rel_path(c.folder, c.full);
        EXPECT_EQ(rel.has_value(), c.rel.has_value()) << c.full;
        if (!rel || !c.rel) continue;
        EXPECT_EQ(rel->key, *c.rel) << c.full;
        EXPECT_EQ(rel->legacy, c.legacy) << c.full;
    }
}
#endif

#if !defined(_WIN32)  // POSIX names are bytes and may hold a backslash; Windows names are UTF-16
TEST_F(InventoryTest, NamesThatDifferOnlyInInvalidBytesKeepApartKeys) {
    // Latin-1 names from an old system: both read "caf\uFFFD" when made valid.
    write_file(root / "caf\xE9", "one");
    write_file(root / "caf\xE8", "two");
    write_file(root / "café", "three");  // the valid name keeps its plain key
    const auto files = take(root);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(sorted_rel_paths(files),
              (Paths{"café", "caf\xEF\xBF\xBD//636166e8", "caf\xEF\xBF\xBD//636166e9"}));
    for (const auto& e : files) EXPECT_EQ(e.escaped != nullptr, e.rel_path != "café") << e.rel_path;
}
#endif

#if !defined(_WIN32)  // POSIX record locks, seen from a forked child
// Whether any process other than this one holds a POSIX lock on the file: asked from a child,
// since a process never conflicts with its own locks.
std::string lock_state(const fs::path& file) {
    return testing::in_child_process([&] {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return std::string("cannot open");
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;  // l_start = l_len = 0: every byte
        if (::fcntl(fd, F_GETLK, &probe) != 0) return std::string("cannot probe");
        return std::string(probe.l_type == F_UNLCK ? "free" : "locked");
    });
}
#endif

TEST_F(InventoryTest, OwnDatabaseFilesAreLeftOutByIdentitySoTheirLocksSurvive) {
    // The app's data folder inside a backup folder: a user who registers their home folder.
    const fs::path db_file = root / ".local/share/ru.talmira.desktop/dorvane.sqlite3";
    const fs::path shm_file = path_from_utf8(path_to_utf8(db_file) + "-shm");
    fs::create_directories(db_file.parent_path());
    write_file(root / "photo.jpg", "jpeg");
    write_file(root / "old/dorvane.sqlite3", "the same name, another file");

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(db_file).c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    for (const char* sql : {"PRAGMA journal_mode=WAL", "CREATE TABLE t(x)", "BEGIN IMMEDIATE",
                            "INSERT INTO t VALUES (1)"})
        ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    fs::create_hard_link(db_file, root / "another-name.bin");  // the live file all the same

    std::vector<platform::FileId> own;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (auto id = platform::file_id(path_from_utf8(path_to_utf8(db_file) + suffix)))
            own.push_back(*id);
    ASSERT_EQ(own.size(), 3u);  // the database, its -wal and -shm; no -journal in WAL mode
#if !defined(_WIN32)
    ASSERT_EQ(lock_state(db_file), "locked");
    ASSERT_EQ(lock_state(shm_file), "locked");
#endif

    const auto inventory = take(root, own);
    EXPECT_EQ(sorted_rel_paths(inventory), (Paths{"old/dorvane.sqlite3", "photo.jpg"}));
    for (const auto& entry : inventory) EXPECT_TRUE(hash_file(root / entry.native_relative()));
#if !defined(_WIN32)  // POSIX record locks: closing any handle drops them all; not so on Windows
    EXPECT_EQ(lock_state(db_file), "locked");
    EXPECT_EQ(lock_state(shm_file), "locked");

    // The fault this guards against: hashing the live files opens and closes them, and every
    // lock this process held on them is gone.
    for (const auto& entry : take(root)) EXPECT_TRUE(hash_file(root / entry.native_relative()));
    EXPECT_EQ(lock_state(db_file), "free");
    EXPECT_EQ(lock_state(shm_file), "free");
#endif
}

}  // namespace
}  // namespace talmira
