#pragma once
// While a check or a full verification runs, the computer does not go to sleep under it: a
// laptop that suspends in the middle of a read leaves the run to a storage that comes back
// unmounted, or not at all.
#include <string_view>

namespace talmira::platform {

// For as long as it lives, the system neither sleeps nor suspends for idleness. Linux:
// logind's Inhibit("sleep:idle", "Тальмира", `why`, "block") on the system bus, its
// descriptor held and closed with the object. Windows: SetThreadExecutionState with
// ES_SYSTEM_REQUIRED, which belongs to the calling thread: the object is made and destroyed
// on one thread. Failing to get it (no logind, a refusal, no answer within a second) leaves
// the object empty and is no error: the run goes on without it. `why` is valid UTF-8.
class SleepInhibitor {
  public:
    SleepInhibitor() = default;
    explicit SleepInhibitor(std::string_view why);
    ~SleepInhibitor();
    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool held() const { return handle_ >= 0; }

  private:
    void release() noexcept;
    // Linux: the inhibitor's descriptor; Windows: 1 while the thread's state is set.
    int handle_ = -1;
};

}  // namespace talmira::platform
