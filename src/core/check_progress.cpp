/*
 * Turns a check's progress into JSON and hands it to the announcer at a limited rate. Reports that
 * are not sent still leave their figures behind, and the closing event is built from them; after
 * it, further calls do nothing. The state is changed without a lock, so calls on one reporter must
 * not overlap.
 */
#include "core/check_progress.h"

#include "core/wire.h"

namespace talmira {
namespace {

std::string_view phase_text(CheckPhase phase) {
    switch (phase) {
        case CheckPhase::walking:
            return "walking";
        case CheckPhase::comparing:
            return "comparing";
        case CheckPhase::hashing:
            return "hashing";
        case CheckPhase::healing:
            return "healing";
        case CheckPhase::waiting:
            return "waiting";
        case CheckPhase::ended:
            return "ended";
    }
    // Reached only by a value that is none of the enumerators.
    return "ended";
}

}  // namespace

std::string check_progress_payload(const Backup& backup, const CheckProgress& progress, bool full) {
    Json payload = Json::object();
    payload["backupId"] = backup.id;
    payload["name"] = backup.name;
    payload["phase"] = phase_text(progress.phase);
    payload["filesDone"] = progress.files_done;
    payload["filesPlanned"] = progress.files_planned;
    payload["bytesDone"] = progress.bytes_done;
    payload["bytesPlanned"] = progress.bytes_planned;
    payload["stopped"] = progress.stopped;
    payload["full"] = full;
    return dump_compact(payload);
}

void ProgressReporter::report(const CheckProgress& progress, bool force) {
    if (ended_) return;
    last_ = progress;
    const auto now = Clock::now();
    // With an interval of 100 ms, a report 40 ms after the last one sent is dropped and one at 100
    // ms goes out.
    if (!force && sent_any_ && now - sent_at_ < interval_) return;
    // Noted before sending, so an attempt that throws uses up the interval too.
    sent_any_ = true;
    sent_at_ = now;
    try {
        announcer_.emit_event(kCheckProgressEvent,
                              check_progress_payload(backup_, progress, full_));
    } catch (...) {
        // Progress is a courtesy: a failure to tell it never ends the check.
    }
}

void ProgressReporter::end(bool stopped) {
    if (ended_) return;
    CheckProgress progress = last_;
    progress.phase = CheckPhase::ended;
    progress.stopped = stopped;
    report(progress, true);
    // Set only after the report, which would otherwise return at once and lose the closing event.
    ended_ = true;
}

}  // namespace talmira
