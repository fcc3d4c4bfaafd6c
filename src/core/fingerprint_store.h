#pragma once
// The per-file fingerprints of a backup (table file_hashes) and the record of a finished
// check. Every operation is called with the `Db` lock held; database errors come back as
// values, and the check run turns any of them into a failed check.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/time.h"
#include "core/check_outcome.h"
#include "core/content_kind.h"
#include "core/db.h"
#include "core/records.h"
#include "core/text_arena.h"

namespace talmira {

// The marks few rows carry, kept apart so that the many rows without them stay small.
struct RowMarks {
    // Set while the file is away: when a check first missed it. The row is kept, not
    // tracked, for kVanishedKeptSeconds, so a file that comes back is compared with it.
    std::optional<std::string> vanished_at;
    // Set while the file's content differs from `hash` behind an unchanged date: the
    // fingerprint of the content found. `hash` stays the last good one until the content
    // matches it again, the date changes or the user accepts the new content.
    std::optional<std::string> changed_hash;
};

// What a row says of the content it was read with. Only the files a run reads, and the files
// away that one of them may be, need it: a check loads it for those alone (load_contents).
struct StoredContent {
    // The content's fingerprint, when stored as the 64 lower-case hex digits hashing writes;
    // none for any other text, which then matches no content.
    std::optional<Digest> hash = {};
    // What the content was when it was read (content_kind.h); none for a row read before
    // this was kept.
    std::optional<ContentFacts> facts = {};
};

// One stored row, as a run holds it: a million of these must fit in little memory, so the
// texts of the table become fixed-size values where that keeps their meaning exactly.
struct StoredFingerprint {
    std::string_view key = {};  // rel_path, kept by the Fingerprints that hold the row
    std::int64_t size = 0;
    std::unique_ptr<const RowMarks> marks = {};  // none for a row with no mark
    // The last-write time, when the stored text is exactly as the inventory writes times;
    // none for any other text, which then equals no time found on the disk, as before.
    OptionalInstant mtime = {};
    // When the content was last read (a run's start); none when it has not been read since
    // the database was upgraded to keep this. The sample takes the oldest first.
    OptionalInstant last_hashed = {};
    // Kept by the Fingerprints that hold the row, or the caller's; none until loaded, which
    // leaves hash() and facts() none.
    const StoredContent* content = nullptr;

    const std::optional<std::string>& vanished_at() const;
    const std::optional<std::string>& changed_hash() const;
    const std::optional<Digest>& hash() const;
    const std::optional<ContentFacts>& facts() const;
};

// True exactly when the content found is not the stored one behind the same last-write time.
// Sizes play no part: a size change under the same time shows in the fingerprint.
// In a backup whose files are only ever added (`append_only`), any other content is.
bool is_unexpected_change(const StoredFingerprint& stored, Instant mtime, const Digest& hash,
                          bool append_only = false);

// How long the row of a vanished file is kept: 90 days; and as long, the fingerprint a file
// had before a wave of changes replaced it.
inline constexpr std::int64_t kVanishedKeptSeconds = 90 * 86'400;
inline constexpr std::int64_t kPreviousKeptSeconds = kVanishedKeptSeconds;

// A backup's fingerprints by `rel_path`: the rows in one array, their keys in one arena, and
// an index of row numbers, instead of a node, a key string and a time string per row. The
// index is made at the first `find`: rows loaded in the order their files were first found,
// the walk's order, are mostly found by `find_near` without it. Not for two threads at once.
class Fingerprints {
  public:
    Fingerprints() = default;
    Fingerprints(Fingerprints&&) noexcept = default;
    Fingerprints& operator=(Fingerprints&&) noexcept = default;

    void reserve(std::size_t rows);
    // Takes the row under `key`, replacing the row that had it.
    void add(std::string_view key, StoredFingerprint row);
    // Takes a row under a key that no row has (the table's primary key keeps them apart).
    void add_new(std::string_view key, StoredFingerprint row);
    // Gives the row its content, kept here.
    void set_content(const StoredFingerprint& row, StoredContent content);

    // None when no row has the key. Valid until the next `add`.
    const StoredFingerprint* find(std::string_view key) const;
    // The same, looking first at the row at `position` (the one after the row found last).
    const StoredFingerprint* find_near(std::size_t position, std::string_view key) const;
    std::size_t size() const { return rows_.size(); }
    // The row's place in iteration order, from 0 to size() - 1.
    std::size_t position(const StoredFingerprint& row) const {
        return static_cast<std::size_t>(&row - rows_.data());
    }
    auto begin() const { return rows_.cbegin(); }
    auto end() const { return rows_.cend(); }

  private:
    void index() const;
    std::size_t slot_of(std::string_view key) const;

    std::vector<StoredFingerprint> rows_;
    mutable std::vector<std::uint32_t> slots_;  // row number + 1; 0 for a free slot
    TextArena keys_;
    std::deque<StoredContent> contents_;
};

struct FingerprintValues {
    std::string_view rel_path;
    std::uint64_t size;
    std::string_view mtime;
    std::string_view hash;
    // The row is there with this content and no mark: the save only confirms it.
    bool confirms = false;
    ContentFacts facts = {};
    // The content replaces another in a wave of changes, or looks encrypted now: the row keeps
    // the fingerprint it had (previous_hash), and the time, for kPreviousKeptSeconds.
    bool keep_previous = false;
};

// A file found changed behind its date: the content it has now, beside its good row.
struct ChangedContent {
    std::string_view rel_path;
    std::string_view changed_hash;
};

// What a check changes in its backup's fingerprints, applied in this order.
struct FingerprintWrites {
    // The run's start: last_seen and last_hashed of the rows read just now, and vanished_at
    // of the rows it marks vanished. Rows the run found but did not read are not written at
    // all: which rows vanished is settled against the inventory, so rewriting every row of a
    // large backup at each check would only wear the disk.
    std::string_view seen_at = {};
    std::vector<std::pair<std::string_view, std::string_view>> renames = {};  // old key, new key
    // Inserted or replaced, present and settled (no vanished or changed mark). A size beyond
    // the signed 64-bit range fails the whole write rather than wrap.
    std::vector<FingerprintValues> saves = {};
    // Saved like `saves`, but only with the run's record, never in a batch: files whose
    // content changed with their date, which the run's verdict may yet mark `keep_previous`.
    std::vector<FingerprintValues> replacements = {};
    // Deleted: older keys two files share, rows of files moved to a new path, vanished rows
    // past their time.
    std::vector<std::string_view> deletes = {};
    // Good rows kept, marked with the content found (and present again).
    std::vector<ChangedContent> changed = {};
    // Rows of files this run did not find, marked vanished (those already marked keep their
    // time).
    std::vector<std::string_view> vanished = {};
    // Rows of files a wave of changes reached, whether read yet or not: each keeps its
    // fingerprint as the previous one when its new content is saved, at this run or a later.
    std::vector<std::string_view> replaced = {};
};

// How many names of each kind (changed, missing, unreadable, moved, …) a check keeps: the first in
// path order. The counts are kept in full.
inline constexpr std::size_t kFileNamesPerKind = 1000;

// Every fingerprint of the backup, read in one query; with `contents`, what each says of
// its content too (a full verification reads every file).
std::expected<Fingerprints, std::string> load_fingerprints(const Db::Guard& db,
                                                           std::string_view backup_id,
                                                           bool contents = true);

// What the rows under `keys` say of their content, for rows loaded without it: by key, or,
// when they are many of the backup's rows, in one pass over them all.
std::expected<void, std::string> load_contents(const Db::Guard& db, std::string_view backup_id,
                                               Fingerprints& rows,
                                               std::span<const std::string_view> keys);

// The volume of the backup's folder at its last good check, or none.
std::expected<std::optional<std::string>, std::string> load_root_volume(const Db::Guard& db,
                                                                        std::string_view backup_id);

// Records a finished check in one transaction: its fingerprint writes (each statement
// prepared once and reused), the history row with the names of the files behind its counts
// (kFileNamesPerKind of each kind at most), the backup's latest verdict, when the
// outcome has one, its folder's volume, and, for a full verification, its end. All of it is written
// or, on the first failure, none of it; the error is the engine's message. Answers the
// history row's id.
std::expected<std::int64_t, std::string> record_check(const Db::Guard& db,
                                                      const CheckOutcome& outcome,
                                                      const Backup& backup,
                                                      const FingerprintWrites& writes = {});

// Commits one batch of a full verification in its own transaction: the renames and saves of
// `writes`, and nothing else of it. All of it or, on the first failure, none.
std::expected<void, std::string> record_batch(const Db::Guard& db, std::string_view backup_id,
                                              const FingerprintWrites& writes);

// The names a check kept behind one of its counts.
struct CheckFileNames {
    // "changed", "missing", "unreadable", "moved", "replaced" (in a wave of changes, the files
    // whose date changed) or "encrypted"; "healed" for a heal's entry
    std::string_view kind;
    std::int64_t total = 0;               // the count, in full
    std::vector<std::string> paths = {};  // in path order, kFileNamesPerKind at most
    // Moved files only, beside `paths`: the path each was found under before ("" where none
    // was kept); healed files: the copy each was restored from, as copy_text says it.
    std::optional<std::vector<std::string>> from = {};
};

// The names a check kept, one entry per kind in the order above; none for a check not there.
std::expected<std::optional<std::vector<CheckFileNames>>, std::string> load_check_files(
    const Db::Guard& db, std::int64_t check_id);

}  // namespace talmira
