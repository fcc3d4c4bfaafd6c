#include "cli/output.h"

#include <cstdio>
#include <ctime>

#include "base/time.h"
#include "base/utf8.h"
#include "cli/exit_codes.h"

namespace talmira::cli {
namespace {

std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view period_text(std::string_view schedule) {
    if (schedule == "weekly") return "раз в неделю";
    if (schedule == "monthly") return "раз в месяц";
    return "каждый день";
}

std::string_view status_word(std::string_view status) {
    if (status == "ok") return "в порядке";
    if (status == "warning") return "стоит проверить";
    if (status == "error") return "проблема";
    return "не проверялся";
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
    const std::time_t t = static_cast<std::time_t>(instant->seconds);
    std::tm local{};
#ifdef _WIN32
    if (::localtime_s(&local, &t) != 0) return std::string(stored);
#else
    if (!::localtime_r(&t, &local)) return std::string(stored);
#endif
    char out[32];
    if (std::strftime(out, sizeof out, "%d.%m.%Y %H:%M", &local) == 0) return std::string(stored);
    return out;
}

std::string_view verdict_label(CheckStatus status) {
    switch (status) {
        case CheckStatus::warning:
            return "Стоит проверить";
        case CheckStatus::error:
            return "Проблема";
        default:
            return {};
    }
}

std::string backups_text(const Json& backups) {
    if (backups.empty())
        return "Бэкапов пока нет. Добавить: talmira-cli add ПАПКА --name НАЗВАНИЕ\n";
    std::string out;
    for (const auto& b : backups) {
        if (!out.empty()) out += "\n";
        out += text_of(b, "name") + "\n";
        out += "  id:        " + text_of(b, "id") + "\n";
        out += "  папка:     " + text_of(b, "path") + "\n";
        out += "  период:    " + std::string(period_text(text_of(b, "schedule"))) + "\n";
        const std::string checked = text_of(b, "last_check_at");
        if (checked.empty()) {
            out += "  проверка:  ещё не проверялся\n";
        } else {
            out += "  проверка:  " + local_time_text(checked) + ", " +
                   std::string(status_word(text_of(b, "last_status"))) + " — " +
                   text_of(b, "last_message") + "\n";
        }
    }
    return out;
}

std::string history_text(const Json& checks) {
    if (checks.empty()) return "Проверок ещё не было\n";
    std::string out;
    for (const auto& c : checks) {
        const auto id = c.value("id", std::int64_t{0});
        out += std::to_string(id) + "  " + local_time_text(text_of(c, "finished_at")) + "  " +
               std::string(status_word(text_of(c, "status"))) + " — " + text_of(c, "message") +
               "\n";
    }
    return out;
}

std::string files_text(const Json& files) {
    std::string out;
    auto kinds = files.find("files");
    if (kinds == files.end() || !kinds->is_array()) return "В этой проверке файлов нет\n";
    for (const auto& kind : *kinds) {
        const std::string name = text_of(kind, "kind");
        const auto total = kind.value("total", std::int64_t{0});
        if (total == 0) continue;
        std::string heading = name == "changed" ? "Изменились без изменения даты"
                              : name == "missing"    ? "Пропали"
                              : name == "unreadable" ? "Не удалось прочитать"
                              : name == "healed"     ? "Восстановлены из копий"
                                                     : "Перемещены";
        out += heading + " (" + std::to_string(total) + "):\n";
        const auto paths = kind.value("paths", Json::array());
        const auto from = kind.value("from", Json::array());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            out += "  " + paths[i].get<std::string>();
            if (i < from.size() && from[i].is_string()) out += " ← " + from[i].get<std::string>();
            out += "\n";
        }
        const auto shown = static_cast<std::int64_t>(paths.size());
        if (total > shown) out += "  …и ещё " + std::to_string(total - shown) + "\n";
    }
    return out.empty() ? "В этой проверке файлов нет\n" : out;
}

std::string verdict_text(std::string_view backup_name, const CheckOutcome& o) {
    std::string out(backup_name);
    out += ": ";
    if (exit_code_of(o.run.status, o.run.reasons) == kExitCouldNotRun)
        out += "Проверка не состоялась — ";
    else if (auto label = verdict_label(o.run.status); !label.empty())
        out += std::string(label) + " — ";
    out += o.run.message + "\n";
    const bool named_files = !o.changed_files.empty() || !o.missing_files.empty() ||
                             !o.unreadable_files.empty() || !o.moved_files.empty();
    if (named_files && o.run.id > 0)
        out += "  файлы: talmira-cli files " + std::to_string(o.run.id) + "\n";
    return out;
}

}  // namespace talmira::cli
