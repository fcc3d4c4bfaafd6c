#pragma once
// Another program on the same database holding a backup's run lock, as the app or talmira-cli
// does while it runs a check or a full verification of it. This program's own runs are known
// to it as its own, so the holder must be another process: a forked child taking the lock
// with take_run_lock. Windows has no fork; there a lock file taken and written as
// take_run_lock does stands in for it.
#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "core/run_lock.h"
#include "platform/file_lock.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace talmira::testing {

class OtherProgram {
  public:
    OtherProgram(const std::filesystem::path& database_file, const std::string& backup_id,
                 RunKind kind) {
#if defined(_WIN32)
        auto taken = platform::FileLock::try_lock(run_lock_file(database_file, backup_id));
        if (taken && *taken &&
            (*taken)->write_note(kind == RunKind::verification ? "verification" : "check"))
            lock_ = std::move(*taken);
        holding_ = lock_.has_value();
#else
        int ready[2];
        int done[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(done) != 0) return;
        let_ending_threads_go();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            std::optional<HeldRunLock> held;
            if (auto taken = take_run_lock(database_file, backup_id, kind))
                held = std::move(*taken);
            const char said = held && held->lock ? '1' : '0';
            if (::write(ready[1], &said, 1) != 1) ::_exit(3);
            char end = 0;
            // Until the test lets it go, or has it crash: gone without a word, as a program
            // killed or cut off by a power cut.
            if (::read(done[0], &end, 1) == 1 && end == 'c') ::_exit(0);
            held = std::nullopt;  // let go as a program that ends well does
            ::_exit(0);           // no gtest teardown, no atexit handlers in the child
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char said = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == '1';
        ::close(ready[0]);
#endif
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    // The other program ends, and its lock goes with it.
    ~OtherProgram() {
#if !defined(_WIN32)
        if (done_ >= 0) ::close(done_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
#endif
    }

    bool holding() const {
        return holding_;
    }

#if !defined(_WIN32)
    // The other program ends without letting go of anything itself: the system takes its lock
    // back, and what it wrote in the lock file stays.
    void crash() {
        if (done_ < 0) return;
        const char end = 'c';
        (void)!::write(done_, &end, 1);
        ::close(done_);
        done_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
#endif

  private:
    bool holding_ = false;
#if defined(_WIN32)
    std::optional<platform::FileLock> lock_;
#else
    pid_t pid_ = -1;
    int done_ = -1;
#endif
};

}  // namespace talmira::testing
