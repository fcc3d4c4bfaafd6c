#pragma once
// The first step of a check or a full verification, which needs neither the disk nor the
// database: the inventory set against the stored fingerprints (known, new, vanished), and
// which files are read: for a check the sample of known files and a capped number of new
// ones, for a full verification every file not read since it began.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/check_progress.h"
#include "core/fingerprint_store.h"
#include "core/inventory.h"

namespace talmira {

struct KnownFile {
    const FileEntry* entry;
    // The stored row: under the entry's own key, or under the older key it was stored under.
    const StoredFingerprint* stored;
    bool renamed() const { return stored->key != entry->rel_path; }
    // The file's date is not the one its content was read with.
    bool redated() const { return !(stored->mtime == OptionalInstant(entry->mtime)); }
    // Its date or its size is not.
    bool altered() const {
        return redated() || stored->size != static_cast<std::int64_t>(entry->size);
    }
};

// The keys below are views of the rows' keys.
struct SortedFiles {
    std::vector<KnownFile> known;              // tracked rows found again; inventory order
    std::vector<KnownFile> returning;          // kept rows of vanished files found again
    std::vector<const FileEntry*> fresh;       // new files: no row is theirs; inventory order
    std::vector<std::string_view> vanished;    // keys of tracked rows whose file was not found
    std::vector<std::string_view> kept;        // keys of kept rows of vanished files still away
    std::vector<std::string_view> unlisted;    // keys of rows inside unlisted folders
    std::vector<std::string_view> superseded;  // older keys that two present files share
    std::vector<std::string_view> left_out;    // keys of rows of files the backup now leaves out
    std::int64_t tracked = 0;                  // rows not marked vanished
};

// Classifies the inventory against the rows. Each inventory entry is known when a row has its key,
// or when it is the one file that the lossy key of an earlier version stands for; otherwise it is
// new. An entry whose row is marked vanished is returning. A tracked row that no entry claims is
// vanished, unless it lies in a folder that could not be listed (kept, unread) or it is an older
// key that several present files share (dropped without counting: the files are there and are taken
// up as new); an unclaimed row already marked vanished stays kept.
// A row of a file that `leave_out` names is left out: dropped without being counted anywhere.
SortedFiles sort_files(const Inventory& inventory, const Fingerprints& rows,
                       const ExcludeRules& leave_out = {});

// Which known files are read again: the `size` whose content was read longest ago (never
// first), ties broken by key; never one reported changed (those are read at every check) or
// one `read_anyway` flags. A file read in one run goes to the back of the line, so every known
// file is read at least once every ceil(known / size) runs. One flag per known file.
std::vector<bool> choose_sample(const std::vector<KnownFile>& known, std::int64_t size,
                                const std::vector<bool>& read_anyway = {});

// The keys (the entries' own) of the known files whose date changed since `since`, when the
// check before began: their last-write time is not the stored one and later than `since`.
// Without a check before, every known file whose time is not the stored one. A file left
// unread by the check before is not counted again: its time is older than that check.
std::vector<std::string_view> date_changed_since(const SortedFiles& files,
                                                 std::optional<Instant> since);

// What a run reads, in this order: the files reported changed at an earlier run (read at
// every run until settled), known files whose date or size changed, known files read again,
// files that came back, then new files (those that may be a vanished file moved elsewhere
// first).
struct ReadPlan {
    std::vector<const KnownFile*> suspects;
    // In inventory order: for a check kAlteredFilesPerCheck at most, the rest at later checks
    // (their rows keep the old date until they are read); for a full verification all of them.
    std::vector<const KnownFile*> altered;
    // A check: its sample. A full verification: every known file not read since it began.
    std::vector<const KnownFile*> rereads;
    std::vector<const KnownFile*> returning;
    std::vector<const FileEntry*> fresh;
    // Sizes of the rows whose file is away: a new file of one of them may be that file moved.
    std::unordered_set<std::uint64_t> away_sizes;
    // Rows under the lossy keys of earlier versions, to take their file's key, read or not:
    // (old key, new key).
    std::vector<std::pair<std::string_view, std::string_view>> renames;
    // A full verification: the files found that earlier runs of it already read.
    std::int64_t read_before = 0;
    bool full = false;
};

// A check's reads: the sample of `sample_size` known files, and files that came back and new
// files up to kNewFilesPerCheck together.
ReadPlan plan_check_reads(const SortedFiles& files, const Fingerprints& rows);

// A full verification's reads: every file whose content was not read at or after `since`
// (when the verification began), whatever their number.
ReadPlan plan_full_reads(const SortedFiles& files, const Fingerprints& rows, Instant since);

// The files and bytes a plan reads, for the run's progress.
CheckProgress planned_reads(const ReadPlan& plan);

// The keys of the rows whose content (StoredContent) the run looks at: those of the known
// files it reads, and those of the files away that a new file it reads may be (the same size).
std::vector<std::string_view> content_keys(const ReadPlan& plan, const SortedFiles& files,
                                           const Fingerprints& rows);

}  // namespace talmira
