#pragma once
// The second step of a check or a full verification: reading the planned files, each known
// one against its stored fingerprint and each new one for a fingerprint of its own. It takes
// no lock; a full verification hands what it has read to `after_file`, which commits it in
// batches.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/check_plan.h"
#include "core/check_progress.h"
#include "core/fingerprint_store.h"
#include "core/hashing.h"
#include "core/inventory.h"

namespace talmira {

// Reads one file of the inventory below the backup's folder: its content and its state at
// the end of the read.
using ContentReader = std::function<std::expected<FileContent, FileError>(
    const std::filesystem::path& folder, const FileEntry& entry, const ReadProgress& on_read)>;

// read_file_content on the file the walk found, and no other.
std::expected<FileContent, FileError> read_inventory_file(const std::filesystem::path& folder,
                                                          const FileEntry& entry,
                                                          const ReadProgress& on_read);

// What reading found. The writes view the texts held here: `saves` those of `saved_hashes`
// and `saved_mtimes`, `changed` those of `changed_hashes`.
struct ReadResults {
    enum class End { done, stopped, folder_lost };
    End end = End::done;
    // Settled rows to save (files that matched, changed with their date, or are new), and
    // good rows found changed behind their date: the run's record names these, so they are
    // written with it and never before.
    FingerprintWrites writes;
    std::deque<std::string> saved_hashes;
    std::deque<std::string> saved_mtimes;
    std::deque<std::string> changed_hashes;
    // What `writes.replacements` view: kept apart, since a batch never writes them.
    std::deque<std::string> replacement_hashes;
    std::deque<std::string> replacement_mtimes;
    std::vector<std::string> changed_files;
    std::vector<std::string> unreadable_files;
    // Keys of tracked rows whose file went away while it was to be read.
    std::vector<std::string_view> gone;
    // New files read whose size is that of a file away: (entry, fingerprint), to find moves.
    std::vector<std::pair<const FileEntry*, Digest>> fresh_read;
    std::int64_t device_errors = 0;  // files the device failed to deliver
    std::int64_t refused_known = 0;  // known files the system now refuses
    std::int64_t unread = 0;         // files the device failed or the system refused
    std::int64_t never_read = 0;     // of them, new files (no fingerprint yet)
    std::int64_t read_ok = 0;        // files read whole
    std::int64_t rereads_read = 0;   // of them, in the plan's `rereads`
    // Known files read whose content changed from a known kind into what looks encrypted
    // (content_kind.h), and their keys; a file already reported changed is not counted again.
    std::int64_t encrypted = 0;
    std::vector<std::string_view> encrypted_files;

    // Forgets the saves once they are committed (a batch of a full verification).
    void saves_committed();
};

// How the reading tells its progress: `force` sends it at once (see ProgressReporter).
using ReportProgress = std::function<void(const CheckProgress& progress, bool force)>;

struct ReadContext {
    std::string_view started_at;  // the run's start: when the rows it saves were read
    const std::filesystem::path& folder;
    const ContentReader& read_content;
    // Told before each file and after each block read.
    ReportProgress report;
    // Whether the run was stopped; looked at before each file and after each block read.
    std::function<bool()> stopping;
    // Whether the folder is still the one the run began with.
    std::function<bool()> same_root;
    // After each file, with what was read so far.
    std::function<void(ReadResults&)> after_file = {};
    // The backup's files are only ever added: any other content of a known file is a change
    // to report, whatever its date.
    bool append_only = false;
};

// Reads the plan in its order, reporting progress from `counted` (the planned totals). Ends
// early when the user stops the run or the folder is no longer there.
ReadResults read_planned(const ReadPlan& plan, const ReadContext& context, CheckProgress counted);

}  // namespace talmira
