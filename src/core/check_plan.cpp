#include "core/check_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace talmira {
namespace {

bool lies_in(std::string_view key, const std::vector<std::string>& folders) {
    return std::ranges::any_of(folders, [&](const std::string& folder) {
        return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
    });
}

}  // namespace

SortedFiles sort_files(const Inventory& inventory, const Fingerprints& rows) {
    std::unordered_set<std::string_view> present;
    std::unordered_map<std::string_view, int> legacy_claims;
    for (const auto& e : inventory.files) {
        present.insert(e.rel_path);
        if (e.legacy_rel_path) ++legacy_claims[*e.legacy_rel_path];
    }

    SortedFiles out;
    std::unordered_set<std::string_view> claimed;
    for (const auto& e : inventory.files) {
        auto row = rows.find(e.rel_path);
        if (row == rows.end() && e.legacy_rel_path && legacy_claims[*e.legacy_rel_path] == 1 &&
            !present.contains(*e.legacy_rel_path))
            row = rows.find(*e.legacy_rel_path);
        if (row == rows.end()) {
            out.fresh.push_back(&e);
            continue;
        }
        claimed.insert(row->first);
        (row->second.vanished_at ? out.returning : out.known)
            .push_back({&e, &row->second, &row->first});
    }

    for (const auto& [key, stored] : rows) {
        if (!stored.vanished_at) ++out.tracked;
        if (claimed.contains(key)) continue;
        if (legacy_claims.contains(key))
            out.superseded.push_back(key);
        else if (stored.vanished_at)
            out.kept.push_back(key);
        else if (lies_in(key, inventory.unlisted_dirs))
            out.unlisted.push_back(key);
        else
            out.vanished.push_back(key);
    }
    return out;
}

std::vector<bool> choose_sample(const std::vector<KnownFile>& known, std::int64_t size) {
    // A file reported changed is read at every check anyway, outside the sample.
    std::vector<std::size_t> order;
    order.reserve(known.size());
    for (std::size_t i = 0; i < known.size(); ++i)
        if (!known[i].stored->changed_hash) order.push_back(i);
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

}  // namespace talmira
