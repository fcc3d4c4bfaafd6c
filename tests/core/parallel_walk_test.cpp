// The walk with listers against the walk on one thread, on trees of every shape that matters:
// the same files in the same order with the same details, the same folders told unlisted, the
// same left out. Each parallel walk is taken several times, since a fault of timing shows only
// now and then.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/inventory.h"
#include "platform/walk.h"
#include "temp_dir.h"
#if !defined(_WIN32)
#include "child_process.h"
#endif

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(const fs::path& path, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Everything an inventory holds, one line per fact, in its order.
std::string described(const Inventory& inventory) {
    std::ostringstream out;
    for (const FileEntry& e : inventory.files) {
        out << e.rel_path << " | " << e.legacy_rel_path() << " | " << e.native_relative().string()
            << " | " << e.size << " | " << e.mtime_text() << " | ";
        if (e.id()) out << e.id()->volume << ":" << e.id()->index;
        out << "\n";
    }
    for (const auto& dir : inventory.unlisted_dirs) out << "unlisted " << dir << "\n";
    for (const auto& leftover : inventory.leftover_replacements)
        out << "leftover " << leftover.string() << "\n";
    out << "left out " << inventory.left_out << "\n";
    return out.str();
}

// What walk_files itself tells: each file with its folder and visit, each folder unlisted.
std::string walked(const fs::path& root, std::size_t listers) {
    std::ostringstream out;
    platform::walk_files(
        root,
        [&](platform::WalkedFile&& f) {
            out << f.directory.string() << " / " << fs::path(f.name).string() << " #"
                << f.directory_visit << " " << f.size << "\n";
        },
        [&](const fs::path& dir) { out << "unlisted " << dir.string() << "\n"; }, {}, {}, listers);
    return out.str();
}

struct Tree {
    const char* name;
    std::function<void(const fs::path& root)> make;
    std::vector<std::string> patterns = {};
};

// The walks of one tree: the one-thread walk's inventory and walk, then the parallel ones,
// each `times` times.
void expect_same_walks(const fs::path& root, const std::vector<std::string>& patterns, int times) {
    const auto rules = ExcludeRules::parse(patterns);
    ASSERT_TRUE(rules);
    const WalkOptions one{.expected_files = 0, .listers = 1};
    const std::string expected = described(take_inventory(root.string(), {}, {}, {}, *rules, one));
    const std::string expected_walk = walked(root, 1);
    ASSERT_NE(expected.find(" | "), std::string::npos) << "no file in the tree";
    for (const std::size_t listers : {std::size_t{2}, platform::kWalkListers}) {
        for (int i = 0; i < times; ++i) {
            const WalkOptions many{.expected_files = 0, .listers = listers};
            ASSERT_EQ(described(take_inventory(root.string(), {}, {}, {}, *rules, many)), expected)
                << listers << " listers, walk " << i;
            ASSERT_EQ(walked(root, listers), expected_walk) << listers << " listers, walk " << i;
        }
    }
}

TEST(ParallelWalk, EveryTreeGivesWhatTheWalkOnOneThreadGives) {
    const Tree trees[] = {
        {"deep",
         [](const fs::path& root) {
             fs::path dir = root;
             for (int depth = 0; depth < 150; ++depth) {
                 dir /= "d" + std::to_string(depth % 3);
                 if (depth % 10 == 0) write_file(dir / ("at-" + std::to_string(depth)));
                 if (depth % 25 == 0) write_file(dir.parent_path() / "side" / "s");
             }
             write_file(dir / "bottom");
         }},
        // Many small folders: more than the queue holds, asked about as listings show them.
        {"wide",
         [](const fs::path& root) {
             for (int i = 0; i < 1500; ++i)
                 for (int j = 0; j < 2; ++j)
                     write_file(root / ("w" + std::to_string(i)) / ("f" + std::to_string(j)));
         }},
        // Folders, files and empty folders mixed at every level.
        {"bushy",
         [](const fs::path& root) {
             const std::function<void(const fs::path&, int)> grow = [&](const fs::path& at,
                                                                        int depth) {
                 for (int i = 0; i < 4; ++i) write_file(at / ("f" + std::to_string(i)), "abc");
                 fs::create_directories(at / "empty");
                 if (depth == 4) return;
                 for (int i = 0; i < 4; ++i) grow(at / ("d" + std::to_string(i)), depth + 1);
             };
             grow(root, 0);
         }},
        // More entries in one folder than the listers may hold ahead of the walk.
        {"one large folder",
         [](const fs::path& root) {
#if defined(_WIN32)
             constexpr int kFiles = 5'000;  // every file call costs many times more under Wine
#else
             constexpr int kFiles = 100'000;
#endif
             fs::create_directories(root / "big");
             for (int i = 0; i < kFiles; ++i)
                 std::ofstream(root / "big" / ("f" + std::to_string(i)));
             write_file(root / "after" / "a");
         }},
        {"folders left out",
         [](const fs::path& root) {
             for (const char* name :
                  {"keep/a", "cache/x/y", "cache/z", "keep/cache/b", "keep/tmp.tmp", "logs/l1",
                   "logs/old/l2", "c.tmp", "deep/er/cache/q", "deep/er/r"})
                 write_file(root / name);
         },
         {"cache/", "*.tmp", "logs/old/"}},
#if !defined(_WIN32)  // links, FIFOs and byte names: Wine makes no links; Windows names are UTF-16
        {"links and special files",
         [](const fs::path& root) {
             write_file(root / "real");
             write_file(root / "dir/inner");
             write_file(root.parent_path() / "outside/secret");
             fs::create_symlink(root / "real", root / "link-to-file");
             fs::create_directory_symlink(root / "dir", root / "link-to-dir");
             fs::create_directory_symlink(root.parent_path() / "outside", root / "dir/out");
             fs::create_symlink(root / "nowhere", root / "dangling");
             ASSERT_EQ(::mkfifo((root / "dir/fifo").c_str(), 0644), 0);
         }},
        {"names that are not text",
         [](const fs::path& root) {
             for (const char* name : {"bad\xFF/a", "bad\xFF/b\xFE", "caf\xE9", "caf\xE8", "café",
                                      "back\\slash/x", "ok/Фото.jpg"})
                 write_file(root / name);
         }},
        // Deeper than any path: opened a name at a time where one path would be too long.
        {"deeper than a path",
         [](const fs::path& root) {
             fs::create_directories(root);
             int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             const std::string name(200, 'n');
             for (int i = 0; i < 30 && dir >= 0; ++i) {
                 ::mkdirat(dir, name.c_str(), 0755);
                 if (i % 5 == 0) ::close(::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                 const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                 ::close(dir);
                 dir = next;
             }
             ASSERT_GE(dir, 0);
             ::close(::openat(dir, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             ::close(dir);
         }},
#endif
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.name);
        TempDir tmp;
        const fs::path root = tmp / "backup";
        fs::create_directories(root);
        tree.make(root);
        expect_same_walks(root, tree.patterns, 5);
#if !defined(_WIN32)
        // std::filesystem cannot remove what it cannot name; rm walks with *at calls.
        if (std::string(tree.name) == "deeper than a path")
            (void)!std::system(("rm -rf '" + root.string() + "'").c_str());
#endif
    }
}

#if !defined(_WIN32)  // permission bits and a non-root user: POSIX only
TEST(ParallelWalk, FoldersThatCannotBeListedAreToldAsOnOneThread) {
    TempDir tmp;
    const fs::path root = tmp / "backup";
    for (const char* name : {"open/a", "locked/secret", "open/locked-below/s", "after/z", "x"})
        write_file(root / name);
    const auto rwx_r_x = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {tmp.path(), root, root / "open", root / "after"})
        fs::permissions(p, rwx_r_x);
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "open/locked-below", fs::perms::owner_all);

    const std::string out = testing::in_child_process([&] {
        if (!testing::drop_root()) return std::string("cannot drop root");
        const WalkOptions one{.expected_files = 0, .listers = 1};
        const std::string expected = described(take_inventory(root.string(), {}, {}, {}, {}, one));
        for (int i = 0; i < 5; ++i)
            if (described(take_inventory(root.string())) != expected ||
                walked(root, platform::kWalkListers) != walked(root, 1))
                return "differs at walk " + std::to_string(i) + ":\n" +
                       described(take_inventory(root.string())) + "\nexpected:\n" + expected;
        return expected;
    });
    EXPECT_NE(out.find("unlisted locked\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unlisted open/locked-below\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("differs"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace talmira
