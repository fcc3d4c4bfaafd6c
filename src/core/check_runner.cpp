#include "core/check_runner.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "core/run_lock.h"

namespace talmira {
namespace {

// How often the runner looks at the runs that wait: a stop, another program's lock let go.
constexpr std::chrono::milliseconds kPoll{50};

Failure refusal(RunKind wanted, RunKind in_the_way) {
    std::string_view text;
    const bool settling = in_the_way == RunKind::heal || in_the_way == RunKind::accept;
    if (wanted == RunKind::accept)
        text = settling ? kSettlingRunningMessage : kAcceptWhileCheckedMessage;
    else if (in_the_way == RunKind::accept)
        text = kSettlingRunningMessage;
    else if (in_the_way == RunKind::heal)
        text = wanted == RunKind::heal ? kHealRunningMessage : kCheckBesideHealMessage;
    else if (wanted == RunKind::heal)
        text = kHealBesideCheckMessage;
    else
        text = wanted == RunKind::check       ? kCheckBesideVerificationMessage
               : in_the_way == RunKind::check ? kVerificationBesideCheckMessage
                                              : kVerificationRunningMessage;
    return {Reason::busy_here, std::string(text)};
}

}  // namespace

struct CheckRunner::Job {
    RunKind kind;
    std::string backup_id;
    HealRequest heal;
    Ended ended;
    std::optional<CheckStops::Ticket> ticket;  // none: refused
    std::optional<Failure> refused;
    std::optional<HeldRunLock> lock;
    bool told_waiting = false;
    std::atomic<bool> in_line{false};

    bool stop_requested() const { return ticket && ticket->stop_requested(); }
    // Told once, then let go of: whatever the callback holds goes with it. The run is over
    // before anyone hears of it: its lock let go and its registration given up, so that a run
    // asked for in answer is not refused.
    void tell(Result result) {
        lock.reset();
        ticket.reset();
        Ended once = std::exchange(ended, {});
        if (!once) return;
        try {
            once(std::move(result));
        } catch (...) {
            // The caller's business; the runner goes on.
        }
    }
};

CheckRunner::CheckRunner(CheckEnv& env) : env_(env), thread_([this] { dispatch(); }) {}

CheckRunner::~CheckRunner() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    stops_.request_stop_all();
    changed_.notify_all();
    thread_.join();
}

void CheckRunner::submit(RunKind kind, std::string backup_id, Ended ended, HealRequest heal) {
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->backup_id = std::move(backup_id);
    job->heal = std::move(heal);
    job->ended = std::move(ended);
    // Registered at once, so that a run still waiting can be stopped, and one that another run
    // of its backup excludes is refused in the order it came.
    if (auto entered = stops_.try_enter(job->backup_id, kind))
        job->ticket.emplace(std::move(*entered));
    else
        job->refused = refusal(kind, entered.error());
    {
        const std::lock_guard lock(mutex_);
        arrived_.push_back(std::move(job));
    }
    changed_.notify_all();
}

CheckRunner::Result CheckRunner::run(RunKind kind, std::string_view backup_id, HealRequest heal) {
    auto ended = std::make_shared<std::promise<Result>>();
    auto result = ended->get_future();
    submit(
        kind, std::string(backup_id), [ended](Result r) { ended->set_value(std::move(r)); },
        std::move(heal));
    return result.get();
}

bool CheckRunner::take_lock(Job& job) {
    auto taken = take_run_lock(env_.database_file, job.backup_id, job.kind);
    if (!taken) return false;
    job.lock.emplace(std::move(*taken));
    return true;
}

void CheckRunner::dispatch() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [&] {
            return (closing_ && driving_ == 0) || !arrived_.empty() ||
                   (!line_busy_ && !line_.empty());
        };
        // Idle, it sleeps until told; only runs that wait have a stop or a lock to look at.
        if (held_elsewhere_.empty() && line_.empty())
            changed_.wait(lock, ready);
        else
            changed_.wait_for(lock, kPoll, ready);
        for (auto& job : arrived_) held_elsewhere_.push_back(std::move(job));
        arrived_.clear();
        const bool closing = closing_;
        lock.unlock();

        // Waiting for their lock: in the order they came, each let go the moment it has it.
        for (auto it = held_elsewhere_.begin(); it != held_elsewhere_.end();) {
            const std::shared_ptr<Job> job = *it;
            if (job->refused) {
                job->tell(std::unexpected(*job->refused));
            } else if (closing) {
                job->tell(CheckEnd{.stopped = true});
            } else if (job->stop_requested()) {
                start(job, false);  // to its stopped end
            } else if (take_lock(*job)) {
                if (job->kind == RunKind::check)
                    line_.push_back(job);
                else
                    start(job, false);
            } else if (!env_.wait_elsewhere) {
                job->tell(std::unexpected(
                    Failure{Reason::busy_elsewhere, std::string(kRunElsewhereMessage)}));
            } else {
                if (!job->told_waiting && env_.on_waiting_elsewhere) {
                    job->told_waiting = true;
                    env_.on_waiting_elsewhere(job->backup_id);
                }
                ++it;
                continue;
            }
            it = held_elsewhere_.erase(it);
        }

        // Waiting for their turn: a stopped one leaves the line at once.
        for (auto it = line_.begin(); it != line_.end();) {
            if (closing) {
                (*it)->tell(CheckEnd{.stopped = true});
            } else if ((*it)->stop_requested()) {
                start(*it, false);
            } else {
                ++it;
                continue;
            }
            it = line_.erase(it);
        }

        lock.lock();
        if (!line_busy_ && !line_.empty()) {
            line_busy_ = true;
            std::shared_ptr<Job> next = std::move(line_.front());
            line_.pop_front();
            lock.unlock();
            start(std::move(next), true);
            lock.lock();
        }
        if (closing_ && arrived_.empty() && held_elsewhere_.empty() && line_.empty() &&
            driving_ == 0)
            return;
    }
}

void CheckRunner::start(std::shared_ptr<Job> job, bool in_line) {
    job->in_line = in_line;
    {
        const std::lock_guard lock(mutex_);
        ++driving_;
    }
    std::thread([this, job = std::move(job)] {
        Result result = [&]() -> Result {
            try {
                return drive_run(env_, RunTurn{job->kind, job->backup_id, *job->ticket,
                                               [this, job] { leave_line(*job); }, &job->heal});
            } catch (const std::exception& e) {
                return std::unexpected(
                    Failure{Reason::internal_fault, std::string(kCheckFailedLeadIn) + e.what()});
            } catch (...) {
                return std::unexpected(
                    Failure{Reason::internal_fault,
                            std::string(kCheckFailedLeadIn) + "неизвестная ошибка"});
            }
        }();
        leave_line(*job);
        job->tell(std::move(result));
        const std::lock_guard lock(mutex_);
        --driving_;
        // Under the lock: once it is let go, the runner may be gone.
        changed_.notify_all();
    }).detach();
}

void CheckRunner::leave_line(Job& job) {
    if (!job.in_line.exchange(false)) return;
    {
        const std::lock_guard lock(mutex_);
        line_busy_ = false;
    }
    changed_.notify_all();
}

}  // namespace talmira
