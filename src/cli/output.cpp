/*
 * Lays out records and verdicts as text for a terminal. Its functions return strings for the
 * commands to print, except say, which writes to standard error itself. Fields are read from the
 * JSON leniently, with an absent one taken as empty or zero, and columns are padded by display
 * width. A status label and a message are joined in verdict_words, so a backup's block, its
 * history and a check's verdict share one form.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/time.h"
#include "base/utf8.h"
#include "cli/exit_codes.h"
#include "core/count_text.h"
#include "core/ping.h"
#include "core/reason.h"

namespace talmira::cli {
namespace {

// An absent key, a null and a value of another type all give empty text, so callers need a single
// test for having nothing to show.
std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The columns of a backup's block line up after the longest label, "не проверять:".
constexpr std::size_t kFieldWidth = 14;

// Counts terminal columns, not bytes: "папка:" is 11 bytes but 6 columns wide, so at width 14 it
// gets 8 spaces. Text wider than the column is kept whole, and the comparison keeps the unsigned
// subtraction from wrapping round.
std::string padded(std::string_view text, std::size_t width) {
    const std::size_t used = display_width(text);
    return std::string(text) + std::string(width > used ? width - used : 0, ' ');
}

std::string padded_left(std::string_view text, std::size_t width) {
    const std::size_t used = display_width(text);
    return std::string(width > used ? width - used : 0, ' ') + std::string(text);
}

// The message with its first letter in lower case, unless the word is written in capitals.
std::string lower_lead(std::string_view message) {
    // The first two characters are within the first eight bytes.
    const std::u32string lead = code_points(message.substr(0, 8));
    // Nothing to change when the message is empty or its first character has no other lower-case
    // form.
    if (lead.empty() || fold_case(lead[0]) == lead[0]) return std::string(message);
    // A second capital marks a word such as "USB", which stays as it is; "Папка пуста" becomes
    // "папка пуста".
    if (lead.size() > 1 && fold_case(lead[1]) != lead[1]) return std::string(message);
    // The rest is cut after the first character's own bytes, two for "П", so that no character is
    // split.
    const std::size_t bytes = utf8_from_code_points(lead.substr(0, 1)).size();
    return utf8_from_code_points(std::u32string(1, fold_case(lead[0]))) +
           std::string(message.substr(bytes));
}

// Whether an entry lists files: what the page's history offers its "Файлы" for.
bool has_files(const Json& check) {
    // One counter above zero is enough; an absent one reads as zero.
    for (const char* key : {"files_changed_unexpectedly", "files_missing", "files_unreadable",
                            "files_moved", "files_healed"})
        if (check.value(key, std::int64_t{0}) > 0) return true;
    return false;
}

// An entry's own words: a check's verdict; a heal or an accept tells what it did, and its
// verdict is said in the backup's record.
std::string entry_words(const Json& check) {
    const std::string kind = text_of(check, "kind");
    if (kind == "heal" || kind == "accept") return text_of(check, "message");
    return verdict_words(status_label(text_of(check, "status")), text_of(check, "message"));
}

}  // namespace

void say(std::string_view text) {
    const std::string line = "talmira-cli: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Standard error to a pipe is buffered on Windows: a line about a wait must show now.
    std::fflush(stderr);
}

std::string in_quotes(std::string_view text) {
    return "«" + quote_input(text, 60) + "»";
}

std::string local_time_text(std::string_view stored) {
    auto instant = parse_rfc3339(stored);
    if (!instant) return std::string(stored);
    return format_local_time(*instant);
}

std::string_view period_label(std::string_view schedule) {
    if (schedule == "weekly") return "Каждую неделю";
    if (schedule == "monthly") return "Раз в месяц";
    return "Каждый день";
}

std::string_view status_label(std::string_view status) {
    if (status == "ok") return "Всё в порядке";
    if (status == "warning") return "Стоит проверить";
    if (status == "error") return "Проблема";
    // Any other word, an empty one included, reads as not checked yet.
    return "Ещё не проверялся";
}

std::string_view status_label(CheckStatus status) {
    return status_label(to_text(status));
}

std::string verdict_words(std::string_view label, std::string_view message) {
    if (label.empty()) return std::string(message);
    if (message.empty()) return std::string(label);
    // The label counts as already said only when the message ends there or a colon follows.
    // "Проблема: диск" stays as it is, while a message starting with "Проблемами" still gets the
    // label. The size is compared first, so the index stays inside the message.
    if (message.starts_with(label) &&
        (message.size() == label.size() || message[label.size()] == ':'))
        return std::string(message);
    return std::string(label) + ": " + lower_lead(message);
}

std::string verdict_line(std::string_view backup_name, std::string_view label,
                         std::string_view message) {
    return std::string(backup_name) + " — " + verdict_words(label, message);
}

std::string field_line(std::string_view label, std::string_view value) {
    return "  " + padded(std::string(label) + ":", kFieldWidth) + std::string(value) + "\n";
}

std::string ping_text(std::string_view url) {
    if (url.empty()) return "нет";
    const std::string host = ping_host(url);
    // When no host can be read from the address, the text says only that one is set.
    return host.empty() ? "адрес задан" : host;
}

std::string patterns_text(const Json& patterns) {
    std::string out;
    if (patterns.is_array())
        for (const auto& p : patterns) {
            // Entries that are not strings are passed over; if none is left, the answer is the
            // same as for an empty list.
            if (!p.is_string()) continue;
            if (!out.empty()) out += ", ";
            out += p.get<std::string>();
        }
    return out.empty() ? "нет" : out;
}

std::string backups_text(const Json& backups) {
    if (backups.empty())
        return "Бэкапов пока нет. Добавить: talmira-cli add ПАПКА --name НАЗВАНИЕ\n";
    std::string out;
    for (const auto& b : backups) {
        // The blank line goes before each block but the first, so the text does not end with one.
        if (!out.empty()) out += "\n";
        out += text_of(b, "name") + "\n";
        out += field_line("id", text_of(b, "id"));
        out += field_line("папка", text_of(b, "path"));
        out += field_line("период", period_label(text_of(b, "schedule")));
        // The fields from here to the check time are left out when they hold nothing, so a plain
        // backup has a short block.
        if (const auto patterns = b.value("exclude", Json::array()); !patterns.empty())
            out += field_line("не проверять", patterns_text(patterns));
        if (const std::string url = text_of(b, "ping_url"); !url.empty())
            out += field_line("отметки", ping_text(url));
        if (b.value("append_only", false)) out += field_line("файлы", "только добавляются");
        const std::string checked = text_of(b, "last_check_at");
        // With no check time the stored status and message are not read, and the block ends with
        // the pending label.
        if (checked.empty()) {
            out += field_line("итог", status_label(CheckStatus::pending));
            continue;
        }
        out += field_line("проверено", local_time_text(checked));
        out += field_line("итог", verdict_words(status_label(text_of(b, "last_status")),
                                                text_of(b, "last_message")));
    }
    return out;
}

std::string history_text(const Json& checks) {
    if (checks.empty()) return "Проверок ещё не было\n";
    constexpr std::string_view kFilesMark = "файлы";
    struct Row {
        std::string id, time, words;
        bool files;
    };
    // Two passes are needed: the first builds the rows and finds the widest id and time, the
    // second pads to them. With ids 9 and 10 the id column is two wide, and 9 gets a space before
    // it.
    std::vector<Row> rows;
    std::size_t id_width = 0, time_width = 0;
    bool any_files = false;
    for (const auto& c : checks) {
        Row row{std::to_string(c.value("id", std::int64_t{0})),
                local_time_text(text_of(c, "finished_at")), entry_words(c), has_files(c)};
        id_width = std::max(id_width, display_width(row.id));
        time_width = std::max(time_width, display_width(row.time));
        any_files = any_files || row.files;
        rows.push_back(std::move(row));
    }
    std::string out;
    for (const auto& row : rows) {
        out += padded_left(row.id, id_width) + "  " + padded(row.time, time_width) + "  ";
        // The column exists only when some row has files; the other rows then get blanks of the
        // same width, so that the verdicts still line up.
        if (any_files)
            out += padded(row.files ? kFilesMark : std::string_view(), display_width(kFilesMark)) +
                   "  ";
        out += row.words + "\n";
    }
    if (any_files) out += "Файлы проверки: talmira-cli files НОМЕР\n";
    return out;
}

std::string files_text(const Json& files) {
    const std::string entry = text_of(files, "kind");
    std::string title = entry == "heal"     ? "Восстановление "
                        : entry == "accept" ? "Принятие изменений "
                                            : "Проверка ";
    title += std::to_string(files.value("check_id", std::int64_t{0}));
    if (const std::string name = text_of(files, "backup_name"); !name.empty())
        title += " бэкапа «" + name + "»";
    if (const std::string ended = text_of(files, "finished_at"); !ended.empty())
        title += ", " + local_time_text(ended);
    title += "\n";
    // The reasons only choose the heading for changed files: with append_only_changed among them
    // it says that files there should only be added.
    const Json reasons = files.value("reasons", Json::array());
    const bool append_only =
        std::ranges::find(reasons, Json(reason_word(Reason::append_only_changed))) != reasons.end();
    std::string out;
    auto kinds = files.find("files");
    if (kinds == files.end() || !kinds->is_array()) return title + "В этой проверке файлов нет\n";
    for (const auto& kind : *kinds) {
        const std::string name = text_of(kind, "kind");
        const auto total = kind.value("total", std::int64_t{0});
        // A kind with no files gets no heading. If that goes for all of them, `out` stays empty
        // and the last line says there are no files.
        if (total == 0) continue;
        // A kind word that matches no arm is headed as moved, so a new kind needs an arm of its
        // own here.
        std::string heading = name == "changed"
                                  ? (append_only ? "Изменились, хотя файлы только добавляются"
                                                 : "Изменились без изменения даты")
                              : name == "missing"    ? "Пропали"
                              : name == "unreadable" ? "Не удалось прочитать"
                              : name == "healed"     ? "Восстановлены из копий"
                              : name == "replaced" ? "Изменились вместе с датой"
                              : name == "encrypted" ? "Содержимое стало похоже на зашифрованное"
                                                    : "Перемещены";
        out += heading + " (" + digits_text(total) + "):\n";
        const auto paths = kind.value("paths", Json::array());
        const auto from = kind.value("from", Json::array());
        // `from` runs parallel to `paths` by index. Where it is shorter or holds something other
        // than a string, the path is printed without an arrow.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            out += "  " + paths[i].get<std::string>();
            if (i < from.size() && from[i].is_string()) out += " ← " + from[i].get<std::string>();
            out += "\n";
        }
        // The total may be larger than the list of paths: 120 files with 100 paths listed end with
        // a line for the other 20.
        const auto shown = static_cast<std::int64_t>(paths.size());
        if (total > shown) out += "  …и ещё " + digits_text(total - shown) + "\n";
    }
    return title + (out.empty() ? "В этой проверке файлов нет\n" : out);
}

std::string verdict_text(std::string_view backup_name, const CheckOutcome& o) {
    // Asks the same function that gives the exit code, so the words and the exit status agree: a
    // check that could not run is labelled so, whatever its stored status.
    const bool not_run = exit_code_of(o.run.status, o.run.reasons) == kExitCouldNotRun;
    std::string out =
        verdict_line(backup_name, not_run ? "Проверка не состоялась" : status_label(o.run.status),
                     o.run.message) +
        "\n";
    const bool named_files = !o.changed_files.empty() || !o.missing_files.empty() ||
                             !o.unreadable_files.empty() || !o.moved_files.empty();
    // The hint needs a number to give to `files`, so an outcome whose id is not above zero goes
    // without it.
    if (named_files && o.run.id > 0)
        out += "  файлы: talmira-cli files " + std::to_string(o.run.id) + "\n";
    return out;
}

}  // namespace talmira::cli
