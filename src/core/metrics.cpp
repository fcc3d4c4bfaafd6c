/*
 * Collects what is known about the backups and writes it out as gauge text. load_metrics does the
 * database reads under the caller's guard and fills one BackupMetrics per backup; render_metrics
 * works on those alone, so the lock isn't needed while the text is built. A table in families()
 * drives the rendering: an entry pairs a name and help text with a function, and when that
 * function yields no value the backup gets no line in that family. The two families with an extra
 * label don't fit the table and are written by hand after its first entry.
 */
#include "core/metrics.h"

#include <array>
#include <cstdint>
#include <functional>

#include "base/time.h"
#include "base/utf8.h"
#include "core/check_verdict.h"
#include "core/heal_store.h"
#include "core/scheduler.h"

namespace talmira {
namespace {

using Value = std::optional<std::int64_t>;

// Backslash, quote and line feed would end or break the quoted label value, so they are escaped:
// a"b\c comes out as a\"b\\c. Going byte by byte is fine for UTF-8, because the bytes of a
// multi-byte character are all 0x80 or above and can't match these three.
std::string label_value(std::string_view text) {
    std::string out;
    for (const char c : utf8_lossy(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A time that is absent and one that doesn't parse give the same empty value, so an unreadable
// time costs its own series and not the whole text.
Value seconds_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = parse_rfc3339(*text);
    if (!t) return std::nullopt;
    return t->seconds;
}

struct Family {
    std::string_view name;
    std::string_view help;
    // An empty result means "no series for this backup"; zero is an ordinary value and is printed.
    std::function<Value(const BackupMetrics&)> value;
};

// Every family but the labelled verdicts, which follow the verdict's number.
const std::array<Family, 15>& families() {
    // The order here is the order in the text, and render_metrics finds the verdict code by its
    // place at the front, so it has to stay first. Keep the 15 in step with the entries: one entry
    // too many doesn't compile, but one too few leaves a Family with an empty function, which
    // throws when it is called.
    static const std::array<Family, 15> list = {{
        {"talmira_backup_verdict_code",
         "Verdict of the backup's last check: 0 ok, 1 warning, 2 problem, -1 not checked yet.",
         [](const BackupMetrics& m) -> Value { return verdict_code(m.backup.last_status); }},
        {"talmira_backup_created_timestamp_seconds", "When the backup was added.",
         [](const BackupMetrics& m) { return seconds_of(m.backup.created_at); }},
        {"talmira_backup_check_period_seconds", "How often the backup is checked.",
         [](const BackupMetrics& m) -> Value { return check_period(m.backup.schedule); }},
        {"talmira_backup_stale_after_seconds",
         "Age of the newest file after which the backup counts as no longer updated.",
         [](const BackupMetrics& m) -> Value { return stale_after(m.backup.schedule); }},
        {"talmira_backup_last_check_timestamp_seconds", "When the last recorded check ended.",
         [](const BackupMetrics& m) {
             // Without a recorded check the value is empty rather than 0, which as a timestamp
             // would read as 1970.
             return m.last_check ? seconds_of(m.last_check->finished_at) : Value();
         }},
        {"talmira_backup_last_ok_timestamp_seconds", "When the last check that was ok ended.",
         [](const BackupMetrics& m) { return seconds_of(m.last_ok_at); }},
        {"talmira_backup_newest_file_timestamp_seconds",
         "Last-write time of the newest file the last check found.",
         [](const BackupMetrics& m) {
             // This can be empty in two ways: there was no check, or the check has no usable time
             // for a newest file.
             return m.last_check ? seconds_of(m.last_check->newest_file_at) : Value();
         }},
        {"talmira_backup_last_check_files", "Files the last check found.",
         [](const BackupMetrics& m) {
             // A check that found no files gives 0 and keeps its series; only a missing check
             // drops it.
             return m.last_check ? Value(m.last_check->files_scanned) : Value();
         }},
        {"talmira_backup_last_check_changed_files",
         "Files the last check found changed behind an unchanged date.",
         [](const BackupMetrics& m) {
             return m.last_check ? Value(m.last_check->files_changed_unexpectedly) : Value();
         }},
        {"talmira_backup_last_check_vanished_files", "Files the last check found vanished.",
         [](const BackupMetrics& m) {
             return m.last_check ? Value(m.last_check->files_missing) : Value();
         }},
        {"talmira_backup_last_check_unreadable_files",
         "Files the last check found but could not read.",
         [](const BackupMetrics& m) {
             return m.last_check ? Value(m.last_check->files_unreadable) : Value();
         }},
        {"talmira_backup_last_check_date_changed_files",
         "Known files whose date changed since the check before the last one.",
         [](const BackupMetrics& m) {
             return m.last_check ? m.last_check->files_date_changed : Value();
         }},
        {"talmira_backup_fingerprinted_files", "Files of the backup with a stored fingerprint.",
         [](const BackupMetrics& m) -> Value { return m.coverage.fingerprinted; }},
        {"talmira_backup_files", "Files in the backup, as the latest check that found any counted.",
         [](const BackupMetrics& m) { return m.coverage.files; }},
        {"talmira_backup_reread_since_timestamp_seconds",
         "Every fingerprinted file's content was read again at or after this time.",
         [](const BackupMetrics& m) { return seconds_of(m.coverage.reread_since); }},
    }};
    return list;
}

// The verdict series are made from this list. A status left out of it would have no series, and a
// backup in that status would show 0 on all the others.
constexpr std::array<CheckStatus, 4> kVerdicts = {CheckStatus::ok, CheckStatus::warning,
                                                  CheckStatus::error, CheckStatus::pending};

// Written once per family, ahead of its samples. The help text goes out unescaped, so it must hold
// no line feed or backslash.
void header(std::string& out, std::string_view name, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

// Comes without the braces, so that render_metrics can append a verdict or reason label. The id
// keeps two backups with the same name apart.
std::string labels(const Backup& b) {
    return "backup=\"" + label_value(b.name) + "\",id=\"" + label_value(b.id) + "\"";
}

}  // namespace

int verdict_code(CheckStatus status) {
    switch (status) {
        case CheckStatus::ok:
            return 0;
        case CheckStatus::warning:
            return 1;
        case CheckStatus::error:
            return 2;
        // Takes in pending and whatever status has no case above. The help text of the verdict
        // code family spells out these numbers, so change both together.
        default:
            return -1;
    }
}

// Families are the outer loop and backups the inner one because the format wants the samples of
// one metric in a single group under its header. With no backups the headers are still written.
std::string render_metrics(std::span<const BackupMetrics> backups) {
    std::string out;
    for (const auto& f : families()) {
        header(out, f.name, f.help);
        // The condition asks whether a value is there, not whether it is nonzero. A backup "Docs"
        // with id 7 and 120 files gives talmira_backup_files{backup="Docs",id="7"} 120.
        for (const auto& m : backups)
            if (const Value v = f.value(m))
                out +=
                    std::string(f.name) + "{" + labels(m.backup) + "} " + std::to_string(*v) + "\n";
        // Compares addresses, so the loop variable must remain a reference: a copy would never
        // match and the two labelled families would vanish. The other entries stop here, which is
        // why those families appear once.
        if (&f != &families().front()) continue;
        header(out, "talmira_backup_verdict",
               "Verdict of the backup's last check, one series per verdict: 1 for the current "
               "one.");
        // Four lines per backup. With a last status of warning they read ok 0, warning 1, error 0,
        // pending 0.
        for (const auto& m : backups)
            for (const CheckStatus v : kVerdicts)
                out += "talmira_backup_verdict{" + labels(m.backup) + ",verdict=\"" +
                       std::string(to_text(v)) + "\"} " + (m.backup.last_status == v ? "1" : "0") +
                       "\n";
        // A family of its own: a label on the verdicts would multiply their series, and each
        // verdict would no longer be one series that is 1 or 0.
        header(out, "talmira_backup_verdict_reason",
               "Why the backup's last check came to its verdict: one series per reason it "
               "gave, always 1; none for an ok verdict.");
        // A backup whose reason list is empty adds no line. The reason word isn't escaped here, so
        // it must stay free of quotes, backslashes and line feeds.
        for (const auto& m : backups)
            for (const Reason r : m.backup.last_reasons.list())
                out += "talmira_backup_verdict_reason{" + labels(m.backup) + ",reason=\"" +
                       std::string(reason_word(r)) + "\"} 1\n";
    }
    return out;
}

// All or nothing: the first read that fails returns its error and drops what was gathered, so a
// caller can't mistake a partial list for the full one. It makes three further reads per backup.
std::expected<std::vector<BackupMetrics>, std::string> load_metrics(const Db::Guard& db) {
    auto backups = load_backups(db);
    if (!backups) return std::unexpected(backups.error());
    std::vector<BackupMetrics> out;
    out.reserve(backups->size());
    for (auto& b : *backups) {
        // The backup is moved out of the loaded list, so the reads below take the id from
        // m.backup; b must not be used after this.
        BackupMetrics m{.backup = std::move(b)};
        // A heal's entry is no check: the figures of the last check stay its own.
        auto latest = load_latest_check(db, m.backup.id);
        if (!latest) return std::unexpected(latest.error());
        m.last_check = std::move(*latest);
        auto last_ok_at = load_last_ok_at(db, m.backup.id);
        if (!last_ok_at) return std::unexpected(last_ok_at.error());
        m.last_ok_at = std::move(*last_ok_at);
        auto coverage = load_coverage(db, m.backup.id);
        if (!coverage) return std::unexpected(coverage.error());
        m.coverage = std::move(*coverage);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace talmira
