// Runs of one backup in two programs on one database: the lock file per backup, and what a
// run does when another program holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "check_fixture.h"
#include "core/announce.h"
#include "core/check_stops.h"
#include "core/check_verdict.h"
#include "core/outside_changes.h"
#include "core/run_lock.h"
#include "other_program.h"
#include "platform/file_lock.h"

namespace talmira {
namespace {

using testing::CheckFixture;

TEST(FileLockTest, OneHolderAtATimeEvenWithinOneProgram) {
    testing::TempDir tmp;
    const auto file = tmp / "one.lock";
    auto first = platform::FileLock::try_lock(file);
    ASSERT_TRUE(first && *first);
    auto second = platform::FileLock::try_lock(file);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a second open of the file must not get the lock";
    first->reset();
    auto third = platform::FileLock::try_lock(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third) << "the lock is free once its holder let go";
}

// The holder's note is read by others while it holds the lock (on Windows, a read that met
// the locked byte would fail), is replaced whole, and goes when the holder lets go.
TEST(FileLockTest, TheHoldersNoteIsReadWithoutTheLockAndGoesWithIt) {
    testing::TempDir tmp;
    const auto file = tmp / "one.lock";
    EXPECT_EQ(platform::FileLock::read_note(file).value(), "") << "no file, no note";
    auto held = platform::FileLock::try_lock(file);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(platform::FileLock::read_note(file).value(), "");
    for (const std::string note : {"verification", "check", ""}) {
        ASSERT_TRUE((*held)->write_note(note));
        EXPECT_EQ(platform::FileLock::read_note(file).value(), note);
    }
    ASSERT_TRUE((*held)->write_note("verification"));
    held->reset();
    EXPECT_EQ(platform::FileLock::read_note(file).value(), "") << "let go with the lock";
}

// What another program holds a backup's lock for. The stand-in for the other program takes
// the lock file as any program does and writes its word; this program's own runs are known
// to it, whatever their word.
TEST(RunLockTest, AnotherProgramsRunIsToldByItsKind) {
    testing::TempDir tmp;
    const auto db = tmp / "dorvane.sqlite3";
    const auto file = run_lock_file(db, "b1");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_EQ(run_elsewhere(db, "b1"), std::nullopt) << "no lock file yet";
    const struct Case {
        const char* label;
        std::optional<std::string> note;  // none: nobody holds the lock
        std::optional<RunKind> told;
    } cases[] = {
        {"nobody", std::nullopt, std::nullopt},
        {"a verification", "verification", RunKind::verification},
        {"a check", "check", RunKind::check},
        {"a holder that has not said yet", "", std::nullopt},
        {"a word this program does not know", "rebuild", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<platform::FileLock> other;
        if (c.note) {
            auto taken = platform::FileLock::try_lock(file);
            ASSERT_TRUE(taken && *taken) << c.label;
            ASSERT_TRUE((*taken)->write_note(*c.note)) << c.label;
            other = std::move(*taken);
        }
        EXPECT_EQ(run_elsewhere(db, "b1"), c.told) << c.label;
        EXPECT_EQ(run_elsewhere(db, "b2"), std::nullopt) << c.label << ": another backup's lock";
        EXPECT_EQ(run_elsewhere({}, "b1"), std::nullopt) << c.label << ": a database in memory";
    }

#if !defined(_WIN32)
    // A holder that crashed let go of the lock but left its word: that is no run, and the
    // word is wiped, so the next look need not try the lock.
    {
        testing::OtherProgram crashed(db, "b1", RunKind::verification);
        ASSERT_TRUE(crashed.holding());
        EXPECT_EQ(run_elsewhere(db, "b1"), RunKind::verification);
        crashed.crash();
    }
    EXPECT_EQ(platform::FileLock::read_note(file).value(), "verification");
    EXPECT_EQ(run_elsewhere(db, "b1"), std::nullopt);
    EXPECT_EQ(platform::FileLock::read_note(file).value(), "");
#endif

    for (const RunKind kind : {RunKind::verification, RunKind::check}) {
        std::optional<HeldRunLock> own = take_run_lock(db, "b1", kind).value();
        ASSERT_TRUE(own->lock);
        EXPECT_EQ(platform::FileLock::read_note(file).value(),
                  kind == RunKind::verification ? "verification" : "check");
        EXPECT_EQ(run_elsewhere(db, "b1"), std::nullopt) << "this program's own run";
        own.reset();
        EXPECT_EQ(platform::FileLock::read_note(file).value(), "");
    }
}

TEST(RunLockTest, LockFilesStayInTheirFolderWhateverTheId) {
    const std::filesystem::path db = "/data/ru.talmira.desktop/dorvane.sqlite3";
    EXPECT_EQ(run_lock_file(db, "5a1629cd-05b1-442d-a49d-7d4e8d0b2929"),
              std::filesystem::path("/data/ru.talmira.desktop/locks/"
                                    "5a1629cd-05b1-442d-a49d-7d4e8d0b2929.lock"));
    for (const std::string& id :
         std::vector<std::string>{"../../etc/passwd", "a/b", "", std::string(200, 'x'), "Фото"}) {
        const auto file = run_lock_file(db, id);
        EXPECT_EQ(file.parent_path(), std::filesystem::path("/data/ru.talmira.desktop/locks"))
            << id;
        EXPECT_EQ(file.filename().string().find('/'), std::string::npos) << id;
        EXPECT_LE(file.filename().string().size(), 130u) << id;
    }
    EXPECT_NE(run_lock_file(db, "a/b"), run_lock_file(db, "a_b"));
}

TEST(RunLockTest, BusyAnswersAtOnce) {
    testing::TempDir tmp;
    const auto db = tmp / "dorvane.sqlite3";
    std::optional<HeldRunLock> held = take_run_lock(db, "b1", RunKind::check).value();
    ASSERT_TRUE(held->lock);

    auto refused = take_run_lock(db, "b1", RunKind::check);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (Failure{Reason::busy_elsewhere, std::string(kRunElsewhereMessage)}));

    auto other = take_run_lock(db, "b2", RunKind::check);
    EXPECT_TRUE(other && other->lock) << "another backup's lock is its own";

    // Let go from another thread: the next try gets it.
    std::thread release([&] { held.reset(); });
    release.join();
    auto taken = take_run_lock(db, "b1", RunKind::check);
    EXPECT_TRUE(taken && taken->lock);
}

// A check of a backup that another program is checking: with no wait it ends at once,
// recording and announcing nothing; waiting, it can be stopped, and it runs once the other
// program is done.
TEST(RunLockTest, ACheckBesideAnotherProgramsRunOfItsBackup) {
    CheckFixture f;
    f.add_backup(f.folder.string());
    f.write("a.txt", "a");
    CheckStops& stops = f.stops;
    std::optional<HeldRunLock> other_program =
        take_run_lock(f.database_file, "b1", RunKind::check).value();

    f.env.wait_elsewhere = false;
    auto refused = f.check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (Failure{Reason::busy_elsewhere, std::string(kRunElsewhereMessage)}));
    EXPECT_EQ(f.scalar("SELECT count(*) FROM checks"), "0");
    EXPECT_TRUE(f.announcer.events.empty());
    EXPECT_EQ(f.rows(), 0);

    f.env.wait_elsewhere = true;
    std::atomic<int> waits{0};
    f.env.on_waiting_elsewhere = [&](std::string_view id) {
        EXPECT_EQ(id, "b1");
        if (++waits == 1) (void)stops.request_stop("b1");
    };
    auto stopped = f.check();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(f.scalar("SELECT count(*) FROM checks"), "0");

    f.env.on_waiting_elsewhere = [&](std::string_view) { ++waits; };
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other_program.reset();
    });
    auto ran = f.check();
    done.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->outcome);
    EXPECT_EQ(ran->outcome->run.status, CheckStatus::ok);
    EXPECT_EQ(ran->outcome->run.id, std::stoll(f.scalar("SELECT max(id) FROM checks")));
    EXPECT_EQ(waits.load(), 2);
    EXPECT_EQ(f.last_run().files_scanned, 1) << "the lock files are not part of the backup";
}

TEST(OutsideChangesTest, SeesOtherConnectionsCommitsOnly) {
    CheckFixture f;
    OutsideChanges watch;
    {
        auto g = f.db.lock().value();
        ASSERT_TRUE(watch.look(g));
        EXPECT_FALSE(*watch.look(g)) << "nothing changed";
    }
    f.add_backup(f.folder.string());
    {
        auto g = f.db.lock().value();
        EXPECT_FALSE(*watch.look(g)) << "the app's own change is not from outside";
    }
    Db other(std::move(open_database_file(f.database_file).value()));
    {
        auto g = other.lock().value();
        ASSERT_TRUE(sqlite::exec(g.connection(), "UPDATE backups SET name = 'Другое'"));
    }
    auto g = f.db.lock().value();
    EXPECT_TRUE(*watch.look(g)) << "another program's commit";
    EXPECT_FALSE(*watch.look(g)) << "told once";
}

// What talmira-cli found while the app was open reaches the desktop once, as the app's own
// checks do; the app's own checks, other kinds of entries and ok checks do not.
TEST(OutsideChangesTest, TellsEachWarningOrErrorOfAnotherProgramOnce) {
    CheckFixture f;
    const auto id = f.add_backup(f.folder.string());
    Db other(std::move(open_database_file(f.database_file).value()));
    const auto insert = [&](Db& by, const char* status, const char* kind,
                            const std::string& message, int changed) {
        auto g = by.lock().value();
        auto stmt = sqlite::Statement::prepare(
                        g.connection(),
                        "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
                        "files_scanned, files_sampled, files_changed_unexpectedly, files_missing, "
                        "kind) VALUES (?1, '2027-01-04T05:00:00+00:00', "
                        "'2027-01-04T05:00:01+00:00', ?2, ?3, 20, 20, ?4, 0, ?5)")
                        .value();
        stmt.bind(1, id)
            .bind(2, std::string(status))
            .bind(3, message)
            .bind(4, changed)
            .bind(5, std::string(kind));
        EXPECT_TRUE(stmt.run());
        return sqlite3_last_insert_rowid(g.connection());
    };
    const std::string changed = changed_piece(2);
    insert(other, "error", "check", changed + "; старое", 0);  // before the app looked

    OutsideChanges watch;
    {
        auto g = f.db.lock().value();
        EXPECT_TRUE(watch.notices(g)->empty()) << "the first look only learns where things stand";
    }
    insert(f.db, "error", "check", changed, 2);  // the app's own
    const auto found = insert(other, "error", "check", changed + "; пропали файлы", 2);
    {
        auto g = other.lock().value();
        for (const char* path : {"б/отчёт.xlsx", "а/договор.pdf"})
            ASSERT_TRUE(sqlite::exec(g.connection(),
                                     "INSERT INTO check_files (check_id, kind, rel_path) VALUES (" +
                                         std::to_string(found) + ", 'changed', '" + path + "')"));
    }
    insert(other, "ok", "check", "Всё в порядке", 0);
    insert(other, "warning", "heal", "Восстановлен 1 файл", 0);
    insert(other, "warning", "check", "Новых файлов нет с 01.12.2026", 0);
    {
        auto g = f.db.lock().value();
        auto told = watch.notices(g);
        ASSERT_TRUE(told) << told.error();
        ASSERT_EQ(told->size(), 2u);
        EXPECT_EQ((*told)[0].backup_id, id);
        EXPECT_EQ((*told)[0].title, notification_title(CheckStatus::error, "Фото"));
        EXPECT_EQ((*told)[0].body, changed + ": а/договор.pdf и ещё 1; пропали файлы");
        EXPECT_EQ((*told)[1].title, notification_title(CheckStatus::warning, "Фото"));
        EXPECT_EQ((*told)[1].body, "Новых файлов нет с 01.12.2026");
        EXPECT_TRUE(watch.notices(g)->empty()) << "told once";
    }
    // The app started again: what was told before is not told anew.
    OutsideChanges again;
    auto g = f.db.lock().value();
    EXPECT_TRUE(again.notices(g)->empty());
    EXPECT_TRUE(again.notices(g)->empty());
}

}  // namespace
}  // namespace talmira
