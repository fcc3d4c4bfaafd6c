// The full verification: every file of a backup read once, over as many runs as it takes,
// judged as a check judges, and the coverage the card shows, from the store alone.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "check_fixture.h"
#include "core/commands.h"
#include "core/verification_store.h"
#include "other_program.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

constexpr int kFiles = 10'000;

class VerificationTest : public ::testing::Test, public CheckFixture {
  protected:
    std::int64_t t = now_instant().seconds - 3600;
    std::mutex reads_mutex;
    std::map<std::string, int> reads;  // whole reads through the reader, by rel_path

    VerificationTest() {
        add_backup(folder.string());
        env.read_content = [this](const fs::path& root, const FileEntry& e,
                                  const ReadProgress& on_read) {
            auto content = read_inventory_file(root, e, on_read);
            if (content) {
                const std::lock_guard lock(reads_mutex);
                ++reads[std::string(e.rel_path)];
            }
            return content;
        };
    }

    void fill(int files, const std::string& prefix = "") {
        for (int i = 0; i < files; ++i)
            write(prefix + "d" + std::to_string(i % 50) + "/f" + std::to_string(i),
                  "content " + std::to_string(i), t);
    }

    Coverage coverage(const std::string& id = "b1") {
        auto g = db.lock().value();
        return load_coverage(g, id).value();
    }

    int total_reads() {
        int n = 0;
        for (const auto& [_, count] : reads) n += count;
        return n;
    }
};

TEST_F(VerificationTest, OneVerificationFingerprintsAndReadsEveryFileOnce) {
    fill(kFiles);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().message, "Всё в порядке: 10000 файлов, проверено выборочно 3000");
    Coverage c = coverage();
    EXPECT_EQ(c.files, kFiles);
    EXPECT_EQ(c.fingerprinted, 3000);
    EXPECT_FALSE(c.reread_since) << "7,000 of the files found were never read";
    EXPECT_FALSE(c.verification);

    reads.clear();
    announcer.clear();
    auto end = runner.run(RunKind::verification, "b1");
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_FALSE(end->stopped);
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok);
    EXPECT_EQ(run.message, "Всё в порядке: полная проверка — прочитаны все 10\u00a0000 файлов");
    EXPECT_EQ(run.files_scanned, kFiles);
    EXPECT_EQ(run.files_sampled, kFiles);
    EXPECT_EQ(rows(), kFiles);
    EXPECT_EQ(reads.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(total_reads(), kFiles);
    c = coverage();
    EXPECT_EQ(c.fingerprinted, kFiles);
    EXPECT_EQ(c.reread_since, run.started_at);  // the 3,000 known ones were read again
    EXPECT_FALSE(c.verification);
    EXPECT_EQ(scalar("SELECT count(*) FROM verifications"), "0");
    // Announced like a check: an ok verdict raises no notification, the page hears it.
    EXPECT_TRUE(announcer.notifications.empty());
    ASSERT_FALSE(announcer.events.empty());
    EXPECT_EQ(announcer.events.back().first, kBackupCheckedEvent);
    // Its progress says what it is, and planned every file.
    const Json first = Json::parse(announcer.progress.front());
    EXPECT_EQ(first["full"], true);
    std::int64_t planned = 0;
    for (const auto& p : announcer.progress)
        planned = std::max(planned, Json::parse(p)["filesPlanned"].get<std::int64_t>());
    EXPECT_EQ(planned, kFiles);
}

TEST_F(VerificationTest, StoppedAtHalfAndContinuedItReadsEveryFileExactlyOnceInAll) {
    fill(kFiles);
    // The stop comes while the 5,000th file is read; that read still ends whole.
    env.read_content = [this, inner = env.read_content](const fs::path& root, const FileEntry& e,
                                                        const ReadProgress& on_read) {
        auto content = inner(root, e, on_read);
        if (total_reads() == kFiles / 2) {
            EXPECT_TRUE(stops.request_stop("b1"));
        }
        return content;
    };
    auto first = runner.run(RunKind::verification, "b1");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->stopped);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");  // nothing recorded
    EXPECT_EQ(rows(), kFiles / 2);                          // everything read is kept
    const Coverage stopped = coverage();
    ASSERT_TRUE(stopped.verification);
    EXPECT_EQ(stopped.verification->files, kFiles);
    EXPECT_EQ(stopped.verification->read, kFiles / 2);
    const std::string began = stopped.verification->started_at;
    const Json last = Json::parse(announcer.progress.back());
    EXPECT_EQ(last["phase"], "ended");
    EXPECT_EQ(last["stopped"], true);

    auto second = runner.run(RunKind::verification, "b1");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(second->stopped);
    EXPECT_EQ(reads.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, count] : reads) ASSERT_EQ(count, 1) << path;
    EXPECT_EQ(last_run().message,
              "Всё в порядке: полная проверка — прочитаны все 10\u00a0000 файлов");
    EXPECT_EQ(last_run().files_sampled, kFiles);
    EXPECT_EQ(rows(), kFiles);
    const Coverage done = coverage();
    EXPECT_FALSE(done.verification);
    EXPECT_GE(done.reread_since, began);  // all of it was read since the first run began
}

// What a verification finds is what a check would find: a corruption, a vanished file, a
// file moved; and it is told like a check's finding.
TEST_F(VerificationTest, ItJudgesAsACheckJudges) {
    fill(400);
    ASSERT_TRUE(check());
    write("d7/f7", "CONTENT 7", t);  // same size and date, other bytes
    fs::remove(folder / "d8/f8");
    fs::rename(folder / "d9/f9", folder / "d9/moved");
    announcer.clear();
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::error);
    EXPECT_EQ(run.message, changed_piece(1) + "; полная проверка — прочитаны все 399 файлов");
    EXPECT_EQ(run.files_missing, 1);
    EXPECT_EQ(run.files_moved, 1);
    const Json files = get_check_files(db, run.id).value()["files"];
    EXPECT_EQ(files[0]["paths"], Json::array({"d7/f7"}));
    EXPECT_EQ(files[1]["paths"], Json::array({"d8/f8"}));
    EXPECT_EQ(files[3]["paths"], Json::array({"d9/moved"}));
    EXPECT_EQ(files[3]["from"], Json::array({"d9/f9"}));
    ASSERT_EQ(announcer.notifications.size(), 1u);
    EXPECT_NE(announcer.notifications[0].second.find("d7/f7"), std::string::npos)
        << announcer.notifications[0].second;
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE changed_hash IS NOT NULL"), "1");

    // Not all files could be read: the message says how many were.
    write("d10/f10", "CONTENT10", t + 60);  // changed with its date: a new good content
    env.read_content = [inner = env.read_content](
                           const fs::path& root, const FileEntry& e,
                           const ReadProgress& on_read) -> std::expected<FileContent, FileError> {
        if (e.rel_path == "d11/f11")
            return std::unexpected(FileError{"denied", platform::ReadFailure::refused});
        return inner(root, e, on_read);
    };
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    EXPECT_EQ(last_run().status, CheckStatus::error);
    EXPECT_EQ(last_run().message, changed_piece(1) + "; " + refused_piece(1) +
                                      "; полная проверка — прочитано 398 из 399 файлов");
}

// A check and a verification of one backup never run at once, two verifications neither;
// while a backup is checked its changes cannot be accepted. Each says why in one line, and
// nothing is written.
TEST_F(VerificationTest, RunsOfOneBackupKeepApart) {
    fill(30);
    {
        auto verifying = stops.try_enter("b1", RunKind::verification);
        ASSERT_TRUE(verifying);
        EXPECT_EQ(runner.run(RunKind::check, "b1").error(),
                  (Failure{Reason::busy_here, std::string(kCheckBesideVerificationMessage)}));
        EXPECT_EQ(answer_of_run(runner.run(RunKind::check, "b1")).error().message,
                  kCheckBesideVerificationMessage);
        EXPECT_EQ(answer_of_run(runner.run(RunKind::verification, "b1")).error().message,
                  kVerificationRunningMessage);
        EXPECT_EQ(runner.run(RunKind::accept, "b1").error().message, kAcceptWhileCheckedMessage);
    }
    {
        const CheckStops::Ticket checking = stops.enter("b1");
        EXPECT_EQ(runner.run(RunKind::verification, "b1").error(),
                  (Failure{Reason::busy_here, std::string(kVerificationBesideCheckMessage)}));
        EXPECT_EQ(runner.run(RunKind::accept, "b1").error().message, kAcceptWhileCheckedMessage);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM verifications"), "0");
    EXPECT_TRUE(announcer.sequence.empty());
    EXPECT_EQ(answer_of_accept(runner.run(RunKind::accept, "b1")).value(), Json(0));
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    EXPECT_EQ(last_run().status, CheckStatus::ok);
}

// Removing a backup stops its verification: what it still had in hand is not written, and
// nothing of the backup is left.
TEST_F(VerificationTest, RemovingTheBackupStopsItsVerification) {
    fill(300);
    env.batch_interval = std::chrono::milliseconds(0);  // a batch after every file
    std::atomic<bool> removed{false};
    env.read_content = [&, inner = env.read_content](const fs::path& root, const FileEntry& e,
                                                     const ReadProgress& on_read) {
        if (total_reads() == 100) {
            EXPECT_TRUE(remove_backup(db, "b1", &stops));
            removed = true;
        }
        return inner(root, e, on_read);
    };
    auto end = runner.run(RunKind::verification, "b1");
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_TRUE(removed);
    EXPECT_TRUE(end->stopped);
    for (const char* table : {"backups", "file_hashes", "checks", "verifications"})
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table), "0") << table;
    for (const auto& [name, _] : announcer.events) EXPECT_NE(name, kBackupCheckedEvent);
    EXPECT_TRUE(announcer.notifications.empty());
}

TEST_F(VerificationTest, CoverageComesFromTheStore) {
    // Never checked: nothing to tell.
    Coverage c = coverage();
    EXPECT_FALSE(c.files);
    EXPECT_EQ(c.fingerprinted, 0);
    EXPECT_FALSE(c.reread_since);
    EXPECT_EQ(get_coverage(db, "b1").value(),
              Json::parse(R"({"backup_id":"b1","files":null,"fingerprinted":0,)"
                          R"("reread_since":null,"verification":null})"));
    EXPECT_EQ(get_coverage(db, "nope").error().message,
              "Бэкап не найден — возможно, его уже удалили");

    fill(5000);
    ASSERT_TRUE(check());  // incomplete
    c = coverage();
    EXPECT_EQ(c.files, 5000);
    EXPECT_EQ(c.fingerprinted, 3000);
    EXPECT_FALSE(c.reread_since) << "2,000 of the files found were never read";
    const std::string first = last_run().started_at;
    ASSERT_TRUE(check());  // complete: 2,000 new ones and a sample read now
    c = coverage();
    EXPECT_EQ(c.fingerprinted, 5000);
    EXPECT_EQ(c.reread_since, first);  // most of the first 3,000 were not read again

    // A vanished file's row is kept, but it no longer counts; a path error finds no files
    // and leaves the last count standing.
    fs::remove(folder / "d0/f0");
    ASSERT_TRUE(check());
    c = coverage();
    EXPECT_EQ(c.files, 4999);
    EXPECT_EQ(c.fingerprinted, 4999);
    EXPECT_EQ(rows(), 5000);
    const fs::path away = tmp / "away";
    fs::rename(folder, away);
    ASSERT_TRUE(check());
    EXPECT_EQ(coverage().files, 4999);
    fs::rename(away, folder);

    // A row never read since the database learnt to keep when: no date to tell.
    exec("UPDATE file_hashes SET last_hashed = NULL WHERE rel_path = 'd1/f1'");
    EXPECT_FALSE(coverage().reread_since);

    // A verification begun and not finished is part of it.
    reads.clear();
    env.read_content = [&, inner = env.read_content](const fs::path& root, const FileEntry& e,
                                                     const ReadProgress& on_read) {
        if (total_reads() == 10) stops.request_stop("b1");
        return inner(root, e, on_read);
    };
    ASSERT_TRUE(runner.run(RunKind::verification, "b1")->stopped);
    const Json shown = get_coverage(db, "b1").value();
    EXPECT_EQ(shown["verification"]["files"], 4999);
    EXPECT_EQ(shown["verification"]["read"], 10);
    EXPECT_TRUE(shown["verification"]["started_at"].is_string());
}

// Before any check has counted the files, the verification's own walk is what tells how many
// there are: the few it has read are not all of them.
TEST_F(VerificationTest, AVerificationCutShortBeforeAnyCheckVouchesForNoDate) {
    fill(300);
    env.read_content = [&, inner = env.read_content](const fs::path& root, const FileEntry& e,
                                                     const ReadProgress& on_read) {
        if (total_reads() == 10) stops.request_stop("b1");
        return inner(root, e, on_read);
    };
    ASSERT_TRUE(runner.run(RunKind::verification, "b1")->stopped);
    const Coverage c = coverage();
    EXPECT_FALSE(c.files);
    EXPECT_EQ(c.fingerprinted, 10);
    ASSERT_TRUE(c.verification);
    EXPECT_EQ(c.verification->files, 300);
    EXPECT_FALSE(c.reread_since) << "290 of the files found were never read";
}

// A verification left unfinished here and now going on in another program (talmira-cli, or
// a second window) is that program's: the answer says so, whoever else holds the lock.
TEST_F(VerificationTest, AVerificationRunningInAnotherProgramIsToldApartFromAnInterruptedOne) {
    fill(40);
    env.read_content = [&, inner = env.read_content](const fs::path& root, const FileEntry& e,
                                                     const ReadProgress& on_read) {
        if (total_reads() == 10) stops.request_stop("b1");
        return inner(root, e, on_read);
    };
    ASSERT_TRUE(runner.run(RunKind::verification, "b1")->stopped);
    const auto elsewhere = [&](const std::filesystem::path& database) {
        const Json answer = get_coverage(db, "b1", database).value();
        EXPECT_EQ(answer["verification"]["read"], 10);
        return answer["verification"]["elsewhere"];
    };
    EXPECT_EQ(elsewhere(database_file), false) << "interrupted, nobody runs it";
    {
        testing::OtherProgram cli(database_file, "b1", RunKind::verification);
        ASSERT_TRUE(cli.holding());
        EXPECT_EQ(elsewhere(database_file), true);
        EXPECT_EQ(elsewhere({}), false) << "no database file, no locks to look at";
    }
    EXPECT_EQ(elsewhere(database_file), false) << "the other program ended";
    {
        testing::OtherProgram cli(database_file, "b1", RunKind::check);
        ASSERT_TRUE(cli.holding());
        EXPECT_EQ(elsewhere(database_file), false) << "a check there leaves it interrupted";
    }
    {
        auto own = take_run_lock(database_file, "b1", RunKind::verification);
        ASSERT_TRUE(own && own->lock);
        EXPECT_EQ(elsewhere(database_file), false) << "this program's own run is not elsewhere";
    }
}

TEST_F(VerificationTest, AFolderThatIsNotThereIsRecordedAndTheVerificationWaitsForIt) {
    fill(40);
    const fs::path away = tmp / "away";
    fs::rename(folder, away);
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    EXPECT_EQ(last_run().message, kUnreachablePathMessage);
    ASSERT_TRUE(coverage().verification);  // to be continued when the folder is back
    fs::rename(away, folder);
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    EXPECT_EQ(last_run().message, "Всё в порядке: полная проверка — прочитаны все 40 файлов");
    EXPECT_FALSE(coverage().verification);

    // The next verification is a new one: everything is read again.
    reads.clear();
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    EXPECT_EQ(total_reads(), 40);
}

TEST(FullVerificationMessages, SayHowMuchOfTheBackupWasRead) {
    const Instant now{1'800'000'000, 0};
    Findings f;
    f.files_scanned = 20;
    f.files_sampled = 20;
    f.tracked = 20;
    f.newest = format_rfc3339(now);
    f.full = true;
    EXPECT_EQ(settle_verdict(f, Schedule::daily, now).message,
              "Всё в порядке: полная проверка — прочитаны все 20 файлов");
    f.files_sampled = 19;
    EXPECT_EQ(settle_verdict(f, Schedule::daily, now).message,
              "Всё в порядке: полная проверка — прочитано 19 из 20 файлов");
    f.missing = 5;
    const Verdict v = settle_verdict(f, Schedule::daily, now);
    EXPECT_EQ(v.status, CheckStatus::warning);
    EXPECT_EQ(v.message,
              "пропало 5 из 20 ранее отслеженных файлов (25%); полная проверка — "
              "прочитано 19 из 20 файлов");
    // The noun follows the count, and large counts come in groups of digits.
    const struct {
        std::int64_t read, files;
        std::string piece;
    } pieces[] = {
        {1, 1, "полная проверка — прочитан единственный файл"},
        {2, 2, "полная проверка — прочитаны все 2 файла"},
        {21, 21, "полная проверка — прочитаны все 21 файл"},
        {11, 11, "полная проверка — прочитаны все 11 файлов"},
        {12'345, 12'345, "полная проверка — прочитаны все 12\u00a0345 файлов"},
        {0, 1, "полная проверка — прочитано 0 из 1 файла"},
        {20, 21, "полная проверка — прочитано 20 из 21 файла"},
        {1'000, 12'311, "полная проверка — прочитано 1\u00a0000 из 12\u00a0311 файлов"},
    };
    for (const auto& p : pieces) EXPECT_EQ(full_read_piece(p.read, p.files), p.piece);
}

}  // namespace
}  // namespace talmira
