#pragma once
// How far a running check is, told to the page through the announcer as the event
// "check-progress": the phase (walking the folder, comparing it with what is stored, reading
// files), files and bytes done and planned, and a last event when the check has ended. The
// reporter sends at most one event per interval, besides the first one, the start of the
// comparison and the last two (the totals and the end), so a fast check of many small files
// does not flood the page.
// It takes no lock and never waits: the announcer only queues the event.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/announce.h"
#include "core/records.h"

namespace talmira {

inline constexpr std::string_view kCheckProgressEvent = "check-progress";
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// `healing`: a heal reading copies and writing them in place (heal.h). `waiting`: a full
// verification that waits for mains power (power_gate.h), with what it has read so far.
enum class CheckPhase { walking, comparing, hashing, healing, waiting, ended };

struct CheckProgress {
    CheckPhase phase = CheckPhase::walking;
    // Walking: files found so far and their sizes, nothing planned yet. Hashing: files and
    // bytes read of those the check will read.
    std::int64_t files_done = 0;
    std::int64_t files_planned = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_planned = 0;
    bool stopped = false;  // only with `ended`: the user stopped the check
};

// {"backupId", "name", "phase", "filesDone", "filesPlanned", "bytesDone", "bytesPlanned",
// "stopped", "full"}; `full` for a full verification.
std::string check_progress_payload(const Backup& backup, const CheckProgress& progress,
                                   bool full = false);

class ProgressReporter {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressReporter(CheckAnnouncer& announcer, const Backup& backup,
                     std::chrono::milliseconds interval, bool full = false)
        : announcer_(announcer), backup_(backup), interval_(interval), full_(full) {}

    // Sends `progress` when `force`, for the first report, or once `interval` has passed
    // since the last one sent; otherwise drops it (the next one supersedes it), keeping only
    // its figures for the end event.
    void report(const CheckProgress& progress, bool force = false);
    // The last event of a check; sent once, whatever came before.
    void end(bool stopped);

  private:
    CheckAnnouncer& announcer_;
    const Backup& backup_;
    std::chrono::milliseconds interval_;
    bool full_;
    bool sent_any_ = false;
    bool ended_ = false;
    Clock::time_point sent_at_{};
    CheckProgress last_{};
};

}  // namespace talmira
