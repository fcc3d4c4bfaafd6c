#include "cli/edit.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "cli/exit_codes.h"
#include "cli/folder_arg.h"
#include "cli/output.h"
#include "cli/runs.h"
#include "core/commands.h"
#include "core/exclusion.h"
#include "core/ping.h"

namespace talmira::cli {
namespace {

// A file of patterns is a short list a person wrote: one much larger is another file, named
// by mistake.
constexpr std::uintmax_t kPatternFileLimit = std::uintmax_t{1} << 20;

int fail(int code, std::string_view text) {
    say(text);
    return code;
}

struct Pattern {
    std::string text;
    std::string place;  // where a refusal says it was: nothing for --exclude
};

// The patterns of the file, one a line: blank lines and comments ("#" first) are skipped, a
// Windows line end and a byte-order mark are no part of a pattern.
std::expected<std::vector<Pattern>, std::string> patterns_from_file(const std::string& file) {
    const auto path = path_from_utf8(file);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return std::unexpected("файл с шаблонами не найден: " + in_quotes(file));
    if (std::filesystem::is_directory(status))
        return std::unexpected("это папка, а нужен файл с шаблонами: " + in_quotes(file));
    if (const auto size = std::filesystem::file_size(path, error);
        !error && size > kPatternFileLimit)
        return std::unexpected("файл с шаблонами больше 1 МБ — это точно он? " + in_quotes(file));
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad())
        return std::unexpected("файл с шаблонами не читается: " + in_quotes(file));
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    std::vector<Pattern> patterns;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_blanks(line);
        if (line.empty() || line.starts_with('#')) continue;
        patterns.push_back({std::string(line),
                            " в строке " + std::to_string(number) + " файла " + in_quotes(file)});
    }
    return patterns;
}

// What --exclude and --exclude-from give, in that order, each pattern parsed as the app
// parses it; the refusal names the pattern and where it came from.
std::expected<std::vector<std::string>, std::string> given_patterns(const Invocation& call) {
    std::vector<Pattern> given;
    for (const auto& p : call.exclude) given.push_back({p, ""});
    if (call.exclude_from) {
        auto more = patterns_from_file(*call.exclude_from);
        if (!more) return std::unexpected(more.error());
        given.insert(given.end(), std::make_move_iterator(more->begin()),
                     std::make_move_iterator(more->end()));
    }
    std::vector<std::string> patterns;
    for (const auto& p : given) {
        if (auto why = ExcludeRules::fault_of(p.text))
            return std::unexpected("шаблон " + in_quotes(p.text) + p.place +
                                   " не разобран: " + *why);
        patterns.emplace_back(trim_blanks(p.text));
    }
    return patterns;
}

std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the change did, field by field: the old and the new name, period and folder; the
// patterns and where the checks report as they are now (the host of the address only).
std::string changes_text(const Json& before, const Json& after) {
    std::string fields;
    const auto was_is = [&](const char* label, std::string_view old_value,
                            std::string_view new_value) {
        if (old_value != new_value)
            fields += field_line(label, std::string(old_value) + " → " + std::string(new_value));
    };
    was_is("название", text_of(before, "name"), text_of(after, "name"));
    was_is("период", period_label(text_of(before, "schedule")),
           period_label(text_of(after, "schedule")));
    was_is("папка", text_of(before, "path"), text_of(after, "path"));
    const Json patterns = after.value("exclude", Json::array());
    if (before.value("exclude", Json::array()) != patterns)
        fields += field_line("не проверять", patterns_text(patterns));
    const std::string old_url = text_of(before, "ping_url"), new_url = text_of(after, "ping_url");
    if (old_url != new_url) {
        std::string where = ping_text(new_url);
        // The same server under another address (a new token) would otherwise read as no change.
        if (!old_url.empty() && !new_url.empty() && ping_text(old_url) == where)
            where += ", новый адрес";
        fields += field_line("отметки", where);
    }
    if (const bool only_added = after.value("append_only", false);
        before.value("append_only", false) != only_added)
        fields += field_line("файлы", only_added ? "только добавляются" : "могут меняться");
    const std::string name = "Бэкап «" + text_of(after, "name") + "»";
    if (fields.empty()) return name + ": изменений нет — всё уже было так\n";
    return name + " изменён:\n" + fields;
}

}  // namespace

int run_edit(const Invocation& call, Db& db) {
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) return fail(backup.error().code, backup.error().text);
    BackupChanges changes{
        .name = call.name, .schedule = call.period, .append_only = call.append_only};
    if (call.path) {
        auto folder = typed_folder(*call.path);
        if (!folder) return fail(kExitUsage, folder.error());
        changes.path = std::move(*folder);
    }
    if (call.no_exclude) changes.exclude = std::vector<std::string>();
    if (!call.exclude.empty() || call.exclude_from) {
        auto patterns = given_patterns(call);
        if (!patterns) return fail(kExitUsage, patterns.error());
        changes.exclude = std::move(*patterns);
    }
    if (call.no_ping) changes.ping_url = std::string();
    if (call.ping) {
        auto url = parse_ping_url(*call.ping);
        if (!url) return fail(kExitUsage, url.error());
        changes.ping_url = std::move(*url);
    }
    const Json before = to_json(*backup);
    auto updated = update_backup(db, backup->id, changes);
    if (!updated) {
        const Reason why = updated.error().reason;
        const bool users = why == Reason::path_refused || why == Reason::path_taken ||
                           why == Reason::input_refused || why == Reason::ping_refused ||
                           why == Reason::backup_not_found;
        return fail(users ? kExitUsage : kExitCouldNotRun,
                    "бэкап не изменён: " + updated.error().message);
    }
    const std::string text =
        call.json ? dump_compact(*updated) + "\n" : changes_text(before, *updated);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace talmira::cli
