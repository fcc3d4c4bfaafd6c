// Reasons as they are stored and read back: their words, the reasons of every message a
// version of the app wrote (for the checks recorded before reasons were), the upgrade that
// gives those checks their reasons, and the behaviour that decides by reasons alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "check_fixture.h"
#include "core/check_verdict.h"
#include "core/reason.h"
#include "core/scheduler.h"
#include "legacy_schema.h"

namespace talmira {
namespace {

using R = Reason;

std::string words(Reasons r) {
    return "[" + reasons_text(r) + "]";
}

// The words are stored: each is fixed for good, whatever the enumeration's order becomes.
TEST(ReasonWords, EachReasonHasItsStoredWordAndBack) {
    const std::pair<Reason, std::string_view> table[] = {
        {R::mass_change, "mass_change"},
        {R::looks_encrypted, "looks_encrypted"},
        {R::stale, "stale"},
        {R::content_changed, "content_changed"},
        {R::append_only_changed, "append_only_changed"},
        {R::device_errors, "device_errors"},
        {R::refused, "refused"},
        {R::files_vanished, "files_vanished"},
        {R::never_read, "never_read"},
        {R::none_read, "none_read"},
        {R::sample_unread, "sample_unread"},
        {R::unreachable, "unreachable"},
        {R::not_a_folder, "not_a_folder"},
        {R::folder_vanished, "folder_vanished"},
        {R::disk_not_connected, "disk_not_connected"},
        {R::empty, "empty"},
        {R::all_excluded, "all_excluded"},
        {R::not_answering, "not_answering"},
        {R::still_not_answering, "still_not_answering"},
        {R::store_failed, "store_failed"},
        {R::stopped, "stopped"},
        {R::busy_here, "busy_here"},
        {R::busy_elsewhere, "busy_elsewhere"},
        {R::backup_not_found, "backup_not_found"},
        {R::check_not_found, "check_not_found"},
        {R::internal_fault, "internal_fault"},
    };
    for (const auto& [reason, word] : table) {
        EXPECT_EQ(reason_word(reason), word);
        EXPECT_EQ(reason_from_word(word), reason) << word;
    }
    EXPECT_EQ(reason_from_word("Stale"), std::nullopt);
    EXPECT_EQ(reason_from_word(""), std::nullopt);

    // A set is stored in the enumeration's order, whatever order it was given in; words of a
    // newer version are skipped on reading, and so are doubled spaces.
    const Reasons set{R::files_vanished, R::stale, R::content_changed};
    EXPECT_EQ(reasons_text(set), "stale content_changed files_vanished");
    EXPECT_EQ(reasons_from_text("stale content_changed files_vanished"), set);
    EXPECT_EQ(reasons_from_text("files_vanished  future_word stale content_changed"), set);
    EXPECT_EQ(reasons_text({}), "");
    EXPECT_TRUE(reasons_from_text("").empty());
}

// Every message any version of the app recorded, as it was written, and its reasons. The
// texts are spelled out here, not made by the code: a rewording of a text the code makes must
// not change how the rows written with the old one are read.
TEST(ReasonsOfMessages, EveryRecordedTextHasItsReasons) {
    const std::string stale =
        "самый свежий файл в бэкапе от 02.03.2026 — дольше ожидаемого периода";
    const std::string changed =
        "3 файл(ов) изменились без изменения даты — похоже на повреждение данных";
    const std::string device =
        "12 файл(ов) не удалось прочитать из-за ошибки диска — возможно, он выходит из строя";
    const std::string refused =
        "2 файл(ов), прочитанных раньше, сейчас не читаются — нет доступа или файл занят "
        "другой программой";
    const std::string vanished = "пропало 30 из 100 ранее отслеженных файлов (30%)";
    const std::string never =
        "250 файл(ов) не удаётся прочитать ни разу — нет доступа или файл занят другой "
        "программой";
    const std::string none =
        "ни один из 25 файл(ов), которые нужно было прочитать, не прочитан — нет доступа или "
        "диск не отдаёт файлы";
    const std::string sample = "ни один файл выборки не удалось прочитать";
    const std::string full_part = "полная проверка — прочитано 50 из 100 файлов";
    const struct {
        std::string message;
        Reasons reasons;
    } table[] = {
        {"Всё в порядке: 10 файлов, проверено выборочно 10", {}},
        {"Всё в порядке: 0 файлов, проверено выборочно 0", {}},
        {"Всё в порядке: полная проверка — прочитаны все 1000 файлов", {}},
        {"Путь недоступен — диск отключён или папка перемещена/удалена", {R::unreachable}},
        {"Указанный путь — не папка", {R::not_a_folder}},
        {"Папка пропала во время проверки — диск отключён или папка перемещена/удалена",
         {R::folder_vanished}},
        {"Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее "
         "отслеженных файлов в ней нет",
         {R::disk_not_connected}},
        {"Папка пуста — проверьте, что путь указывает на правильное место", {R::empty}},
        {"Все файлы исключены шаблонами — проверьте список «Не проверять файлы»",
         {R::all_excluded}},
        {"Папка не отвечает больше 2 минут — сетевой диск или накопитель завис",
         {R::not_answering}},
        {"Папка не отвечает — прошлая проверка всё ещё ждёт ответа от сетевого диска или "
         "накопителя",
         {R::still_not_answering}},
        {"Проверка не удалась — ошибка базы данных: disk I/O error", {R::store_failed}},
        {"Проверка не удалась — ошибка базы данных: ", {R::store_failed}},
        {stale, {R::stale}},
        {changed, {R::content_changed}},
        {"1 файл(ов) изменились без изменения даты — похоже на повреждение данных",
         {R::content_changed}},
        {device, {R::device_errors}},
        {refused, {R::refused}},
        {vanished, {R::files_vanished}},
        {"пропало 3 из 4 ранее отслеженных файлов (75%)", {R::files_vanished}},
        {never, {R::never_read}},
        {none, {R::none_read}},
        {sample, {R::sample_unread}},
        // Joined pieces, and the full verification's last piece, which is no reason.
        {stale + "; " + changed + "; " + vanished,
         {R::stale, R::content_changed, R::files_vanished}},
        {changed + "; " + device + "; " + refused + "; " + never + "; " + full_part,
         {R::content_changed, R::device_errors, R::refused, R::never_read}},
        {stale + "; " + full_part, {R::stale}},
        {none + "; " + full_part, {R::none_read}},
        // No version wrote these: nothing to read from them.
        // The same pieces as this version writes them: each noun in its plural form, the stale
        // limit named, the counts grouped.
        {"самый свежий файл в бэкапе от 02.03.2026 — дольше ожидаемого периода в 2 недели",
         {R::stale}},
        {"1 файл не удалось прочитать из-за ошибки диска — возможно, он выходит из строя",
         {R::device_errors}},
        {"12\u00a0345 файлов не удалось прочитать из-за ошибки диска — возможно, он выходит из "
         "строя",
         {R::device_errors}},
        {"1 файл, прочитанный раньше, сейчас не читается — нет доступа или файл занят другой "
         "программой",
         {R::refused}},
        {"2 файла, прочитанных раньше, сейчас не читаются — нет доступа или файл занят другой "
         "программой",
         {R::refused}},
        {"21 файл не удаётся прочитать ни разу — нет доступа или файл занят другой программой",
         {R::never_read}},
        {"ни один из 3\u00a0000 файлов, которые нужно было прочитать, не прочитан — нет доступа "
         "или диск не отдаёт файлы",
         {R::none_read}},
        {"ни один из 21 файла, которые нужно было прочитать, не прочитан — нет доступа или диск "
         "не отдаёт файлы",
         {R::none_read}},
        {"файл, который нужно было прочитать, не прочитан — нет доступа или диск не отдаёт файлы",
         {R::none_read}},
        {"Всё в порядке: полная проверка — прочитаны все 1\u00a0000 файлов", {}},
        {"Всё в порядке: полная проверка — прочитан единственный файл", {}},
        {"2 файла не удалось прочитать из-за ошибки диска — возможно, он выходит из строя; "
         "полная проверка — прочитано 5\u00a0000 из 100\u00a0001 файла",
         {R::device_errors}},
        {"", {}},
        {"что-то совсем другое", {}},
        {"файлов не удалось прочитать из-за ошибки диска — возможно, он выходит из строя", {}},
        {"пропало", {}},
        {" файл(ов) изменились без изменения даты — похоже на повреждение данных", {}},
    };
    for (const auto& c : table)
        EXPECT_EQ(words(reasons_of_message(c.message)), words(c.reasons)) << c.message;
}

// Whatever the findings, the message of a verdict reads back as its reasons.
TEST(ReasonsOfMessages, EveryVerdictMessageReadsBackAsItsReasons) {
    const Instant now = now_instant();
    int verdicts = 0;
    // Small counts give every form of the nouns; large ones, counts in groups of digits.
    for (const std::int64_t n : {1, 1'001})
        for (int bits = 0; bits < (1 << 9); ++bits) {
            const auto on = [&](int bit) { return (bits & (1 << bit)) != 0; };
            Findings f;
            f.files_scanned = 100 * n;
            f.files_sampled = on(8) ? 0 : 25 * n;
            f.tracked = 100 * n;
            f.newest = format_rfc3339({now.seconds - (on(0) ? 30 * 86'400 : 60), 0});
            f.changed = on(1) ? 3 * n : 0;
            f.device_errors = on(2) ? 2 * n : 0;
            f.refused_known = on(3) ? n : 0;
            f.missing = on(4) ? 40 * n : 1;
            f.never_read = on(5) ? 50 * n : 0;
            f.due_unread = on(6) ? n : 0;
            f.sample_unread = on(7);
            for (const bool full : {false, true})
                for (const Schedule schedule :
                     {Schedule::daily, Schedule::weekly, Schedule::monthly}) {
                    f.full = full;
                    const Verdict v = settle_verdict(f, schedule, now);
                    EXPECT_EQ(words(reasons_of_message(v.message)), words(v.reasons)) << v.message;
                    EXPECT_EQ(v.reasons.empty(), v.status == CheckStatus::ok) << v.message;
                    ++verdicts;
                }
        }
    EXPECT_EQ(verdicts, 2 * 512 * 2 * 3);
}

// Checks recorded before reasons were get theirs from their messages at the upgrade, and so
// does each backup's last verdict; a text no version wrote gets none.
TEST(ReasonsUpgrade, OlderChecksAndBackupsGetTheReasonsOfTheirMessages) {
    testing::TempDir tmp;
    const auto file = tmp / "roaming" / "ru.talmira.desktop" / "dorvane.sqlite3";
    std::filesystem::create_directories(file.parent_path());
    const std::string changed =
        "3 файл(ов) изменились без изменения даты — похоже на повреждение данных";
    const std::string stale =
        "самый свежий файл в бэкапе от 02.03.2026 — дольше ожидаемого периода";
    std::string rows =
        "INSERT INTO backups (id, name, path, schedule, created_at, last_status, last_message) "
        "VALUES ('a', 'Фото', '/p', 'daily', '2024-01-01T00:00:00+00:00', 'warning', "
        "'Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее "
        "отслеженных файлов в ней нет');"
        "INSERT INTO backups (id, name, path, schedule, created_at) VALUES ('b', 'Почта', "
        "'/q', 'daily', '2024-01-02T00:00:00+00:00');";
    const std::pair<std::string, std::string> checks[] = {
        {"Всё в порядке: 2 файлов, проверено выборочно 2", ""},
        {changed + "; " + stale, "stale content_changed"},
        {"Путь недоступен — диск отключён или папка перемещена/удалена", "unreachable"},
        {changed + "; " + stale, "stale content_changed"},  // the same message twice
        {"неизвестный текст", ""},
    };
    for (const auto& [message, _] : checks)
        rows +=
            "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
            "files_scanned, files_sampled, files_changed_unexpectedly, files_missing) "
            "VALUES ('a', 's', 'f', 'warning', '" +
            message + "', 2, 2, 0, 0);";
    ASSERT_EQ(testing::make_first_layout_database(file, rows), "");

    auto opened = open_database(tmp / "roaming", "ru.talmira.desktop");
    ASSERT_TRUE(opened) << opened.error();
    Db db(std::move(opened->connection));
    auto g = db.lock().value();
    auto history = load_history(g, "a", 10).value();
    ASSERT_EQ(history.size(), std::size(checks));
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Newest first; equal start times keep the insertion order reversed by id.
        const auto& run = *std::ranges::find_if(
            history, [&](const CheckRun& r) { return r.id == static_cast<std::int64_t>(i) + 1; });
        EXPECT_EQ(reasons_text(run.reasons), checks[i].second) << run.message;
        EXPECT_EQ(run.message, checks[i].first);  // the text itself stays as it was written
    }
    EXPECT_EQ(load_backup(g, "a").value()->last_reasons, Reasons{R::disk_not_connected});
    EXPECT_TRUE(load_backup(g, "b").value()->last_reasons.empty());
}

class DecidedByReasons : public ::testing::Test, public testing::CheckFixture {
  protected:
    // The backup's last verdict as a version with other texts could have left it.
    void set_last(std::string_view reasons, std::string_view message) {
        auto g = db.lock().value();
        auto stmt = sqlite::Statement::prepare(
            g.connection(),
            "UPDATE backups SET last_check_at = ?1, last_status = 'warning', last_message = ?2, "
            "last_reasons = ?3");
        stmt->bind(1, now_rfc3339()).bind(2, message).bind(3, reasons);
        ASSERT_TRUE(stmt->run());
    }
    std::vector<std::string> due() { return list_due_backups(db, now_instant).value(); }
};

// The scheduler looks at a backup whose folder was absent at every pass, and holds back one
// whose disk was not connected until the folder is on its volume again: by the reasons,
// whatever the message says.
TEST_F(DecidedByReasons, TheSchedulerProbesByReasonNotByText) {
    add_backup(folder.string(), Schedule::monthly);
    write("photo.jpg", "x");
    ASSERT_TRUE(check());  // the volume of its last good check is stored
    const std::string any_text = "Текст, которого нет ни в одной версии";

    set_last("", std::string(kUnreachablePathMessage));
    EXPECT_TRUE(due().empty()) << "a text alone does not make a folder absent";

    set_last("unreachable", any_text);
    EXPECT_EQ(due(), std::vector<std::string>{"b1"}) << "absent, and back now";

    set_last("disk_not_connected", any_text);
    EXPECT_EQ(due(), std::vector<std::string>{"b1"}) << "back on the volume it was on";
    {
        auto g = db.lock().value();
        ASSERT_TRUE(sqlite::exec(g.connection(), "UPDATE backups SET root_volume = 'other'"));
    }
    EXPECT_TRUE(due().empty()) << "the folder is there, but on another volume than the backup's";
}

}  // namespace
}  // namespace talmira
