#include "core/exclusion.h"

#include <algorithm>
#include <span>

#include "base/utf8.h"
#include "platform/name_case.h"

namespace talmira {
namespace {

std::string folded(std::string_view text) {
    if (platform::names_differ_by_case()) return std::string(text);
    return path_to_utf8(
        std::filesystem::path(platform::fold_name_case(path_from_utf8(text).native())));
}

std::vector<std::string_view> names_of(std::string_view key) {
    std::vector<std::string_view> names;
    for (std::size_t at = 0;;) {
        const auto end = key.find('/', at);
        names.push_back(key.substr(at, end - at));
        if (end == key.npos) return names;
        at = end + 1;
    }
}

bool is_any_folders(std::string_view name) {
    return name == "**";
}

// The bytes of the character that starts `text` (UTF-8; a stray byte counts as one).
std::size_t char_length(std::string_view text) {
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// One name against one name pattern: "*" any run of characters, "?" one character. Only the
// last "*" met is ever given more of the name (whatever an earlier one would take instead,
// the last can take as well), so the work is at most the pattern's length times the name's.
bool glob(std::string_view pattern, std::string_view name, std::size_t& steps) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        ++steps;
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += char_length(name.substr(n));
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // The last "*" takes one more character, and the rest is tried again after it.
            p = star;
            resume += char_length(name.substr(resume));
            n = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Where a path pattern can stand after some of a key's names: one mark per name of the
// pattern, and one past its end. Kept by the caller for all the rules of one question.
struct Positions {
    std::vector<unsigned char> at, next;
};

// Whether `pattern` matches all of `key`, or with `or_above` the first names of it (a folder
// above the one the key names). The pattern is followed at every position it can stand at,
// all at once, a name at a time: a "**" stays where it is over a name and can be passed
// without one. Each name visits each position once, where trying every way of sharing the
// names among the "**" one by one would cost the depth to the power of their count.
bool match_path(std::span<const std::string> pattern, std::string_view key, bool or_above,
                Positions& room, std::size_t& steps) {
    const std::size_t end_of_pattern = pattern.size();
    const auto pass_any_folders = [&](std::vector<unsigned char>& marks) {
        for (std::size_t i = 0; i < end_of_pattern; ++i)
            if (marks[i] && is_any_folders(pattern[i])) marks[i + 1] = 1;
    };
    room.at.assign(end_of_pattern + 1, 0);
    room.at[0] = 1;
    pass_any_folders(room.at);
    for (std::size_t from = 0; from <= key.size();) {
        const std::size_t end = std::min(key.find('/', from), key.size());
        const std::string_view name = key.substr(from, end - from);
        from = end + 1;
        room.next.assign(end_of_pattern + 1, 0);
        bool alive = false;
        for (std::size_t i = 0; i < end_of_pattern; ++i) {
            ++steps;
            if (!room.at[i]) continue;
            if (is_any_folders(pattern[i])) {
                room.next[i] = 1;
                alive = true;
            } else if (glob(pattern[i], name, steps)) {
                room.next[i + 1] = 1;
                alive = true;
            }
        }
        if (!alive) return false;
        pass_any_folders(room.next);
        room.at.swap(room.next);
        if (or_above && room.at[end_of_pattern]) return true;
    }
    return room.at[end_of_pattern] != 0;
}

}  // namespace

std::expected<ExcludeRules::Rule, const char*> ExcludeRules::parse_rule(std::string_view p) {
    if (!is_valid_utf8(p))
        return std::unexpected("в нём есть байты, которые не складываются в текст");
    if (std::ranges::any_of(
            p, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::unexpected("в нём есть управляющий символ");
    Rule rule;
    if (p.ends_with('/')) {
        rule.folder = true;
        p.remove_suffix(1);
    }
    const bool from_top = p.starts_with('/');
    if (from_top) p.remove_prefix(1);
    if (p.empty()) return std::unexpected("в нём нет ни одного имени");
    rule.anywhere = !from_top && p.find('/') == p.npos;
    for (const auto name : names_of(p)) {
        if (name.empty()) return std::unexpected("два / подряд");
        if (name == "." || name == "..") return std::unexpected(". и .. не могут быть именем");
        if (!is_any_folders(name) && name.find("**") != name.npos)
            return std::unexpected("** может стоять только целым именем между /");
        // "**/**" takes no more than "**" does.
        if (is_any_folders(name) && !rule.names.empty() && is_any_folders(rule.names.back()))
            continue;
        rule.names.push_back(folded(name));
    }
    return rule;
}

std::expected<ExcludeRules, std::string> ExcludeRules::parse(
    const std::vector<std::string>& lines) {
    ExcludeRules out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim_blanks(lines[i]);
        if (line.empty()) continue;
        auto rule = parse_rule(line);
        if (!rule)
            return std::unexpected("Шаблон в строке " + std::to_string(i + 1) + " («" +
                                   quote_input(line, 60) + "») не разобран: " + rule.error());
        out.rules_.push_back(std::move(*rule));
    }
    return out;
}

std::optional<std::string> ExcludeRules::fault_of(std::string_view pattern) {
    pattern = trim_blanks(pattern);
    if (pattern.empty()) return std::nullopt;
    auto rule = parse_rule(pattern);
    if (!rule) return std::string(rule.error());
    return std::nullopt;
}

bool ExcludeRules::excludes_folder(std::string_view folder_key, MatchStats* stats) const {
    if (folder_key.empty() || rules_.empty()) return false;
    const std::string key = folded(folder_key);
    std::size_t steps = 0;
    Positions room;
    bool left_out = false;
    for (const Rule& rule : rules_) {
        if (!rule.folder) continue;
        if (rule.anywhere) {
            // The folder itself or any folder above it, by name.
            for (std::size_t from = 0; from <= key.size() && !left_out;) {
                const std::size_t end = std::min(key.find('/', from), key.size());
                left_out =
                    glob(rule.names.front(), std::string_view(key).substr(from, end - from), steps);
                from = end + 1;
            }
        } else {
            left_out = match_path(rule.names, key, true, room, steps);
        }
        if (left_out) break;
    }
    if (stats) stats->steps += steps;
    return left_out;
}

bool ExcludeRules::excludes_file_name(std::string_view file_key, MatchStats* stats) const {
    if (rules_.empty()) return false;
    const std::string key = folded(file_key);
    const std::string_view name = std::string_view(key).substr(key.rfind('/') + 1);
    std::size_t steps = 0;
    Positions room;
    const bool left_out = std::ranges::any_of(rules_, [&](const Rule& rule) {
        if (rule.folder) return false;
        if (rule.anywhere) return glob(rule.names.front(), name, steps);
        return match_path(rule.names, key, false, room, steps);
    });
    if (stats) stats->steps += steps;
    return left_out;
}

bool ExcludeRules::excludes(std::string_view file_key, MatchStats* stats) const {
    if (rules_.empty()) return false;
    const auto slash = file_key.rfind('/');
    return excludes_file_name(file_key, stats) ||
           (slash != file_key.npos && excludes_folder(file_key.substr(0, slash), stats));
}

std::string join_patterns(const std::vector<std::string>& patterns) {
    std::string out;
    for (const auto& p : patterns) out += (out.empty() ? "" : "\n") + p;
    return out;
}

std::vector<std::string> split_patterns(std::string_view stored) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < stored.size();) {
        const auto end = std::min(stored.find('\n', at), stored.size());
        out.emplace_back(stored.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace talmira
