#include "core/check_run.h"

#include <cmath>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/fingerprint_store.h"
#include "core/hashing.h"
#include "core/inventory.h"
#include "core/utf8.h"
#include "platform/file_id.h"

namespace talmira {
namespace {

std::string percent_text(double share) {
    // nearbyint rounds an exact half to the even neighbour (the default rounding mode).
    return std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)));
}

std::vector<platform::FileId> own_database_files(const std::filesystem::path& database_file) {
    std::vector<platform::FileId> ids;
    if (database_file.empty()) return ids;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto p = database_file;
        p += suffix;
        if (auto id = platform::file_id(p)) ids.push_back(*id);
    }
    return ids;
}

CheckOutcome path_outcome(const Backup& backup, std::string started_at, CheckStatus status,
                          std::string_view message) {
    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = std::move(started_at);
    o.status = status;
    o.message = std::string(message);
    o.finished_at = now_rfc3339();
    return o;
}

// Everything between loading the backup and recording: the lock is held throughout.
CheckOutcome examine(const Db::Guard& db, const Backup& backup, const CheckEnv& env) {
    std::string started_at = now_rfc3339();
    const std::filesystem::path folder = path_from_utf8(backup.path);

    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status))
        return path_outcome(backup, std::move(started_at), CheckStatus::error,
                            kUnreachablePathMessage);
    const auto again = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::is_directory(again))
        return path_outcome(backup, std::move(started_at), CheckStatus::error, kNotAFolderMessage);

    const auto excluded = own_database_files(env.database_file);
    const std::vector<FileEntry> inventory = take_inventory(backup.path, excluded);
    if (inventory.empty())
        return path_outcome(backup, std::move(started_at), CheckStatus::warning,
                            kEmptyFolderMessage);

    Findings f;
    f.files_scanned = static_cast<std::int64_t>(inventory.size());
    f.newest = newest_mtime(inventory);

    std::vector<const FileEntry*> known, fresh;
    for (const auto& entry : inventory) {
        auto row = find_fingerprint(db, backup.id, entry.rel_path);
        (row && *row ? known : fresh).push_back(&entry);
    }

    const auto k = static_cast<std::int64_t>(known.size());
    std::unordered_set<std::string> sample;
    if (auto picked = list_least_recent(db, backup.id, sample_size(k)))
        sample.insert(std::make_move_iterator(picked->begin()),
                      std::make_move_iterator(picked->end()));

    std::int64_t sampled = 0, new_hashed = 0;
    for (const FileEntry* e : known) {
        if (!sample.contains(e->rel_path)) {
            (void)touch_fingerprint(db, started_at, backup.id, e->rel_path);
            continue;
        }
        ++sampled;
        auto hash = hash_file(e->full_path);
        if (!hash) continue;
        auto row = find_fingerprint(db, backup.id, e->rel_path);
        if (!row || !*row) continue;
        if (is_unexpected_change((*row)->mtime, (*row)->hash, e->mtime, *hash)) ++f.changed;
        (void)save_fingerprint(db, backup.id, {e->rel_path, e->size, e->mtime, *hash, started_at});
    }

    std::int64_t taken = 0;
    for (const FileEntry* e : fresh) {
        if (taken++ >= NEW_FILES_PER_CHECK) break;
        auto hash = hash_file(e->full_path);
        if (!hash) continue;
        ++new_hashed;
        (void)save_fingerprint(db, backup.id, {e->rel_path, e->size, e->mtime, *hash, started_at});
    }

    if (auto unseen = list_unseen(db, backup.id, started_at)) {
        f.missing = static_cast<std::int64_t>(unseen->size());
        for (const auto& rel_path : *unseen) (void)delete_fingerprint(db, backup.id, rel_path);
    }
    f.tracked = f.missing + k;
    f.files_sampled = sampled + new_hashed;

    Verdict v = settle_verdict(f, backup.schedule, now_instant());
    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = std::move(started_at);
    o.finished_at = now_rfc3339();
    o.status = v.status;
    o.message = std::move(v.message);
    o.files_scanned = f.files_scanned;
    o.files_sampled = f.files_sampled;
    o.files_changed_unexpectedly = f.changed;
    o.files_missing = f.missing;
    o.newest_file_at = f.newest;
    return o;
}

}  // namespace

std::int64_t stale_after(Schedule schedule) {
    switch (schedule) {
        case Schedule::weekly: return 1'209'600;
        case Schedule::monthly: return 5'184'000;
        case Schedule::daily: break;
    }
    return 172'800;
}

std::int64_t sample_size(std::int64_t known) {
    auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(known) * SAMPLE_SHARE));
    if (n < SAMPLE_MIN) n = SAMPLE_MIN;
    if (n > known) n = known;
    if (n > SAMPLE_MAX) n = SAMPLE_MAX;
    return n;
}

Verdict settle_verdict(const Findings& f, Schedule schedule, Instant now) {
    std::optional<Instant> newest;
    if (f.newest)
        if (auto t = parse_rfc3339(*f.newest)) newest = *t;
    const bool stale = newest && whole_seconds_between(*newest, now) > stale_after(schedule);
    double share = 0;
    bool missing_finding = false;
    if (f.tracked > 0) {
        share = static_cast<double>(f.missing) / static_cast<double>(f.tracked);
        missing_finding = share > MISSING_SHARE_LIMIT;
    }

    if (f.changed == 0 && !stale && !missing_finding)
        return {CheckStatus::ok, "Всё в порядке: " + std::to_string(f.files_scanned) +
                                     " файлов, проверено выборочно " +
                                     std::to_string(f.files_sampled)};

    std::string message;
    auto piece = [&](const std::string& p) {
        if (!message.empty()) message += "; ";
        message += p;
    };
    if (stale)
        piece("самый свежий файл в бэкапе от " + format_date_dmy(*newest) +
              " — дольше ожидаемого периода");
    if (f.changed > 0)
        piece(std::to_string(f.changed) +
              " файл(ов) изменились без изменения даты — похоже на повреждение данных");
    if (missing_finding)
        piece("пропало " + std::to_string(f.missing) + " из " + std::to_string(f.tracked) +
              " ранее отслеженных файлов (" + percent_text(share) + "%)");
    return {f.changed > 0 ? CheckStatus::error : CheckStatus::warning, std::move(message)};
}

std::expected<void, std::string> run_check(CheckEnv& env, std::string_view backup_id) {
    std::optional<Backup> backup;
    CheckOutcome outcome;
    {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
        auto loaded = load_backup(*guard, backup_id);
        if (!loaded || !*loaded) return {};
        backup = std::move(**loaded);
        outcome = examine(*guard, *backup, env);
        record_check(*guard, outcome, *backup);
    }
    announce_check(outcome, *backup, env.announcer);
    return {};
}

}  // namespace talmira
