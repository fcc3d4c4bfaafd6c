#pragma once
// Every check and full verification of one program goes through its runner: the page's
// commands, the scheduler and talmira-cli hand it runs and hear how each ended. It is where
// a run's stop, its storage's stall and another program's run of the same backup meet:
//
// - A run is registered at once (CheckStops): one that another run of its backup excludes
//   is refused, and a stop reaches it wherever it is.
// - It then takes its backup's lock against other programs (run_lock.h). Held there, it
//   waits without a thread and without holding up the checks of other backups, or is
//   refused at once when the environment says not to wait.
// - Checks go to the storage one at a time, in the order they came: a check holds the
//   database only for its own statements, so the line, not the `Db` lock, keeps two checks
//   from walking and reading at once. A check whose storage has gone quiet lets the next one
//   go. Full verifications and heals, which the user asks for and waits on, do not wait in
//   the line.
// - A run let go is driven on a thread of its own (drive_run), which ends with it. A run
//   stopped before it was let go is driven too, to its stopped end at once.
//
// The runner's own thread does the waiting and the letting go; it touches neither the
// database nor a backup's storage, so nothing it does can hang.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/check_run.h"
#include "core/check_stops.h"
#include "core/reason.h"

namespace talmira {

// Why a run could not be taken: the backup has a run in this program that excludes it.
inline constexpr std::string_view kCheckBesideVerificationMessage =
    "Сейчас идёт полная проверка этого бэкапа — обычная проверка не нужна, пока она не "
    "закончится";
inline constexpr std::string_view kVerificationBesideCheckMessage =
    "Этот бэкап сейчас проверяется — полную проверку можно начать, когда проверка закончится";
inline constexpr std::string_view kVerificationRunningMessage =
    "Полная проверка этого бэкапа уже идёт";
inline constexpr std::string_view kHealBesideCheckMessage =
    "Этот бэкап сейчас проверяется — восстановить файлы можно, когда проверка закончится";
inline constexpr std::string_view kCheckBesideHealMessage =
    "Сейчас восстанавливаются файлы этого бэкапа — проверить его можно, когда это закончится";
inline constexpr std::string_view kHealRunningMessage = "Файлы этого бэкапа уже восстанавливаются";
inline constexpr std::string_view kAcceptWhileCheckedMessage =
    "Этот бэкап сейчас проверяется — принять изменения можно, когда проверка закончится";
inline constexpr std::string_view kSettlingRunningMessage =
    "С изменёнными файлами этого бэкапа сейчас уже работают — попробуйте, когда это закончится";

// Put before the message of an exception that ended a run.
inline constexpr std::string_view kCheckFailedLeadIn = "Проверка не удалась: ";

class CheckRunner {
  public:
    using Result = std::expected<CheckEnd, Failure>;
    using Ended = std::function<void(Result)>;

    // The environment outlives the runner; its fields are read when each run is let go.
    explicit CheckRunner(CheckEnv& env);
    // Stops every run that waits or runs, and returns once each has ended and been told.
    ~CheckRunner();
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    // Hands over a run of `kind` of the backup; `ended` is told once how it ended, on a
    // thread of the runner, never before this returns. Any thread.
    // A heal puts right the files `heal` names.
    void submit(RunKind kind, std::string backup_id, Ended ended, HealRequest heal = {});
    // The same, for a caller with nothing else to do meanwhile: returns how it ended.
    Result run(RunKind kind, std::string_view backup_id, HealRequest heal = {});

    // The registry of runs: who runs, and the user's requests to stop them.
    CheckStops& stops() { return stops_; }
    const CheckStops& stops() const { return stops_; }

  private:
    struct Job;
    void dispatch();
    // Tries to take the job's lock against other programs: false while another holds it.
    bool take_lock(Job& job);
    // Drives the job on a thread of its own; `in_line`: it holds the line of checks.
    void start(std::shared_ptr<Job> job, bool in_line);
    void leave_line(Job& job);

    CheckEnv& env_;
    CheckStops stops_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<std::shared_ptr<Job>> arrived_;
    bool line_busy_ = false;
    std::size_t driving_ = 0;
    bool closing_ = false;
    // The dispatching thread's own: runs that wait for another program's lock, and checks
    // that wait for their turn.
    std::deque<std::shared_ptr<Job>> held_elsewhere_;
    std::deque<std::shared_ptr<Job>> line_;
    std::thread thread_;
};

}  // namespace talmira
