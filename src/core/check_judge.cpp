#include "core/check_judge.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/time.h"
#include "core/check_verdict.h"

namespace talmira {
namespace {

// One vanished row and the new files that have its size and fingerprint.
struct AwayRow {
    std::string_view key;
    int rows = 0;   // vanished rows with this size and fingerprint
    int found = 0;  // new files with this size and fingerprint
    const FileEntry* entry = nullptr;
};

using SizeAndHash = std::pair<std::uint64_t, Digest>;

struct SizeAndHashHash {
    std::size_t operator()(const SizeAndHash& k) const {
        // The fingerprint's bytes are as good as random already.
        std::size_t h = 0;
        std::memcpy(&h, k.second.data(), sizeof h);
        return h ^ std::hash<std::uint64_t>{}(k.first);
    }
};

}  // namespace

CheckOutcome judge_run(const RunFacts& f, ReadResults& reads) {
    CheckOutcome o;
    o.run.backup_id = f.backup.id;
    o.run.started_at = f.started_at;
    o.run.files_scanned = static_cast<std::int64_t>(f.inventory.files.size());
    FingerprintWrites& w = reads.writes;
    std::vector<std::string_view> vanished(f.files.vanished.begin(), f.files.vanished.end());
    vanished.insert(vanished.end(), reads.gone.begin(), reads.gone.end());

    // A new file with the size and fingerprint of exactly one vanished row, and the only one
    // with them, is that file moved: its row goes to the new path (the new file's row is
    // saved; the old one goes). Empty files say nothing.
    std::unordered_map<SizeAndHash, AwayRow, SizeAndHashHash> away;
    const auto add_away = [&](std::string_view key) {
        const StoredFingerprint* row = f.rows.find(key);
        if (!row || row->size <= 0 || !row->hash()) return;
        AwayRow& a = away[{static_cast<std::uint64_t>(row->size), *row->hash()}];
        ++a.rows;
        a.key = row->key;
    };
    for (auto key : vanished) add_away(key);
    for (const auto key : f.files.kept) add_away(key);
    for (const auto& [e, hash] : reads.fresh_read)
        if (auto a = away.find({e->size, hash}); a != away.end()) {
            ++a->second.found;
            a->second.entry = e;
        }
    std::unordered_set<std::string_view> moved_away;
    for (const auto& [_, a] : away) {
        if (a.rows != 1 || a.found != 1) continue;
        o.moved_files.emplace_back(a.entry->rel_path, a.key);
        moved_away.insert(a.key);
        w.deletes.push_back(a.key);
    }
    o.run.files_moved = static_cast<std::int64_t>(o.moved_files.size());
    std::erase_if(vanished, [&](std::string_view key) { return moved_away.contains(key); });

    // Rows of files away for longer than they are kept go now.
    const Instant now = now_instant();
    for (const auto key : f.files.kept) {
        if (moved_away.contains(key)) continue;
        const auto& since = f.rows.find(key)->vanished_at();
        const auto at = since ? parse_rfc3339(*since) : std::unexpected(std::string());
        if (!at || whole_seconds_between(*at, now) > kVanishedKeptSeconds) w.deletes.push_back(key);
    }
    w.deletes.insert(w.deletes.end(), f.files.superseded.begin(), f.files.superseded.end());
    w.deletes.insert(w.deletes.end(), f.files.left_out.begin(), f.files.left_out.end());
    w.vanished = vanished;

    o.changed_files = std::move(reads.changed_files);
    o.unreadable_files = std::move(reads.unreadable_files);
    // Rows inside folders that could not be listed are kept, like every row not deleted.
    o.unreadable_files.insert(o.unreadable_files.end(), f.files.unlisted.begin(),
                              f.files.unlisted.end());
    o.missing_files.assign(vanished.begin(), vanished.end());

    Findings found;
    found.files_scanned = o.run.files_scanned;
    found.tracked = f.files.tracked;
    found.changed = static_cast<std::int64_t>(o.changed_files.size());
    found.missing = static_cast<std::int64_t>(vanished.size());
    found.files_sampled = reads.read_ok + f.plan.read_before;
    found.newest = newest_mtime(f.inventory.files, now);
    found.device_errors = reads.device_errors;
    found.refused_known = reads.refused_known;
    found.sample_unread = !f.plan.full && !f.plan.rereads.empty() && reads.rereads_read == 0;
    if (found.files_sampled == 0) found.due_unread = reads.unread;
    found.never_read = reads.never_read;
    found.full = f.plan.full;
    found.append_only = f.backup.append_only;
    const std::vector<std::string_view> date_changed =
        date_changed_since(f.files, f.history.previous_start);
    found.date_changed = static_cast<std::int64_t>(date_changed.size());
    found.known = static_cast<std::int64_t>(f.files.known.size());
    found.usual_share = f.history.usual_share;
    found.encrypted = reads.encrypted;
    found.schedule = f.backup.schedule;
    Verdict v = settle_verdict(found, f.backup.schedule, now);
    // A wave of changes leaves every file it reached its previous fingerprint, read now or at a
    // later check, for a restoration or a comparison; the checks count what it became.
    if (v.reasons.has(Reason::mass_change)) {
        for (auto& r : w.replacements) r.keep_previous = true;
        w.replaced = date_changed;
        o.replaced_files.assign(date_changed.begin(), date_changed.end());
    }
    o.encrypted_files.assign(reads.encrypted_files.begin(), reads.encrypted_files.end());
    o.run.finished_at = now_rfc3339();
    o.run.status = v.status;
    o.run.reasons = v.reasons;
    o.run.message = std::move(v.message);
    o.findings = found;
    // The time the verdict judged by is the one recorded: a file dated in the future must not
    // stand for the newest one in the history or the metrics either.
    o.run.newest_file_at = found.newest;
    o.run.files_sampled = found.files_sampled;
    o.run.files_changed_unexpectedly = found.changed;
    o.run.files_missing = found.missing;
    o.run.files_unreadable = static_cast<std::int64_t>(o.unreadable_files.size());
    o.run.files_date_changed = found.date_changed;
    o.run.files_known = found.known;
    o.run.files_encrypted = found.encrypted;
    o.full = f.plan.full;
    // The volume of a folder whose files are mostly there is the backup's: an unplugged disk
    // is recognised against it later.
    if (!f.many_away) o.root_volume = f.volume;
    return o;
}

}  // namespace talmira
