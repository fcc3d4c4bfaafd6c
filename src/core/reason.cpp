/*
 * Turns reasons into their stored words and back through one table, kWords, whose positions are
 * the enumeration's values. Sets of reasons are written by walking that table in order and read
 * back word by word, so the text comes out in enumeration order whatever order the reasons were
 * added in.
 */
#include "core/reason.h"

#include <array>
#include <utility>

namespace talmira {
namespace {

// Indexed by the enumeration; the words are stored, so they never change.
constexpr std::array<std::string_view, 31> kWords = {
    "mass_change",
    "looks_encrypted",
    "stale",
    "content_changed",
    "append_only_changed",
    "device_errors",
    "refused",
    "files_vanished",
    "never_read",
    "none_read",
    "sample_unread",
    "unreachable",
    "not_a_folder",
    "folder_vanished",
    "disk_not_connected",
    "empty",
    "all_excluded",
    "not_answering",
    "still_not_answering",
    "store_failed",
    "stopped",
    "busy_here",
    "busy_elsewhere",
    "backup_not_found",
    "check_not_found",
    "internal_fault",
    "path_refused",
    "path_taken",
    "input_refused",
    "ping_refused",
    "bad_call",
};
// bad_call has the value 30, so the table must hold 31 words. The order is not compared here: a
// new word has to stand at the same position as its enumerator.
static_assert(kWords.size() == static_cast<std::size_t>(Reason::bad_call) + 1);

}  // namespace

std::string_view reason_word(Reason reason) {
    return kWords[static_cast<std::size_t>(reason)];
}

std::optional<Reason> reason_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == word) return static_cast<Reason>(i);
    return std::nullopt;
}

std::vector<Reason> Reasons::list() const {
    std::vector<Reason> out;
    for (std::size_t i = 0; i < kWords.size(); ++i)
        if (has(static_cast<Reason>(i))) out.push_back(static_cast<Reason>(i));
    return out;
}

std::string reasons_text(Reasons reasons) {
    std::string out;
    for (const Reason r : reasons.list()) {
        if (!out.empty()) out += ' ';
        out += reason_word(r);
    }
    return out;
}

// "stale foo mass_change" gives the set of stale and mass_change, which reasons_text writes as
// "mass_change stale". Repeated words merge, and a doubled space yields an empty word that matches
// nothing.
Reasons reasons_from_text(std::string_view text) {
    Reasons out;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const auto word = text.substr(0, space);
        if (auto r = reason_from_word(word)) out.add(*r);
        // The last word has no space after it. Without this exit, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return out;
}

}  // namespace talmira
