#include "core/exclusion.h"

#include <algorithm>
#include <span>

#include "core/utf8.h"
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

// The bytes of the character that starts `text` (UTF-8; a stray byte counts as one).
std::size_t char_length(std::string_view text) {
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// One name against one name pattern: "*" any run of characters, "?" one character.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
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

// A pattern's names against a path's names; "**" takes any number of whole names.
bool match_names(std::span<const std::string> pattern, std::span<const std::string_view> names) {
    if (pattern.empty()) return names.empty();
    if (pattern.front() == "**") {
        for (std::size_t skip = 0; skip <= names.size(); ++skip)
            if (match_names(pattern.subspan(1), names.subspan(skip))) return true;
        return false;
    }
    return !names.empty() && glob(pattern.front(), names.front()) &&
           match_names(pattern.subspan(1), names.subspan(1));
}

}  // namespace

std::expected<ExcludeRules, std::string> ExcludeRules::parse(
    const std::vector<std::string>& lines) {
    ExcludeRules out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim_blanks(lines[i]);
        if (line.empty()) continue;
        const auto fail = [&](const char* why) {
            return std::unexpected("Шаблон в строке " + std::to_string(i + 1) + " («" +
                                   quote_input(line, 60) + "») не разобран: " + why);
        };
        std::string_view p = line;
        if (!is_valid_utf8(p)) return fail("в нём есть байты, которые не складываются в текст");
        if (std::ranges::any_of(
                p, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return fail("в нём есть управляющий символ");
        Rule rule;
        if (p.ends_with('/')) {
            rule.folder = true;
            p.remove_suffix(1);
        }
        const bool from_top = p.starts_with('/');
        if (from_top) p.remove_prefix(1);
        if (p.empty()) return fail("в нём нет ни одного имени");
        rule.anywhere = !from_top && p.find('/') == p.npos;
        for (const auto name : names_of(p)) {
            if (name.empty()) return fail("два / подряд");
            if (name == "." || name == "..") return fail(". и .. не могут быть именем");
            if (name != "**" && name.find("**") != name.npos)
                return fail("** может стоять только целым именем между /");
            rule.names.push_back(folded(name));
        }
        out.rules_.push_back(std::move(rule));
    }
    return out;
}

bool ExcludeRules::matches(const Rule& rule, std::string_view key) const {
    const auto names = names_of(key);
    if (rule.anywhere) return match_names(rule.names, std::span(names).last(1));
    return match_names(rule.names, names);
}

bool ExcludeRules::excludes_folder(std::string_view folder_key) const {
    if (folder_key.empty() || rules_.empty()) return false;
    const std::string key = folded(folder_key);
    for (const Rule& rule : rules_) {
        if (!rule.folder) continue;
        // The folder itself and each folder above it.
        for (std::size_t end = 0; end != key.npos;) {
            end = key.find('/', end + 1);
            if (matches(rule, std::string_view(key).substr(0, end))) return true;
        }
    }
    return false;
}

bool ExcludeRules::excludes_file_name(std::string_view file_key) const {
    if (rules_.empty()) return false;
    const std::string key = folded(file_key);
    return std::ranges::any_of(
        rules_, [&](const Rule& rule) { return !rule.folder && matches(rule, key); });
}

bool ExcludeRules::excludes(std::string_view file_key) const {
    if (rules_.empty()) return false;
    const auto slash = file_key.rfind('/');
    return excludes_file_name(file_key) ||
           (slash != file_key.npos && excludes_folder(file_key.substr(0, slash)));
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
