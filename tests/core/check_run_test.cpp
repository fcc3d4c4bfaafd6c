/*
 * Tests how a check of a backup folder is judged, stored and announced. The CheckRules tests call
 * sample_size and settle_verdict directly with made-up counts and a fixed clock, so no folder or
 * database is set up for them. The other tests build a real folder through CheckFixture, register
 * it with add_backup, run check(), then read the outcome from last_run(), from plain SQL and from
 * what the announcer collected. A finding needs an earlier fingerprint to compare with, so tests
 * of changed or vanished files check once to store it, alter the folder and check again.
 */
#include "core/check_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "check_fixture.h"
#include "core/hashing.h"
#include "core/inventory.h"
#include "core/metrics.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86'400;

// Whole seconds, because the tests subtract ages from this value and hand the result to write() as
// a file date. The same number can then be formatted again for the expected message.
std::int64_t now_seconds() {
    return now_instant().seconds;
}

// Takes its state from CheckFixture, so each TEST_F starts with its own folder, database and
// announcer. CheckFixture does not depend on gtest's Test class here, which lets a plain TEST
// create one per case.
class CheckRunTest : public ::testing::Test, public CheckFixture {};

TEST(CheckRules, SampleSize) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0},    {1, 1},    {10, 10},     {25, 25},        {100, 25},
        {250, 25}, {251, 26}, {9'990, 999}, {10'000, 1'000}, {123'456, 1'000}};
    for (auto [k, n] : cases) EXPECT_EQ(sample_size(k), n) << k;
}

// GCC 12 reports a spurious maybe-uninitialized for the optional inside an array of
// aggregates at -O2; the table is fully initialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(CheckRules, VerdictAndMessage) {
    // This instant is 14.11.2023 22:13:20 UTC. The dates in the expected messages follow from it:
    // three days earlier is 11.11.2023, and 61 days earlier is 14.09.2023. Changing it means
    // changing those texts.
    const Instant now{1'700'000'000, 0};
    // Turns an age in seconds into the text form that Findings carries. A negative age gives a
    // date after now, which the case with the future newest file relies on.
    const auto at = [&](std::int64_t age) { return format_rfc3339({now.seconds - age, 0}); };
    struct Case {
        const char* what;
        // Filled by position, so adding or reordering fields silently shifts the rows below. In
        // the expected messages the third number comes out as changed files, and the fourth and
        // fifth as missing out of tracked: {10, 10, 2, 5, 15, ...} reads as 2 changed and 5 of 15
        // missing. Rows that stop early leave the last fields at their defaults.
        Findings f;
        Schedule schedule;
        // The most severe finding decides. Staleness and missing files alone give a warning, while
        // changed content or a disk error makes it an error even when warnings stand beside it.
        CheckStatus status;
        // Compared in full, so the order of the pieces is part of the rule: stale, changed, disk
        // errors, refused files, missing share, joined by "; ". The share is rounded half to even:
        // 5 of 8 is 62.5% and prints 62%, 3 of 8 is 37.5% and prints 38%. It is reported only
        // above a fifth, so 1 of 5 stays ok while 2 of 9 warns.
        std::string message;
    } cases[] = {
        {"ok",
         {10, 10, 0, 0, 0, at(60), 0, 0, false},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 10 файлов, проверено выборочно 10"},
        {"daily exactly at the limit",
         {1, 1, 0, 0, 1, at(172'800), 0, 0, false},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 1 файлов, проверено выборочно 1"},
        {"daily one second past",
         {1, 1, 0, 0, 1, at(172'801), 0, 0, false},
         Schedule::daily,
         CheckStatus::warning,
         "самый свежий файл в бэкапе от 12.11.2023 — дольше ожидаемого периода в 2 дня"},
        {"weekly ten days",
         {1, 1, 0, 0, 1, at(10 * kDay), 0, 0, false},
         Schedule::weekly,
         CheckStatus::ok,
         "Всё в порядке: 1 файлов, проверено выборочно 1"},
        {"monthly 61 days",
         {1, 0, 0, 0, 1, at(61 * kDay), 0, 0, false},
         Schedule::monthly,
         CheckStatus::warning,
         "самый свежий файл в бэкапе от 14.09.2023 — дольше ожидаемого периода в 60 дней"},
        {"future newest is never stale",
         {1, 1, 0, 0, 1, at(-400 * kDay), 0, 0, false},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 1 файлов, проверено выборочно 1"},
        {"unreadable newest is not stale",
         {1, 1, 0, 0, 1, "garbage", 0, 0, false},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 1 файлов, проверено выборочно 1"},
        {"one of five missing",
         {4, 4, 0, 1, 5, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 4 файлов, проверено выборочно 4"},
        {"two of nine missing",
         {7, 7, 0, 2, 9, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::warning,
         "пропало 2 из 9 ранее отслеженных файлов (22%)"},
        {"5 of 8 rounds half to even",
         {3, 3, 0, 5, 8, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::warning,
         "пропало 5 из 8 ранее отслеженных файлов (62%)"},
        {"3 of 8 rounds half to even",
         {5, 5, 0, 3, 8, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::warning,
         "пропало 3 из 8 ранее отслеженных файлов (38%)"},
        {"2 of 3",
         {1, 1, 0, 2, 3, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::warning,
         "пропало 2 из 3 ранее отслеженных файлов (67%)"},
        {"changed",
         {10, 10, 1, 0, 10, at(0), 0, 0, false},
         Schedule::daily,
         CheckStatus::error,
         "1 файл(ов) изменились без изменения даты — похоже на повреждение данных"},
        {"all three, in order",
         {10, 10, 2, 5, 15, at(3 * kDay), 0, 0, false},
         Schedule::daily,
         CheckStatus::error,
         "самый свежий файл в бэкапе от 11.11.2023 — дольше ожидаемого периода в 2 дня; 2 файл(ов) "
         "изменились без изменения даты — похоже на повреждение данных; пропало 5 из 15 ранее "
         "отслеженных файлов (33%)"},
        // Files that could not be read: the device failing is a problem, known files the
        // system now refuses are worth a look, a sample none of which could be read is never
        // "all is well" (and is said only when nothing else explains it).
        {"device errors",
         {10, 0, 0, 0, 10, at(0), 3, 0, true},
         Schedule::daily,
         CheckStatus::error,
         "3 файла не удалось прочитать из-за ошибки диска — возможно, он выходит из строя"},
        {"refused known files",
         {10, 5, 0, 0, 10, at(0), 0, 2, false},
         Schedule::daily,
         CheckStatus::warning,
         "2 файла, прочитанных раньше, сейчас не читаются — нет доступа или файл занят "
         "другой программой"},
        {"sample unread, nothing else",
         {100, 0, 0, 0, 100, at(0), 0, 0, true},
         Schedule::daily,
         CheckStatus::warning,
         "ни один файл выборки не удалось прочитать"},
        // Nothing due could be read: a check that read nothing vouches for nothing, even with no
        // fingerprint to compare and the files refused too few to be worth a look by
        // themselves (every file new, the first 3000 of them refused).
        {"nothing due could be read",
         {20000, 0, 0, 0, 0, at(0), 0, 0, false, 3000, 3000},
         Schedule::daily,
         CheckStatus::warning,
         "ни один из 3\u00a0000 файлов, которые нужно было прочитать, не прочитан — нет доступа "
         "или диск не отдаёт файлы"},
        // Files never readable: more than a fifth of the backup is worth a look; at or below it
        // they are only listed.
        {"a fifth and one never readable",
         {1000, 799, 0, 0, 799, at(0), 0, 0, false, 0, 201},
         Schedule::daily,
         CheckStatus::warning,
         "201 файл не удаётся прочитать ни разу — нет доступа или файл занят другой "
         "программой"},
        {"exactly a fifth never readable",
         {1000, 800, 0, 0, 800, at(0), 0, 0, false, 0, 200},
         Schedule::daily,
         CheckStatus::ok,
         "Всё в порядке: 1000 файлов, проверено выборочно 800"},
        {"everything at once, in order",
         {10, 0, 1, 5, 15, at(3 * kDay), 2, 1, true},
         Schedule::daily,
         CheckStatus::error,
         "самый свежий файл в бэкапе от 11.11.2023 — дольше ожидаемого периода в 2 дня; 1 "
         "файл(ов) изменились без изменения даты — похоже на повреждение данных; 2 файла не "
         "удалось прочитать из-за ошибки диска — возможно, он выходит из строя; 1 файл, "
         "прочитанный раньше, сейчас не читается — нет доступа или файл занят другой программой; "
         "пропало 5 из 15 ранее отслеженных файлов (33%)"},
    };
    for (const auto& c : cases) {
        // The clock is passed in, so the limits can be tested to the second: at 172'800 seconds a
        // daily backup is still fine, and at 172'801 it is stale.
        const Verdict v = settle_verdict(c.f, c.schedule, now);
        EXPECT_EQ(v.status, c.status) << c.what;
        EXPECT_EQ(v.message, c.message) << c.what;
    }
}

#pragma GCC diagnostic pop

TEST(CheckRules, StaleDateIsTheUtcDateOfTheNewestText) {
    // 01:30 at +03:00 is the previous day in UTC.
    Findings f{1, 1, 0, 0, 1, "2024-03-10T01:30:00+03:00", 0, 0, false};
    // 01:30 at +03:00 on 10 March is 22:30 UTC on 9 March, so the message must say 09.03.2024. The
    // clock is set years later to make the file stale for certain, since the date appears only in
    // that piece.
    EXPECT_EQ(settle_verdict(f, Schedule::daily, {1'800'000'000, 0}).message,
              "самый свежий файл в бэкапе от 09.03.2024 — дольше ожидаемого периода в 2 дня");
}

TEST_F(CheckRunTest, FirstRunOnTenFreshFiles) {
    add_backup(folder.string());
    for (int i = 0; i < 10; ++i) write("f" + std::to_string(i), "content " + std::to_string(i));
    ASSERT_TRUE(check());
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok);
    EXPECT_EQ(run.message, "Всё в порядке: 10 файлов, проверено выборочно 10");
    EXPECT_EQ(run.files_scanned, 10);
    // On a first run no file has a fingerprint yet, so all ten are new, are read, and count as
    // sampled.
    EXPECT_EQ(run.files_sampled, 10);
    EXPECT_TRUE(run.newest_file_at);
    EXPECT_EQ(rows(), 10);
    // The backup's own row repeats the outcome of its latest run. The comparison inside the query
    // yields 1 only if last_check_at is the very text stored as finished_at, so the two cannot
    // come from separate readings of the clock.
    EXPECT_EQ(scalar("SELECT last_status || '|' || last_message || '|' || (last_check_at = '" +
                     run.finished_at + "') FROM backups"),
              "ok|" + run.message + "|1");
    EXPECT_LE(run.started_at, run.finished_at);
    // An ok result must not notify the user. The event below is still sent, so that listeners
    // learn that the check took place.
    EXPECT_TRUE(announcer.notifications.empty());
    ASSERT_EQ(announcer.events.size(), 1u);
    // The payload is the backup's id as a JSON string, which is why the quotes are part of the
    // expected text.
    EXPECT_EQ(announcer.events[0],
              (std::pair<std::string, std::string>{"backup-checked", "\"b1\""}));
}

// One check reads at most 3000 new files, and the rest wait for the next check. Files still
// waiting are counted as scanned but get no row, and they do not spoil the ok status.
TEST_F(CheckRunTest, FiveThousandFilesAreTakenInThreeThousandAtATime) {
    add_backup(folder.string());
    for (int i = 0; i < 5000; ++i)
        write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x" + std::to_string(i));
    ASSERT_TRUE(check());
    auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok);
    EXPECT_EQ(run.files_scanned, 5000);
    EXPECT_EQ(run.files_sampled, 3000);
    EXPECT_EQ(rows(), 3000);
    ASSERT_TRUE(check());
    run = last_run();
    // 3000 files are known by now and a tenth of them is 300. The 2000 left over fit under the
    // limit for new files, so 2300 are read and every file then has a row.
    EXPECT_EQ(run.files_sampled, 2300);  // a sample of 300 known plus the other 2000 new
    EXPECT_EQ(run.message, "Всё в порядке: 5000 файлов, проверено выборочно 2300");
    EXPECT_EQ(rows(), 5000);
}

// With ten files the sample takes in all of them, so f3 is certain to be read again and the result
// does not depend on which files are picked.
TEST_F(CheckRunTest, ContentChangedBehindAnUnchangedDateIsReportedAgainAtTheNextCheck) {
    add_backup(folder.string());
    // An hour back keeps the files well inside the two-day limit and out of the future, so
    // staleness adds nothing to the message. The explicit date also lets the rewrite below restore
    // exactly the same one.
    const std::int64_t t = now_seconds() - 3600;
    for (int i = 0; i < 10; ++i) write("f" + std::to_string(i), "original " + std::to_string(i), t);
    ASSERT_TRUE(check());
    write("f3", "corrupted", t);             // same date, new content
    write("f5", "edited properly", t + 60);  // new date, new content: no finding
    ASSERT_TRUE(check());
    auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error);
    // Only f3 counts. For f5 the new date explains the new content, so it is taken as an ordinary
    // edit.
    EXPECT_EQ(run.files_changed_unexpectedly, 1);
    EXPECT_EQ(run.message,
              "1 файл(ов) изменились без изменения даты — похоже на повреждение данных");
    // The announcer has not been reset since the start, so a size of one also shows that the
    // first, clean check sent no notification.
    ASSERT_EQ(announcer.notifications.size(), 1u);
    EXPECT_EQ(announcer.notifications[0].first, "Проблема с бэкапом «Фото»");
    // The file name is added to the notification only. The stored message stays without it, as the
    // comparison above shows.
    EXPECT_EQ(announcer.notifications[0].second, run.message + ": f3");  // names the file
    // Nothing is altered before this third check. It must still report f3, so a finding must not
    // replace the stored fingerprint with that of the bad content, or the damage would be
    // announced once and then pass as normal.
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::error);
    EXPECT_EQ(last_run().message, run.message);
}

// Ten files are tracked, so deleting 3 makes 30% and warns, while deleting 2 makes exactly 20%,
// which does not exceed a fifth and stays ok. The number missing is recorded in both cases.
TEST_F(CheckRunTest, MissingShareAboveAFifthWarnsAndRowsAreKeptEitherWay) {
    struct Case {
        int deleted;
        CheckStatus status;
        std::string message;
    } cases[] = {
        {3, CheckStatus::warning, "пропало 3 из 10 ранее отслеженных файлов (30%)"},
        // The sample may include rows of the deleted files, so only the scanned count is fixed.
        {2, CheckStatus::ok, "Всё в порядке: 8 файлов, проверено выборочно "},
    };
    for (const auto& c : cases) {
        // A backup id and a folder for each case keep the rows and runs of one from being counted
        // in the other, though both share one database.
        const std::string id = "b" + std::to_string(c.deleted);
        const auto dir = folder / id;
        fs::create_directories(dir);
        add_backup(dir.string(), Schedule::daily, id);
        for (int i = 0; i < 10; ++i) write(id + "/f" + std::to_string(i), "c" + std::to_string(i));
        ASSERT_TRUE(check(id));
        for (int i = 0; i < c.deleted; ++i) fs::remove(dir / ("f" + std::to_string(i)));
        ASSERT_TRUE(check(id));
        const auto run = last_run(id);
        EXPECT_EQ(run.status, c.status) << c.deleted;
        // Only the beginning is compared, because the ok text is cut off before its sampled count.
        EXPECT_TRUE(run.message.starts_with(c.message)) << run.message;
        EXPECT_EQ(run.files_missing, c.deleted);
        // Kept, marked vanished, no longer tracked.
        EXPECT_EQ(rows(id), 10);
        // A row with vanished_at set remains in the table but leaves the tracked set, so 7 and 8
        // rows are still live after deleting 3 and 2.
        EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE backup_id = '" + id +
                         "' AND vanished_at IS NULL"),
                  std::to_string(10 - c.deleted));
    }
}

// The limits are 2 days, 2 weeks and 60 days. Each age lies at least a day from its limit, so the
// moments that pass between reading the clock here and the check reading its own cannot tip a
// result.
TEST_F(CheckRunTest, StalenessFollowsTheSchedule) {
    const std::int64_t now = now_seconds();
    struct Case {
        Schedule schedule;
        std::int64_t age;
        CheckStatus status;
        // Left empty in the ok case, where no message is compared.
        std::string limit = {};  // how old the newest file may get, as the message names it
    } cases[] = {{Schedule::daily, 3 * kDay, CheckStatus::warning, "2 дня"},
                 {Schedule::weekly, 10 * kDay, CheckStatus::ok},
                 {Schedule::weekly, 15 * kDay, CheckStatus::warning, "2 недели"},
                 {Schedule::monthly, 61 * kDay, CheckStatus::warning, "60 дней"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "s" + std::to_string(n++);
        fs::create_directories(folder / id);
        add_backup((folder / id).string(), c.schedule, id, "Дом");
        write(id + "/old", "x", now - c.age);
        // The cases share one announcer. Without a fresh one, the second warning would find the
        // notification of the first and the count of one would fail.
        announcer = {};
        ASSERT_TRUE(check(id));
        const auto run = last_run(id);
        EXPECT_EQ(run.status, c.status);
        if (c.status == CheckStatus::warning) {
            EXPECT_EQ(run.message, "самый свежий файл в бэкапе от " +
                                       format_date_dmy({now - c.age, 0}) +
                                       " — дольше ожидаемого периода в " + c.limit);
            ASSERT_EQ(announcer.notifications.size(), 1u);
            // A warning has a milder title than an error, which is announced as «Проблема с
            // бэкапом». The name in it is the one given to add_backup, not the id.
            EXPECT_EQ(announcer.notifications[0].first, "Стоит проверить бэкап «Дом»");
        }
    }
}

// Both files are five days old, so the backup is stale at both checks. Rewriting "a" with its old
// date adds the second finding and lifts the warning to an error.
TEST_F(CheckRunTest, StaleAndChangedTogetherGiveAnErrorWithBothPieces) {
    add_backup(folder.string());
    const std::int64_t old = now_seconds() - 5 * kDay;
    write("a", "one", old);
    write("b", "two", old);
    ASSERT_TRUE(check());
    write("a", "ONE", old);
    ASSERT_TRUE(check());
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error);
    EXPECT_EQ(run.message, "самый свежий файл в бэкапе от " + format_date_dmy({old, 0}) +
                               " — дольше ожидаемого периода в 2 дня; 1 файл(ов) изменились без "
                               "изменения даты — похоже на повреждение данных");
}

// When the folder cannot be listed or holds no files, the check stops at a message about the path.
// Nothing is counted as missing, and the fingerprint stays for when the files come back.
TEST_F(CheckRunTest, PathTestsAndEmptyFoldersLeaveFingerprintsAlone) {
    add_backup(folder.string());
    write("keep", "x");
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 1);

    // The cases build on each other and must run in this order: the folder is moved away, a plain
    // file is then created under its name, and that file finally gives way to a folder again.
    struct Case {
        std::function<void()> arrange;
        CheckStatus status;
        std::string_view message;
    } cases[] = {
        {[&] { fs::rename(folder, tmp / "moved"); }, CheckStatus::error, kUnreachablePathMessage},
        {[&] { std::ofstream(folder) << "a file"; }, CheckStatus::error, kNotAFolderMessage},
        {[&] {
             // Removes the plain file left by the case before, as a directory cannot be created
             // through a path where a file stands.
             fs::remove(folder);
             // Nested folders without a file in them still count as empty, since it is files that
             // matter and not directory entries.
             fs::create_directories(folder / "empty" / "deeper");
         },
         CheckStatus::warning, kEmptyFolderMessage},
    };
    for (const auto& c : cases) {
        announcer = {};
        c.arrange();
        ASSERT_TRUE(check());
        const auto run = last_run();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.message, c.message);
        EXPECT_EQ(run.files_scanned + run.files_sampled + run.files_changed_unexpectedly +
                      run.files_missing,
                  0);
        EXPECT_FALSE(run.newest_file_at);
        // The one file is gone from the registered path in all three cases, yet its row remains.
        EXPECT_EQ(rows(), 1);
        ASSERT_EQ(announcer.notifications.size(), 1u);
        EXPECT_EQ(announcer.notifications[0].second, c.message);
        EXPECT_EQ(announcer.events.size(), 1u);
    }
}

TEST_F(CheckRunTest, UnknownIdWritesAndAnnouncesNothing) {
    // An id without a backup is a success with nothing to do, not a failure, so the caller gets no
    // error to handle.
    ASSERT_TRUE(check("nobody"));
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");
    EXPECT_TRUE(announcer.events.empty());
    EXPECT_TRUE(announcer.notifications.empty());
}

TEST_F(CheckRunTest, PoisonedLockStopsTheRunBeforeAnything) {
    add_backup(folder.string());
    write("f", "x");
    try {
        // The exception leaves the block while the guard is alive, and the guard's release during
        // unwinding is what marks the lock as poisoned. The empty handler only lets the test go
        // on.
        auto g = db.lock();
        throw 1;
    } catch (int) {
    }
    auto r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Failure{Reason::internal_fault, std::string(kPoisonedLockMessage)}));
    // The run fails before it announces anything, so no listener is told of a check that did not
    // happen.
    EXPECT_TRUE(announcer.events.empty());
}

// Keys are relative to the backup folder, so they must not change with the way its path is
// written. If the extra slashes got into "sub/f", the old row would look missing and a second one
// would appear.
TEST_F(CheckRunTest, TrailingSeparatorKeepsTheSameFingerprints) {
    add_backup(folder.string());
    write("sub/f", "x");
    ASSERT_TRUE(check());
    {
        // The braces end the guard before check() needs the same lock.
        auto g = db.lock().value();
        ASSERT_EQ(sqlite3_exec(g.connection(),
                               ("UPDATE backups SET path = '" + folder.string() + "//'").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_missing, 0);
    EXPECT_EQ(scalar("SELECT rel_path FROM file_hashes"), "sub/f");
}

TEST_F(CheckRunTest, CheckingTheFolderThatHoldsTheDatabaseLeavesItIntact) {
    // The user registered the folder that holds the app's own data.
    add_backup(tmp.path().string());
    write("f", "x");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(check());
    // Of all that lies in this folder only "f" is counted. The database files are left out, so the
    // check neither reads them nor stores fingerprints for files that it changes itself by
    // writing.
    EXPECT_EQ(last_run().files_scanned, 1);
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "3");
}

// The newest date is chosen among files not dated ahead of the clock. settle_verdict never calls a
// future date stale, so if the camera file were let through, it would hold the backup at ok for a
// year.
TEST_F(CheckRunTest, AFileDatedInTheFutureDoesNotHideABackupThatStopped) {
    add_backup(folder.string());
    const std::int64_t now = now_seconds();
    write("last-real-backup.zip", "x", now - 3 * kDay);
    write("camera/IMG_0001.jpg", "y", now + 365 * kDay);  // a camera with a wrong clock
    ASSERT_TRUE(check());
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::warning);
    EXPECT_EQ(run.message, "самый свежий файл в бэкапе от " + format_date_dmy({now - 3 * kDay, 0}) +
                               " — дольше ожидаемого периода в 2 дня");
    // Recorded as judged: the file from the future stands for nothing in the history or the
    // metrics either, or the stale alert watching them could never fire.
    EXPECT_EQ(run.newest_file_at, format_rfc3339({now - 3 * kDay, 0}));
    auto guard = db.lock();
    ASSERT_TRUE(guard);
    const auto metrics = load_metrics(*guard);
    ASSERT_TRUE(metrics);
    const std::string text = render_metrics(*metrics);
    // The opening brace belongs to the search, so that it finds the line with the value and not a
    // line that merely mentions the metric's name.
    const auto line = text.find("talmira_backup_newest_file_timestamp_seconds{");
    ASSERT_NE(line, std::string::npos) << text;
    const std::string series = text.substr(line, text.find('\n', line) - line);
    // The value follows the closing brace of the labels, so this compares the whole number and not
    // only its last digits.
    EXPECT_TRUE(series.ends_with("} " + std::to_string(now - 3 * kDay))) << series;
}

// Two Latin-1 names that read the same once made valid: each keeps its own fingerprint, so
// the corruption of one is seen and neither is compared with the other's.
TEST_F(CheckRunTest, NamesThatReadTheSameKeepTheirOwnFingerprints) {
    add_backup(folder.string());
    const std::int64_t t = now_seconds() - 3600;
    write("caf\xE9.txt", "first", t);
    // Neither name is valid UTF-8. Made valid, the bytes E9 and E8 both become U+FFFD, and a key
    // built from that text would give the two files a single row.
    write("caf\xE8.txt", "second", t);
    ASSERT_TRUE(check());
    EXPECT_EQ(rows(), 2);
    for (int i = 0; i < 2; ++i) {  // two unchanged checks: nothing compared across files
        ASSERT_TRUE(check());
        EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    }
    // Same length and same date as before, so only the content hash can reveal the change.
    write("caf\xE8.txt", "SECOND", t);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().files_changed_unexpectedly, 1);
    EXPECT_EQ(last_run().files_missing, 0);
}

#if !defined(_WIN32)  // POSIX names are bytes; Latin-1 names exist on POSIX only
TEST_F(CheckRunTest, RowsStoredUnderTheOldLossyKeyAreTakenOverOrDroppedQuietly) {
    add_backup(folder.string());
    const std::int64_t t = now_seconds() - 3600;
    write("solo\xE9", "only one reads solo\uFFFD", t);
    write("pair\xE9", "one", t);
    write("pair\xE8", "two", t);
    const auto taken = take_inventory(folder.string());
    const auto& inventory = taken.files;
    // Looks the file up by its old key, because the test does not spell out the new one and takes
    // it from rel_path further down. The bytes EF BF BD are U+FFFD in UTF-8.
    const auto solo = std::ranges::find_if(
        inventory, [](const FileEntry& e) { return e.legacy_rel_path() == "solo\xEF\xBF\xBD"; });
    ASSERT_NE(solo, inventory.end());
    // What an earlier version stored: the solo file under its lossy key (with the right
    // fingerprint), and one row for both files of the pair.
    exec(
        "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen) VALUES "
        "('b1', 'solo\xEF\xBF\xBD', 5, '" +
        solo->mtime_text() + "', '" + hash_file(folder / solo->native_relative()).value() +
        "', 's'), ('b1', 'pair\xEF\xBF\xBD', 3, 'm', 'h', 's')");
    // The solo row can belong to one file only, so it moves to the new key with its hash. The pair
    // row matches two files and cannot be given to either, so it is dropped without a finding, and
    // both files are read as new.
    ASSERT_TRUE(check());
    const auto run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_missing, 0);
    // One row for solo and one for each file of the pair. A fourth would mean that the shared row
    // had survived.
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE rel_path = '" +
                     std::string(solo->rel_path) + "' AND last_hashed IS NOT NULL"),
              "1");  // taken over under its new key, and read: it was never read since
}
#endif

// A folder whose files the patterns leave out, every one, is not an empty folder: the user is
// told to look at the patterns, not at the path.
TEST(CheckRunLeftOut, AllFilesLeftOutIsNotAnEmptyFolder) {
    // The files flag decides whether the photos are written at all. An empty message stands for an
    // expected ok.
    struct Case {
        const char* what;
        const char* patterns;
        bool files;
        std::string_view message;
    };
    const Case cases[] = {
        {"every file by *", "*", true, kAllLeftOutMessage},
        {"the one folder that holds them", "photos/", true, kAllLeftOutMessage},
        {"an empty folder, with patterns", "*", false, kEmptyFolderMessage},
        {"some left out", "*.tmp", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so the photos and patterns of one cannot reach the next.
        // The third case needs a folder that is truly empty.
        CheckFixture fx;
        fx.add_backup(fx.folder.string());
        fx.exec(std::string("UPDATE backups SET exclude = '") + c.patterns + "'");
        if (c.files)
            for (int i = 0; i < 50; ++i)
                fx.write("photos/p" + std::to_string(i) + ".jpg", "photo " + std::to_string(i),
                         now_seconds() - 3600);
        ASSERT_TRUE(fx.check());
        const CheckRun run = fx.last_run();
        if (c.message.empty()) {
            EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
        } else {
            EXPECT_EQ(run.status, CheckStatus::warning);
            EXPECT_EQ(run.message, c.message);
        }
    }
}

}  // namespace
}  // namespace talmira
