/*
 * Receives a command by name with JSON arguments and sends it where it can run: checks,
 * verifications, heals and accepted changes to the runner, test pings and alerts to their senders,
 * and the remaining commands to a queue served by one thread of its own. Results come back through
 * the answer callback, often after handle has returned, so each job holds its own copy of it. The
 * mutex guards the queue and the closing flag, which are all that callers and the thread share
 * here.
 */
#include "core/command_desk.h"

#include <exception>
#include <utility>
#include <variant>

namespace talmira {
namespace {

// No exception may leave a thread: it becomes a program fault, answered.
template <class F>
CommandResult guarded(F&& body) noexcept {
    // A fault takes the same form as a refused command, so callers have one kind of failure to
    // pass on.
    try {
        return body();
    } catch (const std::exception& e) {
        return std::unexpected(Failure{Reason::internal_fault, program_fault_text(e.what())});
    } catch (...) {
        return std::unexpected(
            Failure{Reason::internal_fault, program_fault_text("unknown exception")});
    }
}

// A test ping's or a test alert's answer to the page.
Json answer_of_test(const PingTestResult& result) {
    return Json{{"delivered", result.delivered}, {"message", result.message}};
}

}  // namespace

// The thread starts serving during construction and uses the mutex, the condition and the queue at
// once. Members are initialised in the order the class declares them, not the order of this list,
// so thread_ has to be declared after all of those.
CommandDesk::CommandDesk(Db& db, CheckRunner& runner, MetricsExporter* metrics,
                         std::filesystem::path database_file, PingOutbox* pings,
                         AlertSender* alerts, PowerGate* power)
    : db_(db),
      runner_(runner),
      metrics_(metrics),
      pings_(pings),
      alerts_(alerts),
      power_(power),
      database_file_(std::move(database_file)),
      thread_([this] { serve(); }) {}

CommandDesk::~CommandDesk() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so that serve cannot miss it between testing its condition and going
        // to sleep. Jobs not yet begun are dropped without an answer.
        closing_ = true;
        jobs_.clear();
    }
    posted_.notify_all();
    // Waits for the job in progress. The lock must be released by now, because serve takes it
    // again before it sees the flag.
    thread_.join();
}

void CommandDesk::handle(std::string_view name, const Json& args, Answer answer) {
    auto parsed = guarded([&]() -> CommandResult {
        auto read = parse_command_args(name, args);
        if (!read) return std::unexpected(std::move(read.error()));
        if (const auto* check = std::get_if<RunCheckNowArgs>(&*read)) {
            runner_.submit(RunKind::check, check->id,
                           [answer](CheckRunner::Result end) { answer(answer_of_run(end)); });
        } else if (const auto* verify = std::get_if<VerifyBackupArgs>(&*read)) {
            runner_.submit(RunKind::verification, verify->id,
                           [answer](CheckRunner::Result end) { answer(answer_of_run(end)); });
        } else if (const auto* heal = std::get_if<HealFilesArgs>(&*read)) {
            runner_.submit(
                RunKind::heal, heal->id,
                [answer](CheckRunner::Result end) { answer(answer_of_heal(end)); }, heal->request);
        } else if (const auto* accept = std::get_if<AcceptChangesArgs>(&*read)) {
            // A check of the backup compares with the content it loaded, and would mark the
            // files again: the runner keeps the two apart.
            runner_.submit(RunKind::accept, accept->id,
                           [answer](CheckRunner::Result end) { answer(answer_of_accept(end)); });
        } else if (const auto* ping = std::get_if<SendTestPingArgs>(&*read)) {
            if (!pings_) return std::unexpected(bad_call("no pings are sent here"));
            pings_->test(ping->ping_url,
                         [answer](PingTestResult result) { answer(answer_of_test(result)); });
        } else if (const auto* alert = std::get_if<SendTestAlertArgs>(&*read)) {
            if (!alerts_) return std::unexpected(bad_call("no alerts are sent here"));
            // The address is read from the database: on the desk's thread, like the other
            // commands that read it.
            post([this, id = alert->id, answer] {
                alerts_->test(id,
                              [answer](PingTestResult result) { answer(answer_of_test(result)); });
            });
        } else if (const auto* stop = std::get_if<StopCheckArgs>(&*read)) {
            // Answered at once on the caller's thread, so a stop does not wait behind queued
            // commands.
            answer(stop_check(runner_.stops(), stop->id));
        } else {
            post([this, args = std::move(*read), answer] {
                // The outer guard has returned before this job runs. Without its own, an exception
                // would end in serve's empty handler and the page would get no answer.
                answer(guarded([&] {
                    return run_inline_command(db_, args, &runner_.stops(), metrics_, database_file_,
                                              power_);
                }));
            });
        }
        return Json(nullptr);
    });
    // Only a refusal of the call itself is answered here; the rest answers on its own.
    if (!parsed) answer(std::move(parsed));
}

void CommandDesk::post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        // A job posted once closing has begun is dropped silently, since nothing would run it.
        if (closing_) return;
        jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
}

void CommandDesk::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition is tested before sleeping and after each wake, which covers a job posted
        // earlier and a wake without cause.
        posted_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (closing_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs without the lock, so others can post meanwhile and a job may post one
        // itself.
        lock.unlock();
        // An exception that left the thread's function would end the program; one from a job or
        // its answer is dropped here and the next job goes on.
        try {
            job();
        } catch (...) {
        }
        lock.lock();
    }
}

}  // namespace talmira
