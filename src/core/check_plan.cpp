#include "core/check_plan.h"

#include <algorithm>

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include "core/check_verdict.h"

namespace talmira {
namespace {

// The slash test keeps a mere name prefix out: folder "a/b" covers "a/b/c", but not "a/bc" or
// "a/b" itself.
bool lies_in(std::string_view key, const std::vector<std::string>& folders) {
    return std::ranges::any_of(folders, [&](const std::string& folder) {
        return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
    });
}

// The renames of legacy keys, the sizes of the rows of files away, and the new files in the order
// they are read: those of such a size first.
void plan_fresh(const SortedFiles& files, const Fingerprints& rows, ReadPlan& plan) {
    for (const auto* list : {&files.known, &files.returning})
        for (const KnownFile& k : *list)
            if (k.renamed()) plan.renames.emplace_back(k.stored->key, k.entry->rel_path);
    for (const auto* keys : {&files.vanished, &files.kept})
        for (const auto key : *keys)
            if (const auto* row = rows.find(key); row && row->size > 0)
                plan.away_sizes.insert(static_cast<std::uint64_t>(row->size));
    plan.fresh.assign(files.fresh.begin(), files.fresh.end());
    // Stable, so each group keeps inventory order. A check cuts this list from the end, so files
    // that may be moved ones must stand first to be read and recognised.
    std::stable_partition(plan.fresh.begin(), plan.fresh.end(),
                          [&](const FileEntry* e) { return plan.away_sizes.contains(e->size); });
}

}  // namespace

SortedFiles sort_files(const Inventory& inventory, const Fingerprints& rows,
                       const ExcludeRules& leave_out) {
    // Only names that needed escaping have a legacy key; for the rest of a large backup no
    // set of names is made at all.
    std::unordered_set<std::string_view> present;
    std::unordered_map<std::string_view, int> legacy_claims;
    for (const auto& e : inventory.files)
        if (e.escaped) ++legacy_claims[e.legacy_rel_path()];
    if (!legacy_claims.empty())
        for (const auto& e : inventory.files) present.insert(e.rel_path);

    SortedFiles out;
    out.known.reserve(std::min(inventory.files.size(), rows.size()));
    std::vector<bool> claimed(rows.size(), false);
    std::size_t near = 0;  // where the next file's row most likely is: after the last one's
    for (const auto& e : inventory.files) {
        const StoredFingerprint* row = rows.find_near(near, e.rel_path);
        if (!row && e.escaped && legacy_claims[e.legacy_rel_path()] == 1 &&
            !present.contains(e.legacy_rel_path()))
            row = rows.find(e.legacy_rel_path());
        if (!row) {
            out.fresh.push_back(&e);
            continue;
        }
        near = rows.position(*row) + 1;
        claimed[rows.position(*row)] = true;
        (row->vanished_at() ? out.returning : out.known).push_back({&e, row});
    }

    for (const StoredFingerprint& stored : rows) {
        const bool claim = claimed[rows.position(stored)];
        // An escaped key is matched by its lossy text, as the walk matched its file.
        if (!claim && !leave_out.empty() &&
            leave_out.excludes(stored.key.substr(0, stored.key.find("//")))) {
            out.left_out.push_back(stored.key);
            continue;
        }
        if (!stored.vanished_at()) ++out.tracked;
        if (claim) continue;
        if (legacy_claims.contains(stored.key))
            out.superseded.push_back(stored.key);
        else if (stored.vanished_at())
            out.kept.push_back(stored.key);
        else if (lies_in(stored.key, inventory.unlisted_dirs))
            out.unlisted.push_back(stored.key);
        else
            out.vanished.push_back(stored.key);
    }
    return out;
}

std::vector<bool> choose_sample(const std::vector<KnownFile>& known, std::int64_t size,
                                const std::vector<bool>& read_anyway) {
    // A file reported changed is read at every check anyway, outside the sample.
    std::vector<std::size_t> order;
    order.reserve(known.size());
    for (std::size_t i = 0; i < known.size(); ++i)
        if (!known[i].stored->changed_hash() && (read_anyway.empty() || !read_anyway[i]))
            order.push_back(i);
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(size, 0, static_cast<std::int64_t>(order.size())));
    // Never read (no time) sorts before any time; times of this form order as text.
    const auto older = [&](std::size_t a, std::size_t b) {
        const auto& ta = known[a].stored->last_hashed;
        const auto& tb = known[b].stored->last_hashed;
        if (ta != tb) return !ta || (tb && *ta < *tb);
        return known[a].entry->rel_path < known[b].entry->rel_path;
    };
    std::ranges::partial_sort(order, order.begin() + static_cast<std::ptrdiff_t>(n), older);
    std::vector<bool> sampled(known.size(), false);
    for (std::size_t i = 0; i < n; ++i) sampled[order[i]] = true;
    return sampled;
}

std::vector<std::string_view> date_changed_since(const SortedFiles& files,
                                                 std::optional<Instant> since) {
    std::vector<std::string_view> keys;
    for (const KnownFile& k : files.known)
        if (k.redated() && (!since || k.entry->mtime > *since)) keys.push_back(k.entry->rel_path);
    return keys;
}

ReadPlan plan_check_reads(const SortedFiles& files, const Fingerprints& rows) {
    ReadPlan plan;
    // Files whose date or size changed go first: in a backup whose files are only added, and
    // in a wave of changes, they are the ones that matter.
    std::vector<bool> altered(files.known.size(), false);
    for (std::size_t i = 0; i < files.known.size(); ++i) {
        const KnownFile& k = files.known[i];
        if (k.stored->changed_hash() || !k.altered() ||
            plan.altered.size() == static_cast<std::size_t>(kAlteredFilesPerCheck))
            continue;
        altered[i] = true;
        plan.altered.push_back(&k);
    }
    const std::vector<bool> in_sample = choose_sample(
        files.known, sample_size(static_cast<std::int64_t>(files.known.size())), altered);
    for (std::size_t i = 0; i < files.known.size(); ++i) {
        if (files.known[i].stored->changed_hash())
            plan.suspects.push_back(&files.known[i]);
        else if (in_sample[i])
            plan.rereads.push_back(&files.known[i]);
    }
    auto budget = static_cast<std::size_t>(kNewFilesPerCheck);
    for (const KnownFile& r : files.returning) {
        if (plan.returning.size() == budget) break;
        plan.returning.push_back(&r);
    }
    budget -= plan.returning.size();
    plan_fresh(files, rows, plan);
    if (plan.fresh.size() > budget) plan.fresh.resize(budget);
    return plan;
}

ReadPlan plan_full_reads(const SortedFiles& files, const Fingerprints& rows, Instant since) {
    ReadPlan plan;
    plan.full = true;
    for (const KnownFile& k : files.known) {
        const auto& read_at = k.stored->last_hashed;
        if (k.stored->changed_hash())
            plan.suspects.push_back(&k);
        else if (k.altered())
            plan.altered.push_back(&k);
        else if (!read_at || *read_at < since)
            plan.rereads.push_back(&k);
        else
            ++plan.read_before;
    }
    for (const KnownFile& r : files.returning) plan.returning.push_back(&r);
    plan_fresh(files, rows, plan);
    return plan;
}

std::vector<std::string_view> content_keys(const ReadPlan& plan, const SortedFiles& files,
                                           const Fingerprints& rows) {
    std::vector<std::string_view> keys;
    for (const auto* list : {&plan.suspects, &plan.altered, &plan.rereads, &plan.returning})
        for (const KnownFile* k : *list) keys.push_back(k->stored->key);
    // A row away that no new file read has the size of is never that file moved.
    std::unordered_set<std::uint64_t> sizes;
    for (const FileEntry* e : plan.fresh)
        if (plan.away_sizes.contains(e->size)) sizes.insert(e->size);
    if (!sizes.empty())
        for (const auto* away : {&files.vanished, &files.kept})
            for (const auto key : *away)
                if (const auto* row = rows.find(key);
                    row && sizes.contains(static_cast<std::uint64_t>(row->size)))
                    keys.push_back(key);
    return keys;
}

CheckProgress planned_reads(const ReadPlan& plan) {
    CheckProgress planned{.phase = CheckPhase::hashing};
    const auto add = [&](const FileEntry& e) {
        ++planned.files_planned;
        planned.bytes_planned += e.size;
    };
    for (const auto* list : {&plan.suspects, &plan.altered, &plan.rereads, &plan.returning})
        for (const KnownFile* k : *list) add(*k->entry);
    for (const FileEntry* e : plan.fresh) add(*e);
    return planned;
}

}  // namespace talmira
