// Reading a backup leaves the computer as it found it: the reading thread yields the disk and
// the processor, no access time changes, and the page cache keeps what it held (and not what
// it did not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "check_fixture.h"
#include "core/hashing.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

constexpr long kTmpfsMagic = 0x01021994;

// The share of the file's pages in the page cache now.
double resident_share(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return -1;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((size + page - 1) / page);
    const int rc = ::mincore(map, size, pages.data());
    ::munmap(map, size);
    if (rc != 0) return -1;
    std::size_t in = 0;
    for (const unsigned char p : pages) in += p & 1;
    return static_cast<double>(in) / static_cast<double>(pages.size());
}

// Written, on the disk, and out of the page cache.
void write_uncached(const fs::path& file, std::size_t bytes) {
    std::mt19937_64 rng(3);
    std::vector<std::uint64_t> data(bytes / 8);
    for (auto& v : data) v = rng();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), bytes), static_cast<ssize_t>(bytes));
    ASSERT_EQ(::fsync(fd), 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

class GentleReadingTest : public ::testing::Test, public CheckFixture {
  protected:
    GentleReadingTest() { add_backup(folder.string()); }
};

TEST_F(GentleReadingTest, TheCacheKeepsWhatItHeldAndNotWhatItDidNot) {
    struct statfs fs_info {};
    ASSERT_EQ(::statfs(folder.c_str(), &fs_info), 0);
    if (fs_info.f_type == kTmpfsMagic) GTEST_SKIP() << "on tmpfs the page cache is the storage";
    const fs::path cold = folder / "cold.bin", warm = folder / "warm.bin";
    write_uncached(cold, 64u << 20);
    write_uncached(warm, 64u << 20);
    if (resident_share(cold) > 0.05) GTEST_SKIP() << "this file system keeps written pages";
    {
        std::ifstream in(warm, std::ios::binary);
        std::vector<char> sink(1 << 20);
        while (in.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
        }
    }
    ASSERT_GT(resident_share(warm), 0.95);

    for (const fs::path& file : {cold, warm})
        ASSERT_TRUE(read_file_content(folder, file.filename(), std::nullopt));
    EXPECT_LE(resident_share(cold), 0.05);
    EXPECT_GE(resident_share(warm), 0.95);
}

TEST_F(GentleReadingTest, ACheckChangesNoAccessTime) {
    const std::int64_t t = now_instant().seconds - 3600;
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i) files.push_back(write("f" + std::to_string(i), "content", t));
    const timespec year_2020{1'577'836'800, 0};  // 2020-01-01T00:00:00Z
    for (const auto& file : files) {
        const timespec times[2] = {year_2020, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_sampled, 20);  // every file was read
    for (const auto& file : files) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, year_2020.tv_sec) << file;
    }
}

// What the system says of the thread that reads, while it reads and after.
TEST_F(GentleReadingTest, TheReadingThreadYieldsTheDiskAndTheProcessor) {
    constexpr int kWhoProcess = 1, kClassShift = 13, kClassIdle = 3;
    write("a.txt", "a");
    long io_class_while = -1, io_class_after = -1, io_class_before = -1;
    int nice_while = -100;
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        io_class_while = ::syscall(SYS_ioprio_get, kWhoProcess, 0) >> kClassShift;
        nice_while = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        return read_inventory_file(root, e, on_read);
    };
    // On a thread of its own: the nice value stays with the thread that read.
    std::thread reading([&] {
        io_class_before = ::syscall(SYS_ioprio_get, kWhoProcess, 0) >> kClassShift;
        EXPECT_TRUE(check());
        io_class_after = ::syscall(SYS_ioprio_get, kWhoProcess, 0) >> kClassShift;
    });
    reading.join();
    EXPECT_EQ(io_class_while, kClassIdle);
    EXPECT_GE(nice_while, 10);
    EXPECT_EQ(io_class_after, io_class_before);
    EXPECT_NE(io_class_before, kClassIdle);
}

}  // namespace
}  // namespace talmira
