// File systems that show the kernel's state (/proc, /sys, /dev/pts, …) are not anyone's
// backup: a backup of "/" must not take /proc/1/stat for a file whose content changed without
// its date. Memory file systems (tmpfs, ramfs) can hold a real backup and are walked. Needs
// the right to mount (root, as in CI); skipped with the reason otherwise.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/inventory.h"
#include "temp_dir.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Paths = std::vector<std::string>;

// A file system of `type` mounted at a folder for as long as this lives.
class Mounted {
  public:
    Mounted(const char* type, fs::path at) : at_(std::move(at)) {
        fs::create_directories(at_);
        if (::mount("talmira-test", at_.c_str(), type, 0, nullptr) != 0)
            error_ = std::strerror(errno);
    }
    ~Mounted() {
        if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    // Empty when mounted.
    const std::string& error() const { return error_; }

  private:
    fs::path at_;
    std::string error_;
};

Paths sorted_rel_paths(const Inventory& inventory) {
    Paths paths;
    for (const auto& entry : inventory.files) paths.emplace_back(entry.rel_path);
    std::ranges::sort(paths);
    return paths;
}

TEST(PseudoFileSystems, AFolderOnOneIsNeitherWalkedNorToldUnlisted) {
    const struct Case {
        const char* type;
        bool walked;
    } cases[] = {
        {"proc", false},    {"sysfs", false}, {"devpts", false}, {"mqueue", false},
        {"cgroup2", false}, {"tmpfs", true},  {"ramfs", true},
    };
    for (const auto& c : cases) {
        const TempDir tmp;
        const fs::path root = tmp / "backup";
        fs::create_directories(root);
        std::ofstream(root / "a.txt") << "a";
        const Mounted mounted(c.type, root / "mnt");
        if (!mounted.error().empty())
            GTEST_SKIP() << "cannot mount a " << c.type << " here: " << mounted.error();
        if (c.walked) std::ofstream(root / "mnt" / "inside.txt") << "b";

        // The stop is asked before each entry the walk looks at: a listed /proc or /sys has
        // hundreds.
        std::size_t looked_at = 0;
        const Inventory inventory =
            take_inventory(root.string(), {}, {}, [&] { return ++looked_at, false; });
        EXPECT_EQ(sorted_rel_paths(inventory),
                  (c.walked ? Paths{"a.txt", "mnt/inside.txt"} : Paths{"a.txt"}))
            << c.type;
        EXPECT_TRUE(inventory.unlisted_dirs.empty()) << c.type;
        if (!c.walked) {
            EXPECT_LT(looked_at, 10u) << c.type;
        }
    }
}

TEST(PseudoFileSystems, ABackupFolderOnOneGivesNoFiles) {
    const TempDir tmp;
    const Mounted proc("proc", tmp / "proc");
    if (!proc.error().empty()) GTEST_SKIP() << "cannot mount a proc here: " << proc.error();
    const Inventory inventory = take_inventory((tmp / "proc").string());
    EXPECT_EQ(sorted_rel_paths(inventory), Paths{});
    EXPECT_TRUE(inventory.unlisted_dirs.empty());
}

}  // namespace
}  // namespace talmira
