// A backup on its own file system, mounted at a folder: the disk unmounted between checks
// leaves the mount point with whatever lies under it. That is not the backup with its files
// vanished: the check says the disk seems not connected, keeps every fingerprint, and once
// the disk is back finds what changed on it meanwhile. Needs the right to mount (root, as in
// CI); skipped with the reason otherwise.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "check_fixture.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

class UnpluggedDiskTest : public ::testing::Test, public CheckFixture {
  protected:
    // The disk: a tmpfs of its own; plugged in: bound onto the mount point.
    fs::path disk = tmp / "disk";
    fs::path mount_point = tmp / "media" / "backup";

    void SetUp() override {
        fs::create_directories(disk);
        fs::create_directories(mount_point);
        std::ofstream(mount_point / "README.txt") << "mount the backup disk here\n";
        if (::mount("talmira-test", disk.c_str(), "tmpfs", 0, "size=16m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_disk_ = true;
    }
    void TearDown() override {
        unplug();
        if (mounted_disk_) ::umount2(disk.c_str(), MNT_DETACH);
    }
    void plug() {
        ASSERT_EQ(::mount(disk.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        plugged_ = true;
    }
    void unplug() {
        if (plugged_) {
            ASSERT_EQ(::umount2(mount_point.c_str(), 0), 0) << std::strerror(errno);
        }
        plugged_ = false;
    }

    // The backup: 100 files on the disk, plugged in and checked once, all in order.
    void check_plugged_backup() {
        for (int i = 0; i < 100; ++i) {
            const fs::path p = disk / ("f" + std::to_string(100 + i) + ".bin");
            std::ofstream(p, std::ios::binary) << "photo " << i;
            set_mtime(p, t);
        }
        plug();
        add_backup(mount_point.string());
        ASSERT_TRUE(check());
        ASSERT_EQ(last_run().status, CheckStatus::ok);
    }
    std::string fingerprints() {
        return scalar(
            "SELECT group_concat(rel_path || hash || ifnull(vanished_at, '-')) FROM file_hashes");
    }
    const std::int64_t t = now_instant().seconds - 3600;

  private:
    bool mounted_disk_ = false;
    bool plugged_ = false;
};

TEST_F(UnpluggedDiskTest, AnUnpluggedDiskIsNotABackupWhoseFilesVanished) {
    check_plugged_backup();
    const std::string before = fingerprints();

    unplug();
    for (int i = 0; i < 2; ++i) {
        announcer.clear();
        ASSERT_TRUE(check());
        const CheckRun run = last_run();
        EXPECT_EQ(run.status, CheckStatus::warning);
        EXPECT_EQ(run.message, kDiskNotConnectedMessage);
        EXPECT_EQ(run.files_missing, 0);
        EXPECT_EQ(fingerprints(), before);
        ASSERT_EQ(announcer.notifications.size(), 1u);
        EXPECT_EQ(announcer.notifications[0].second, kDiskNotConnectedMessage);
    }

    // While it was away (in another machine), a file went bad behind its date.
    {
        const fs::path victim = disk / "f100.bin";
        std::ofstream(victim, std::ios::binary) << "PHOTO 0";
        set_mtime(victim, t);
    }
    plug();
    ASSERT_TRUE(check());
    const CheckRun back = last_run();
    EXPECT_EQ(back.status, CheckStatus::error) << back.message;
    EXPECT_EQ(back.files_changed_unexpectedly, 1);
    EXPECT_EQ(back.files_missing, 0);
    EXPECT_EQ(scalar("SELECT rel_path FROM check_files WHERE kind = 'changed'"), "f100.bin");
}

// The mount point left empty by the unmounted disk is the same case as one holding a stray
// file: the disk is not connected, and every fingerprint waits for it.
TEST_F(UnpluggedDiskTest, AnEmptyMountPointIsADiskNotConnected) {
    fs::remove(mount_point / "README.txt");
    check_plugged_backup();
    const std::string before = fingerprints();
    unplug();
    ASSERT_TRUE(fs::is_empty(mount_point));
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::warning);
    EXPECT_EQ(last_run().message, kDiskNotConnectedMessage);
    EXPECT_EQ(fingerprints(), before);
}

}  // namespace
}  // namespace talmira
