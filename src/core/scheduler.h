#pragma once
// Checks that happen without the user: a pass over all backups 10 s after start and then
// 900 s after the end of each pass, checking the due ones one at a time in creation order.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "core/check_stops.h"
#include "core/db.h"
#include "core/power_gate.h"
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

// Starts the check of the backup with the id and tells `ended` once it has ended, however it
// ended (the check runner's submit).
using StartCheck = std::function<void(const std::string& backup_id, std::function<void()> ended)>;

// One pass: lists the due backups under the lock, releases it, then starts the check of each
// in order, each once the one before has ended; `done` is told after the last, with false
// when the lock is poisoned, which ends the scheduler. A backup whose check the user stopped
// since the pass began is not started again, nor one under full verification (`stops`).
// Nothing waits for a check: the pass goes on from the end of each. While `power` holds (on
// battery, see power_gate.h) the pass starts none of the due checks and tells the gate which
// it left for mains.
void run_due_checks(Db& db, StartCheck start, std::function<void(bool)> done,
                    const std::function<Instant()>& clock = now_instant,
                    const CheckStops* stops = nullptr, PowerGate* power = nullptr);

// The scheduler's own thread, a timer on the steady clock: it starts a pass at its time, and
// the pass's end sets the next. It ends only with the process (or with the object, for
// tests) or when the lock is poisoned. When `power` stops holding (mains came back, or the
// user let checks run from the battery), the next pass starts at once: what waited for it is
// checked then, not a pause later.
class Scheduler {
  public:
    struct Timing {
        std::chrono::steady_clock::duration first_pass = kFirstPassDelay;
        std::chrono::steady_clock::duration pause = kPassPause;
    };
    Scheduler(Db& db, StartCheck start, Timing timing, const CheckStops* stops = nullptr,
              PowerGate* power = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

  private:
    // Shared with the pass under way, which may end after the scheduler.
    struct Clock {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<std::chrono::steady_clock::time_point> next_pass;  // none while one runs
        bool stopping = false;
        bool woken = false;  // the pass under way is followed by the next at once
    };
    void loop();

    Db& db_;
    StartCheck start_;
    Timing timing_;
    const CheckStops* stops_;
    PowerGate* power_;
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    PowerGate::Subscription woken_by_power_;
    std::thread thread_;
};

// Starts the scheduler with the standard timing; the thread is left to run for the life of
// the process.
void start_scheduler(Db& db, StartCheck start, const CheckStops* stops = nullptr,
                     PowerGate* power = nullptr);

}  // namespace talmira
