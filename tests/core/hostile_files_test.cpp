// A hostile disk: files swapped between the walk that lists them and the hash that reads
// them, and a tree deeper than any path the system accepts. A swap makes the file unreadable
// for that check, never a hang and never the content of something else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "check_fixture.h"
#include "child_process.h"
#include "core/hashing.h"
#include "core/inventory.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::CheckFixture;
using testing::TempDir;

TEST(HashWhatTheWalkFound, ASwappedFileIsUnreadableAndNeverWaitedOn) {
    TempDir tmp;
    const fs::path folder = tmp / "backup";
    fs::create_directories(folder / "sub");
    std::ofstream(tmp / "outside.txt") << "not in the backup";
    const auto replace = [](const fs::path& p, const std::function<void()>& put) {
        fs::remove(p);
        put();
    };
    const struct Case {
        const char* name;
        std::function<void(const fs::path&)> swap;
        const char* outcome;  // what the hash makes of it
    } cases[] = {
        {"fifo",
         [&](const fs::path& p) { replace(p, [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }); },
         "unreadable: "},
        {"link-to-a-device",
         [&](const fs::path& p) { replace(p, [&] { fs::create_symlink("/dev/zero", p); }); },
         "unreadable: "},
        {"link-outside",
         [&](const fs::path& p) {
             replace(p, [&] { fs::create_symlink(tmp / "outside.txt", p); });
         },
         "unreadable: "},
        {"directory", [&](const fs::path& p) { replace(p, [&] { fs::create_directory(p); }); },
         "unreadable: "},
        // Made before the old one goes, so it cannot get the same inode back.
        {"another-file",
         [&](const fs::path& p) {
             std::ofstream(tmp / "new") << "the same name, another file";
             fs::rename(tmp / "new", p);
         },
         "unreadable: "},
        // The folder it was in is not there any more: the file is gone from where it was,
        // and nothing is read through the link.
        {"folder-became-a-link",
         [&](const fs::path& p) {
             fs::remove_all(p.parent_path());
             fs::create_directory_symlink(tmp.path(), p.parent_path());
         },
         "gone: "},
    };
    for (const auto& c : cases) {
        const fs::path rel = std::string(c.name) == "folder-became-a-link" ? fs::path("sub/deep/f")
                                                                           : fs::path(c.name);
        fs::create_directories((folder / rel).parent_path());
        std::ofstream(folder / rel) << "original";
    }
    const auto taken = take_inventory(folder.string());
    const auto& inventory = taken.files;
    ASSERT_EQ(inventory.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto entry = std::ranges::find_if(inventory, [&](const FileEntry& e) {
            return e.rel_path == c.name ||
                   (e.rel_path == "sub/deep/f" && std::string(c.name) == "folder-became-a-link");
        });
        ASSERT_NE(entry, inventory.end()) << c.name;
        c.swap(folder / entry->native_relative());
        // In a child with an alarm: a hash that waited on the FIFO or read /dev/zero for ever
        // would be killed and fail the case instead of holding up the suite.
        const std::string out = testing::in_child_process([&]() -> std::string {
            ::alarm(20);
            const auto hash = hash_file(folder, entry->native_relative(), entry->id());
            if (hash) return "hash " + *hash;
            return std::string(hash.error().gone() ? "gone: " : "unreadable: ") +
                   hash.error().message;
        });
        EXPECT_TRUE(out.starts_with(c.outcome)) << c.name << ": " << out;
    }
}

// mkdir and open through *at calls: the path of the bottom is longer than PATH_MAX, so no
// call that takes the whole path can reach it.
int make_deep_tree(const fs::path& root, int levels, const std::string& name) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && dir >= 0; ++i) {
        ::mkdirat(dir, name.c_str(), 0755);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

void write_at(int dir, const char* name, std::string_view content, std::int64_t mtime) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

class DeepTreeTest : public ::testing::Test, public CheckFixture {
  protected:
    ~DeepTreeTest() override {
        // std::filesystem cannot remove what it cannot name; rm walks with *at calls.
        (void)!std::system(("rm -rf '" + folder.string() + "'").c_str());
    }
};

TEST_F(DeepTreeTest, FilesDeeperThanAnyPathAreFingerprintedAndCompared) {
    add_backup(folder.string());
    const std::int64_t t = now_instant().seconds - 3600;
    const int bottom = make_deep_tree(folder, 30, std::string(200, 'd'));  // 6000+ bytes deep
    ASSERT_GE(bottom, 0);
    write_at(bottom, "deep-1.bin", "one", t);
    write_at(bottom, "deep-2.bin", "two", t);
    write("top.txt", "top", t);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_scanned, 3);
    EXPECT_EQ(last_run().files_sampled, 3);
    EXPECT_EQ(rows(), 3);  // all three fingerprinted, the deep ones too

    write_at(bottom, "deep-2.bin", "TWO", t);  // same date, other content
    ::close(bottom);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_changed_unexpectedly, 1);
    EXPECT_EQ(last_run().files_missing, 0);
}

}  // namespace
}  // namespace talmira
