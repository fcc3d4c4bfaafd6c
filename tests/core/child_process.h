#pragma once
// Runs test code in a forked child process: for what must not touch the test process itself
// (a lowered descriptor limit, dropped root rights) or must be seen from another process
// (POSIX locks never conflict with their own process's). Windows has no fork; there only the
// write-lock holder exists, as a connection of this process, since Windows file locks belong
// to a handle, not to a process.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "base/utf8.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace talmira::testing {

#if !defined(_WIN32)

// How many threads this process has now.
inline std::size_t thread_count() {
    std::error_code error;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

// Waits (a few seconds at most) until the threads of runs that have just ended are gone. A
// child gets a copy of every lock held at the fork: one held by a thread on its way out
// (the allocator's, the sanitizer's registry of threads) would never be let go there, and the
// child would hang at its first allocation.
inline void let_ending_threads_go() {
    std::size_t last = thread_count();
    for (int stable = 0, i = 0; stable < 5 && i < 250; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = thread_count();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
}

// Runs `body` in a child and returns the text it returned, or a text starting with "child
// failed" when the child could not run or ended abnormally. A child that does not end in a
// minute is ended, so a test fails rather than hangs.
inline std::string in_child_process(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed: pipe";
    let_ending_threads_go();
    const pid_t pid = ::fork();
    if (pid < 0) return "child failed: fork";
    if (pid == 0) {
        ::alarm(60);
        ::close(fds[0]);
        const std::string out = body();
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no gtest teardown, no atexit handlers in the child
    }
    ::close(fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

// In a child process: gives up root for the `nobody` user, so permission bits apply (tests
// run as root in CI). Does nothing when not root. False when the switch failed.
inline bool drop_root() {
    if (::geteuid() != 0) return true;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return false;
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
           ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
}

#endif

#if defined(_WIN32)
// Another connection holding a write transaction on the SQLite file until this object goes
// away: the other writer of the busy-timeout cases.
class WriteLockHolder {
  public:
    explicit WriteLockHolder(const std::filesystem::path& db_file, int = 60) {
        sqlite3_open(path_to_utf8(db_file).c_str(), &other_);
        holding_ = sqlite3_exec(other_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLockHolder() { sqlite3_close(other_); }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;
    bool holding() const { return holding_; }

  private:
    sqlite3* other_ = nullptr;
    bool holding_ = false;
};
#else
// Another process holding a write transaction on the SQLite file until this object goes
// away (or `seconds` pass): the other writer of the busy-timeout cases.
class WriteLockHolder {
  public:
    explicit WriteLockHolder(const std::filesystem::path& db_file, int seconds = 60) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        let_ending_threads_go();
        pid_ = ::fork();
        if (pid_ == 0) {
            sqlite3* other = nullptr;
            sqlite3_open(path_to_utf8(db_file).c_str(), &other);
            const char c =
                sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
            (void)!::write(ready[1], &c, 1);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            ::_exit(0);
        }
        char c = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~WriteLockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;
    bool holding() const { return holding_; }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};
#endif

}  // namespace talmira::testing
