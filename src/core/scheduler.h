#pragma once
// Checks that happen without the user: a pass over all backups 10 s after start and then
// 900 s after the end of each pass, checking the due ones one at a time in creation order.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "core/check_stops.h"
#include "core/db.h"
#include "core/records.h"

namespace talmira {

inline constexpr std::chrono::seconds kFirstPassDelay{10};
inline constexpr std::chrono::seconds kPassPause{900};

// Seconds after the last check at which a backup is due again, indexed by Schedule (daily,
// weekly, monthly): 1, 7 and 30 days, the last a fixed length rather than a calendar month.
inline constexpr std::array<std::uint32_t, 3> kCheckPeriod = {86'400, 604'800, 2'592'000};

// kCheckPeriod for `schedule`.
std::uint32_t check_period(Schedule schedule);

// Due when never checked, when last_check_at is not RFC 3339 or lies in the future, or when
// at least one period (whole seconds, truncated) has passed.
bool is_due(const Backup& backup, Instant now);

// Whether the folder of a backup whose last check found it absent is back: there and a
// folder, and, when the last check took it for an unplugged disk, on the volume of the
// backup's last good check (`root_volume`).
bool folder_is_back(const Backup& backup, const std::optional<std::string>& root_volume);

// The outcome of a pass's listing: the due ids in creation order, or a poisoned lock. A
// backup whose folder was absent at its last check is due as soon as the folder is back;
// that is looked at after the lock is released (a share that hangs holds up no command).
std::expected<std::vector<std::string>, PoisonedLock> list_due_backups(
    Db& db, const std::function<Instant()>& clock);

// One pass: lists the due backups under the lock, releases it, then runs `check_and_wait`
// for each id in order (it returns when that check has ended, however it ended). A backup
// whose check the user stopped since the pass began is not started again, nor one under full
// verification (`stops`).
// Returns false when the lock is poisoned, which ends the scheduler.
bool run_due_checks(Db& db, const std::function<void(const std::string&)>& check_and_wait,
                    const std::function<Instant()>& clock = now_instant,
                    const CheckStops* stops = nullptr);

// The scheduler's own thread, waiting on the steady clock. It ends only with the process (or
// with the object, for tests) or when the lock is poisoned.
class Scheduler {
  public:
    struct Timing {
        std::chrono::steady_clock::duration first_pass = kFirstPassDelay;
        std::chrono::steady_clock::duration pause = kPassPause;
    };
    Scheduler(Db& db, std::function<void(const std::string&)> check_and_wait, Timing timing,
              const CheckStops* stops = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

  private:
    void loop();
    bool wait_for(std::chrono::steady_clock::duration d);

    Db& db_;
    std::function<void(const std::string&)> check_and_wait_;
    Timing timing_;
    const CheckStops* stops_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts the scheduler with the standard timing; the thread is left to run for the life of
// the process.
void start_scheduler(Db& db, std::function<void(const std::string&)> check_and_wait,
                     const CheckStops* stops = nullptr);

}  // namespace talmira
