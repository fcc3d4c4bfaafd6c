#pragma once
// What a restoration of damaged files writes: their rows good again, an entry of its own in
// the history, and the backup's verdict said anew from what is left. Called with the `Db`
// lock held; errors are the engine's message, and then nothing is written.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/check_verdict.h"
#include "core/db.h"
#include "core/good_copies.h"
#include "core/records.h"

namespace talmira {

// A damaged file put right, and the copy it was put right from.
struct HealedFile {
    std::string rel_path;
    GoodCopy from;
};

// Which damaged files a heal is to put right: these paths, or every one when empty.
struct HealRequest {
    std::vector<std::string> paths = {};
};

// Why a damaged file was not put right: no copy holds its good content; every copy has
// changed since it was last read; no copy could be read; the file could not be replaced.
enum class HealMiss { no_copy, copies_changed, cannot_read, cannot_write };
std::string_view heal_miss_word(HealMiss miss);

struct UnhealedFile {
    std::string rel_path;
    HealMiss why = HealMiss::no_copy;
    std::string message;  // for the user, naming the file
};

// What a heal did: the files it put right, those it could not, whether the user stopped it,
// and its history entry (none when it put nothing right).
struct HealReport {
    std::vector<HealedFile> healed = {};
    std::vector<std::string> accepted = {};  // an accept's: the files taken as good
    std::vector<UnhealedFile> failed = {};
    bool stopped = false;
    std::optional<CheckRun> entry = {};
};

// The copy as the history and the page tell it: «Диск Б» — Документы/договор.pdf.
std::string copy_text(const GoodCopy& copy);

// The backup's latest check (not another kind of entry), or none.
std::expected<std::optional<CheckRun>, std::string> load_latest_check(const Db::Guard& db,
                                                                      std::string_view backup_id);

struct HealRecord {
    CheckRun entry;  // as recorded, with its id
    Verdict verdict;
};

// Records an accept: the content found in the damaged files of `request` (every one when it
// names none) becomes their good content; the entry ("Изменения приняты: …") lists them; the
// backup's latest verdict is said anew. Answers the files and the record; none of it when
// there was nothing to accept.
struct AcceptRecord {
    std::vector<std::string> accepted;
    std::optional<HealRecord> record;
};
std::expected<AcceptRecord, std::string> record_accept(const Db::Guard& db, const Backup& backup,
                                                       const HealRequest& request);

// The message of an accept's entry.
std::string accept_message(const std::vector<std::string>& accepted);

// Records a restoration that began at `started_at`: the rows of `healed` are good again, read
// at `started_at`; the entry counts them (and `failed`, the files it could not restore) and
// lists them with their copies; the backup's latest verdict is said anew. All of it, or on the
// first failure none of it.
std::expected<HealRecord, std::string> record_heal(const Db::Guard& db, const Backup& backup,
                                                   std::string_view started_at,
                                                   const std::vector<HealedFile>& healed,
                                                   std::int64_t failed);

}  // namespace talmira
