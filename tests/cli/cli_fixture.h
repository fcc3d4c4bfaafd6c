#pragma once
// A database of its own for each test, backup folders to fill, and what another program does
// to a backup: hold its lock while it checks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../core/temp_dir.h"
#include "base/utf8.h"
#include "cli_process.h"
#include "core/wire.h"

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace talmira::testing {

// A path from UTF-8 text: "Фото"_p. A narrow string alone would be read in the ANSI code
// page on Windows.
inline std::filesystem::path operator""_p(const char* text, std::size_t n) {
    return path_from_utf8(std::string_view(text, n));
}

inline void write_file(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// `count` small files, each of its own content, named `stem` and a number.
inline void write_files(const std::filesystem::path& folder, int count,
                        const std::string& stem = "файл-") {
    for (int i = 0; i < count; ++i) {
        const auto n = std::to_string(i + 10);
        write_file(folder / path_from_utf8(stem + n + ".dat"),
                   "содержимое " + n + std::string(static_cast<std::size_t>(i) * 37 + 100, 'x'));
    }
}

// Files that take long to read and no room on the disk: sparse files, whose holes read as
// zeros. A first check reads each new file whole, several gigabytes here; the tests that
// need a check in progress never let it end.
inline void write_sparse_files(const std::filesystem::path& folder, int count,
                               std::uintmax_t size) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const auto file = folder / path_from_utf8("том-" + std::to_string(i) + ".img");
        std::ofstream(file, std::ios::binary) << "заголовок тома";
#if defined(_WIN32)
        // NTFS would give the file clusters of its own without this; Wine's file systems
        // are sparse anyway and may refuse the request.
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD returned = 0;
            ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
            ::CloseHandle(h);
        }
#endif
        std::filesystem::resize_file(file, size);
    }
}

// The lock of a backup, as another program holds it while it checks the backup (the app or
// another talmira-cli): an exclusive flock() of the file on POSIX, LockFileEx of its first
// byte on Windows.
class HeldLock {
  public:
    // Takes the lock, waiting for it when it is held.
    explicit HeldLock(const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
#if defined(_WIN32)
        handle_ = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at{};
        held_ = handle_ != INVALID_HANDLE_VALUE &&
                ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
#else
        // Closed on exec: a program this test starts must not inherit the lock.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
#endif
    }
    ~HeldLock() {
        release();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const {
        return held_;
    }

    void release() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
#endif
        held_ = false;
    }

    // Whether some holder has the lock now. Asking takes the lock for a moment when it is free.
    static bool taken(const std::filesystem::path& file) {
#if defined(_WIN32)
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        const bool got =
            ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
        ::CloseHandle(h);
        return !got;
#else
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return busy;
#endif
    }

  private:
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

class CliTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::filesystem::path db = tmp.path() / "данные"_p / "talmira.sqlite3"_p;

    CliTest() { std::filesystem::create_directories(db.parent_path()); }

    std::vector<std::string> with_db(const std::vector<std::string>& args) const {
        std::vector<std::string> out{"--db", path_to_utf8(db)};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }

    CliResult cli(const std::vector<std::string>& args, const Launch& how = {}) const {
        return run_cli(with_db(args), how);
    }

    // The JSON the command prints with --json, once it has succeeded; null when it did not.
    Json json(std::vector<std::string> args) const {
        args.push_back("--json");
        const auto run = cli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        auto parsed = parse_json_strict(run.out);
        EXPECT_TRUE(parsed.has_value()) << run.out;
        return parsed ? *parsed : Json();
    }

    // Adds the folder as a backup; its id.
    std::string add(const std::filesystem::path& folder, const std::string& name) const {
        const auto added = json({"add", path_to_utf8(folder), "--name", name});
        return added.is_object() ? added.value("id", std::string()) : std::string();
    }

    Json history(const std::string& backup) const { return json({"history", backup}); }

    // Where another program locks the backup while it checks it.
    std::filesystem::path lock_file(const std::string& backup_id) const {
        return db.parent_path() / "locks" / path_from_utf8(backup_id + ".lock");
    }

    // Waits until the backup's lock is held (the process checks it now); false when the
    // process ended first.
    static bool wait_until_locked(const std::filesystem::path& lock, const CliProcess& process) {
        while (process.outputs_open()) {
            if (HeldLock::taken(lock)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Why a user's request to stop cannot be sent from this test process, if it cannot: Wine
// gives a process started without a terminal no console (GenerateConsoleCtrlEvent fails with
// ERROR_INVALID_ACCESS, AllocConsole with ERROR_ACCESS_DENIED), and a console control event
// reaches only the processes of the sender's console.
inline std::optional<std::string> stop_cannot_be_sent() {
#if defined(_WIN32)
    if (under_wine() && ::GetConsoleWindow() == nullptr)
        return "Wine gave this test no console, so no CTRL_BREAK_EVENT can be sent";
#endif
    return std::nullopt;
}

// Asks the process to stop as a user would. Should Wine still not deliver the event, the
// process is ended instead, and the answer says why the case cannot be judged there.
inline std::optional<std::string> ask_to_stop(CliProcess& process, StopRequest how) {
    if (auto why = stop_cannot_be_sent()) {
        process.kill();
        return why;
    }
    const bool sent = process.request_stop(how);
    if (under_wine() && !(sent && process.wait_for_end(std::chrono::minutes(1)))) {
        process.kill();
        return "Wine did not deliver CTRL_BREAK_EVENT to the program";
    }
    EXPECT_TRUE(sent);
    return std::nullopt;
}

// Expects what every refusal looks like: the code, nothing on standard output, one line on
// standard error that starts with the program's name.
inline void expect_refusal(const CliResult& run, int code) {
    EXPECT_EQ(run.code, code) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("talmira-cli: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
}

}  // namespace talmira::testing
