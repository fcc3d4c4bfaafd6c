#include "core/scheduler.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "core/check_run.h"
#include "core/fingerprint_store.h"
#include "platform/file_id.h"

namespace talmira {

std::uint32_t check_period(Schedule schedule) {
    return kCheckPeriod[static_cast<std::size_t>(schedule)];
}

bool is_due(const Backup& backup, Instant now) {
    if (!backup.last_check_at) return true;
    auto last = parse_rfc3339(*backup.last_check_at);
    if (!last) return true;
    const std::int64_t elapsed = whole_seconds_between(*last, now);
    // A last check in the future means the clock once ran ahead; waiting for it to come
    // round again would silence the backup for as long.
    return elapsed < 0 || elapsed >= static_cast<std::int64_t>(check_period(backup.schedule));
}

bool folder_is_back(const Backup& backup, const std::optional<std::string>& root_volume) {
    const auto folder = path_from_utf8(backup.path);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    if (!backup.last_reasons.has(Reason::disk_not_connected)) return true;
    const auto id = platform::file_id(folder);
    return id && root_volume && std::to_string(id->volume) == *root_volume;
}

std::expected<std::vector<std::string>, PoisonedLock> list_due_backups(
    Db& db, const std::function<Instant()>& clock) {
    // In creation order: due now, or absent at the last check (with the volume to expect).
    struct Candidate {
        Backup backup;
        bool due = false;
        std::optional<std::string> root_volume;
    };
    std::vector<Candidate> listed;
    {
        auto guard = db.lock();
        if (!guard) return std::unexpected(PoisonedLock{});
        if (auto backups = load_backups(*guard)) {
            for (auto& b : *backups) {
                const bool due = is_due(b, clock());
                if (!due && !b.last_reasons.any_of(kFolderAbsent)) continue;
                std::optional<std::string> volume;
                if (!due) volume = load_root_volume(*guard, b.id).value_or(std::nullopt);
                listed.push_back({std::move(b), due, std::move(volume)});
            }
        }
    }
    std::vector<std::string> due;
    for (auto& c : listed)
        if (c.due || folder_is_back(c.backup, c.root_volume)) due.push_back(std::move(c.backup.id));
    return due;
}

bool run_due_checks(Db& db, const std::function<void(const std::string&)>& check_and_wait,
                    const std::function<Instant()>& clock, const CheckStops* stops) {
    const auto began = CheckStops::Clock::now();
    auto due = list_due_backups(db, clock);
    if (!due) return false;
    for (const auto& id : *due) {
        // A backup under full verification is read whole already; the next pass sees it.
        if (stops && (stops->stopped_since(id, began) || stops->running(id, RunKind::verification)))
            continue;
        try {
            check_and_wait(id);
        } catch (...) {
            // A check that failed is its own business; the pass goes on with the next one.
        }
        if (db.poisoned()) return false;
    }
    return true;
}

Scheduler::Scheduler(Db& db, std::function<void(const std::string&)> check_and_wait, Timing timing,
                     const CheckStops* stops)
    : db_(db),
      check_and_wait_(std::move(check_and_wait)),
      timing_(timing),
      stops_(stops),
      thread_([this] { loop(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Scheduler::wait_for(std::chrono::steady_clock::duration d) {
    std::unique_lock<std::mutex> l(mutex_);
    // condition_variable waits on the steady clock, so changes of the wall clock don't matter.
    return !wake_.wait_for(l, d, [this] { return stopping_; });
}

void Scheduler::loop() {
    if (!wait_for(timing_.first_pass)) return;
    for (;;) {
        if (!run_due_checks(db_, check_and_wait_, now_instant, stops_)) return;
        if (!wait_for(timing_.pause)) return;
    }
}

void start_scheduler(Db& db, std::function<void(const std::string&)> check_and_wait,
                     const CheckStops* stops) {
    // Deliberately never destroyed: the scheduler lives as long as the process.
    new Scheduler(db, std::move(check_and_wait), Scheduler::Timing{}, stops);
}

}  // namespace talmira
