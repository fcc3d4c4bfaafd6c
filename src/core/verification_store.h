#pragma once
// What the store knows of how much of a backup was read, and the state of its full
// verification: when the unfinished one began and how many files its last walk found. Every
// operation is called with the `Db` lock held and reads indexed rows only, never a folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/wire.h"

namespace talmira {

// A full verification that began and has not ended: stopped, cut short, or running.
struct Verification {
    std::string started_at;  // every file read at or after this is done
    std::int64_t files = 0;  // files its last walk found; 0 before its first walk
    std::int64_t read = 0;   // fingerprinted files (not away) read since it began
    // Running now in another program on the database (run_elsewhere): not stopped, and not
    // this program's to go on with. The store alone never knows it.
    bool elsewhere = false;
};

struct Coverage {
    // Files found by the latest check that found any; none before the first.
    std::optional<std::int64_t> files;
    std::int64_t fingerprinted = 0;  // rows of files not away
    // The earliest last read of those rows: every one was read at or after it. None when
    // there are no rows, when fewer rows than `files` (or, before any check, than the
    // verification's walk found): those without one were never read, or when one was never
    // read since the database learnt to keep this.
    std::optional<std::string> reread_since;
    std::optional<Verification> verification;
};

// The backup's unfinished verification, or none.
std::expected<std::optional<Verification>, std::string> load_verification(
    const Db::Guard& db, std::string_view backup_id);

// The backup's unfinished verification, begun at `now` unless one was already under way.
std::expected<Verification, std::string> begin_verification(const Db::Guard& db,
                                                            std::string_view backup_id,
                                                            std::string_view now);

// The number of files the verification's walk found this time.
std::expected<void, std::string> note_verification_files(const Db::Guard& db,
                                                         std::string_view backup_id,
                                                         std::int64_t files);

std::expected<Coverage, std::string> load_coverage(const Db::Guard& db, std::string_view backup_id);

// {"backup_id", "files", "fingerprinted", "reread_since", "verification": null or
// {"started_at", "files", "read", "elsewhere"}}; absent values are null.
Json to_json(std::string_view backup_id, const Coverage& coverage);

}  // namespace talmira
