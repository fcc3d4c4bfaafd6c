#pragma once
// A stand-in for a system call that never returns: whoever passes `hold()` waits until the
// test opens the gate. Held by a shared pointer in the stand-in readers and walks, so it
// outlives a run that left its worker waiting here.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace talmira::testing {

class StorageGate {
  public:
    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Whether someone is held within `limit` (a guard against a test that would hang).
    bool wait_held(int n = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_ >= n; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

}  // namespace talmira::testing
