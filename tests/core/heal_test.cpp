// Putting a damaged file right from another copy, with real folders and real copies: the
// copy is found in the stored fingerprints, read again before it is trusted, written in place
// with the good file's date, and the damaged file is kept beside the backup.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/utf8.h"
#include "check_fixture.h"
#include "core/backup_folder.h"
#include "core/commands.h"
#include "core/heal.h"
#include "platform/restore_file.h"
#if !defined(_WIN32)
#include "child_process.h"
#endif

namespace talmira {
namespace {

namespace fs = std::filesystem;

// Names are written in UTF-8 here; a narrow string would be read in Windows' ANSI code page.
fs::path p8(std::string_view utf8) {
    return path_from_utf8(utf8);
}

// A file that can't be opened reads as an empty string, so comparing with non-empty content also
// proves that the file is there.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file clock's epoch is left to the library, so the time is converted to the system clock
// before its seconds are counted. Fractions of a second are cut off, which lets the result be
// compared with `t`.
std::int64_t mtime_seconds(const fs::path& p) {
    const auto t = fs::last_write_time(p);
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(t).time_since_epoch())
        .count();
}

// Every file below `folder` whose name is a heal's temporary one.
std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (platform::is_replacement_name(e.path().filename().native())) found.push_back(e.path());
    return found;
}

// Two backups of the same files, on top of the database, runner, stops and announcer of
// CheckFixture. The members are public because the damage functions of the cases below are plain
// lambdas that reach them through a HealTest reference.
class HealTest : public ::testing::Test, public testing::CheckFixture {
  public:
    // Taken once for each test, so a file rewritten later in the test can be given exactly the
    // date it had before.
    const std::int64_t t = now_instant().seconds - 3600;
    const fs::path a = tmp.path() / p8("Диск А");
    const fs::path b = tmp.path() / p8("Диск Б");
    const std::string contract = "Документы/договор.pdf";
    const std::string good = "%PDF-1.7 подписанный договор";
    // The letters о and О take two bytes each in UTF-8. Written with the old date as well, this
    // leaves neither size nor date to tell the damage by; only the content differs.
    const std::string rotten = "%PDF-1.7 подписанный дОговор";  // same size, other bytes

    static void put(const fs::path& p, const std::string& content, std::int64_t mtime) {
        fs::create_directories(p.parent_path());
        // The stream is a temporary, closed at the end of this statement. The date has to be set
        // after that, since writing the content would move it again.
        std::ofstream(p, std::ios::binary) << content;
        set_mtime(p, mtime);
    }

    // Backup "a" at `a` and "b" at `b`: the same files, b's under another root.
    void two_copies() {
        // Thirty photos and the contract make 31 files in each backup, the number the messages and
        // scan counts below expect.
        for (int i = 0; i < 30; ++i) {
            const std::string rel = "Фото/" + std::to_string(i) + ".jpg";
            put(a / p8(rel), "снимок " + std::to_string(i), t);
            put(b / p8("Архив") / p8(rel), "снимок " + std::to_string(i), t);
        }
        put(a / p8(contract), good, t);
        // A minute older than the contract in `a`, so a test can tell which of the two dates a
        // restored file was given.
        put(b / p8("Архив") / p8(contract), good, t - 60);
        add_backup(path_to_utf8(a), Schedule::daily, "a", "Диск А");
        add_backup(path_to_utf8(b), Schedule::daily, "b", "Диск Б");
        // These checks store the fingerprints of the good content. Damage has to come after them:
        // done earlier, it would be recorded as the content the file should have.
        ASSERT_TRUE(check("a"));
        ASSERT_TRUE(check("b"));
    }

    // Goes through the same runner as a check. With `only` left empty the heal is not limited to
    // named files; otherwise it takes just the relative paths listed.
    std::expected<CheckEnd, Failure> heal(const std::string& id,
                                          std::vector<std::string> only = {}) {
        return runner.run(RunKind::heal, id, HealRequest{std::move(only)});
    }

    // Finds the group of changed files in a check's report, with its `paths` and the `repairs`
    // offered for them. Answers an empty Json when the report has no such group.
    Json changed_files(std::int64_t check_id) {
        auto files = get_check_files(db, check_id).value();
        for (const auto& group : files["files"])
            if (group["kind"] == "changed") return group;
        return {};
    }

    // Reads the backup from the database on each call, under the lock, so a test sees what was
    // stored and not what a run returned.
    Backup backup(const std::string& id) {
        auto g = db.lock().value();
        return load_backup(g, id).value().value();
    }
};

// The whole way of one heal: the check finds the damage and names a copy, the heal writes it back,
// and then the disk, the card, the history, the events and the older report are each looked at.
TEST_F(HealTest, ADamagedFileIsRestoredFromTheOtherBackupAndTheDamageIsKept) {
    two_copies();
    put(a / p8(contract), rotten, t);
    ASSERT_TRUE(check("a"));
    const CheckRun found = last_run("a");
    ASSERT_EQ(found.status, CheckStatus::error);
    EXPECT_EQ(found.message, changed_piece(1) + "; " + restorable_piece(1, 1));
    // Taken before the heal, while a copy is still on offer; the same report is asked for again at
    // the end and must then say something else.
    const Json changed = changed_files(found.id);
    ASSERT_EQ(changed["paths"], Json::array({contract}));
    // The repair names the copy by its path within its own backup, so it has the folder Архив in
    // front, which the path in `a` has not.
    EXPECT_EQ(changed["repairs"][0], (Json{{"state", "copy"},
                                           {"backup_id", "b"},
                                           {"backup_name", "Диск Б"},
                                           {"rel_path", "Архив/" + contract}}));

    // Forgets the events of the checks above, so the last event seen below can only come from the
    // heal.
    announcer.clear();
    auto healed = heal("a");
    ASSERT_TRUE(healed) << healed.error().message;
    ASSERT_TRUE(healed->heal);
    ASSERT_EQ(healed->heal->healed.size(), 1u);
    EXPECT_TRUE(healed->heal->failed.empty());
    EXPECT_EQ(healed->heal->healed[0].from.backup_id, "b");
    EXPECT_EQ(read_bytes(a / p8(contract)), good);
    // The date is the one the file had in `a`, not the copy's, which is a minute older.
    EXPECT_EQ(mtime_seconds(a / p8(contract)), t);
    // The damage is kept, never deleted, beside the backup.
    const fs::path kept =
        a / std::string(kDamagedFolder) / now_rfc3339().substr(0, 10) / p8(contract);
    // The first ten characters of an RFC 3339 time are the date, as in 2026-01-01. Below that
    // folder the file keeps its relative path.
    EXPECT_EQ(read_bytes(kept), rotten);
    EXPECT_TRUE(temporaries(a).empty());

    // The card is ok at once, the history says what happened, the page heard of it.
    EXPECT_EQ(healed->backup->last_status, CheckStatus::ok);
    EXPECT_EQ(backup("a").last_status, CheckStatus::ok);
    // The sampled count is still that of the check that found the damage, because the heal samples
    // nothing itself.
    EXPECT_EQ(backup("a").last_message, "Всё в порядке: 31 файлов, проверено выборочно " +
                                            std::to_string(found.files_sampled));
    EXPECT_EQ(backup("a").last_check_at, found.finished_at);  // no check: the next is due as before
    // The heal has an entry of its own in the table of checks, told apart by its kind, and it is
    // now the latest one for this backup.
    const CheckRun entry = last_run("a");
    EXPECT_EQ(entry.message, "Восстановлено из копий: 1 файл");
    EXPECT_EQ(scalar("SELECT kind FROM checks WHERE id = " + std::to_string(entry.id)), "heal");
    EXPECT_EQ(scalar("SELECT moved_from FROM check_files WHERE kind = 'healed'"),
              "«Диск Б» — Архив/" + contract);
    ASSERT_FALSE(announcer.events.empty());
    EXPECT_EQ(announcer.events.back().first, kBackupCheckedEvent);
    EXPECT_TRUE(announcer.notifications.empty());
    // The same check as before, asked again: its repair is no longer a copy to take but a settled
    // matter.
    EXPECT_EQ(changed_files(found.id)["repairs"][0], (Json{{"state", "settled"}}));

    // The next check finds everything in order and does not count the kept file.
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").status, CheckStatus::ok);
    // The kept damaged file lies inside `a` as a 32nd file, yet the count stays at 31.
    EXPECT_EQ(last_run("a").files_scanned, 31);
}

// Each case damages one file and says where a heal should take it from, or why it cannot.
struct Case {
    // Becomes the last part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Damages the files (after both backups were checked); answers the damaged backup's id.
    std::function<std::string(HealTest&)> damage;
    std::string healed_from;  // the copy's backup id, or "" when it cannot be healed
    // Looked at only when `healed_from` is empty.
    HealMiss miss = HealMiss::no_copy;
};

class HealCases : public HealTest, public ::testing::WithParamInterface<Case> {};

// Damage, check, heal, then one of two outcomes. Either the good content is back and the card is
// ok, or the file, the card and the folder are as the check left them.
TEST_P(HealCases, HealsFromTheRightCopyOrLeavesTheFileAsItWas) {
    const Case& c = GetParam();
    two_copies();
    const std::string id = c.damage(*this);
    // The check has to come between damage and heal, since it is what records the file as changed.
    // Only the damaged backup is checked, so the other one's fingerprints may be out of date,
    // which some cases rely on.
    ASSERT_TRUE(check(id));
    const fs::path folder_of = id == "a" ? a : b;
    const std::string rel = id == "a" ? contract : "Архив/" + contract;
    const std::string before = read_bytes(folder_of / p8(rel));

    auto healed = heal(id);
    ASSERT_TRUE(healed) << healed.error().message;
    const HealReport& r = *healed->heal;
    if (c.healed_from.empty()) {
        ASSERT_EQ(r.failed.size(), 1u);
        EXPECT_TRUE(r.healed.empty());
        EXPECT_EQ(r.failed[0].why, c.miss);
        EXPECT_TRUE(r.failed[0].message.starts_with("«" + rel + "»: ")) << r.failed[0].message;
        EXPECT_EQ(read_bytes(folder_of / p8(rel)), before);
        // Nothing was replaced, so no folder for damaged files may appear either.
        EXPECT_FALSE(fs::exists(folder_of / std::string(kDamagedFolder)));
        EXPECT_EQ(backup(id).last_status, CheckStatus::error);
        EXPECT_FALSE(r.entry);
    } else {
        // On failure this prints why the file was not healed, if the heal gave a reason.
        ASSERT_EQ(r.healed.size(), 1u) << (r.failed.empty() ? "" : r.failed[0].message);
        EXPECT_EQ(r.healed[0].from.backup_id, c.healed_from);
        EXPECT_EQ(read_bytes(folder_of / p8(rel)), good);
        EXPECT_EQ(backup(id).last_status, CheckStatus::ok);
    }
    EXPECT_TRUE(temporaries(folder_of).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Copies, HealCases,
    ::testing::Values(
        Case{"TheOtherDirection",
             [](HealTest& f) {
                 f.put(f.b / p8("Архив") / p8(f.contract), f.rotten, f.t - 60);
                 return std::string("b");
             },
             "a"},
        Case{"ATwinInTheSameBackup",
             [](HealTest& f) {
                 // The order matters. The twin and the other contract in `b` are written first and
                 // both backups checked, so the stored fingerprints know the twin as good and `b`
                 // as no longer holding that content. Only then is the contract in `a` damaged.
                 // The other contract has 27 bytes against 46, so its size differs too.
                 f.put(f.a / p8("Копии/договор.pdf"), f.good, f.t);
                 f.put(f.b / p8("Архив") / p8(f.contract), "другой договор", f.t - 60);
                 EXPECT_TRUE(f.check("a"));
                 EXPECT_TRUE(f.check("b"));  // b's copy is no longer the good content
                 f.put(f.a / p8(f.contract), f.rotten, f.t);
                 return std::string("a");
             },
             "a"},
        Case{"NoCopyAnywhere",
             [](HealTest& f) {
                 // With `b` checked after the rewrite, no stored fingerprint outside the damaged
                 // file matches the good content, and the heal has no candidate to read.
                 f.put(f.b / p8("Архив") / p8(f.contract), "другой договор", f.t - 60);
                 EXPECT_TRUE(f.check("b"));
                 f.put(f.a / p8(f.contract), f.rotten, f.t);
                 return std::string("a");
             },
             "", HealMiss::no_copy},
        Case{"TheCopyChangedSinceItWasRead",
             [](HealTest& f) {
                 // The database still lists the copy in `b` as good, so the heal finds a candidate
                 // and drops it only on reading it again. That is why the reason is copies_changed
                 // and not no_copy.
                 f.put(f.a / p8(f.contract), f.rotten, f.t);
                 // b's copy rots too, and b has not been checked since.
                 f.put(f.b / p8("Архив") / p8(f.contract), f.rotten, f.t - 60);
                 return std::string("a");
             },
             "", HealMiss::copies_changed},
        Case{"TheNextCopyWhenTheBestHasChanged",
             [](HealTest& f) {
                 f.put(f.tmp.path() / p8("Диск В") / p8(f.contract), f.good, f.t);
                 f.add_backup(path_to_utf8(f.tmp.path() / p8("Диск В")), Schedule::daily, "c",
                              "Диск В");
                 EXPECT_TRUE(f.check("c"));
                 // Makes the copy in `c` look long unread, so the one in `b`, read just now, is
                 // preferred. The heal must then try `b`, find it changed and go on to `c`.
                 f.exec(
                     "UPDATE file_hashes SET last_hashed = '2020-01-01T00:00:00+00:00' WHERE "
                     "backup_id = 'c'");
                 f.put(f.b / p8("Архив") / p8(f.contract), f.rotten, f.t - 60);  // the best, rotten
                 f.put(f.a / p8(f.contract), f.rotten, f.t);
                 return std::string("a");
             },
             "c"}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST_F(HealTest, OnlyTheFilesNamedAreHealedAndTheCardCountsTheRest) {
    two_copies();
    // Two photos are damaged and one is named. The other must keep its damaged bytes, and the card
    // must go from two changed files to one instead of turning ok.
    put(a / p8("Фото/1.jpg"), "снимок 7", t);  // same size, other bytes
    put(a / p8("Фото/2.jpg"), "снимок 8", t);
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").message, changed_piece(2) + "; " + restorable_piece(2, 2));
    auto healed = heal("a", {"Фото/1.jpg"});
    ASSERT_TRUE(healed);
    ASSERT_EQ(healed->heal->healed.size(), 1u);
    EXPECT_EQ(read_bytes(a / p8("Фото/1.jpg")), "снимок 1");
    EXPECT_EQ(read_bytes(a / p8("Фото/2.jpg")), "снимок 8");
    EXPECT_EQ(backup("a").last_status, CheckStatus::error);
    EXPECT_EQ(backup("a").last_message, changed_piece(1) + "; " + restorable_piece(1, 1));
}

TEST_F(HealTest, AHealIsRefusedBesideACheckOfItsBackup) {
    two_copies();
    // Takes the place of a running check without starting one. The ticket stays in scope until the
    // refusal has been looked at.
    auto ticket = stops.try_enter("a", RunKind::check);
    ASSERT_TRUE(ticket);
    auto healed = heal("a");
    ASSERT_FALSE(healed);
    EXPECT_EQ(healed.error().reason, Reason::busy_here);
    EXPECT_EQ(healed.error().message, kHealBesideCheckMessage);
}

#if !defined(_WIN32)  // a sparse gigabyte: Wine writes the holes out
TEST_F(HealTest, StoppedWhileReadingALargeCopyItChangesNothing) {
    two_copies();
    constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;  // sparse: no disk is filled
    for (const fs::path& p : {a / p8("big.img"), b / p8("Архив") / p8("big.img")}) {
        // One byte is written and the file then stretched to 1,073,741,824 bytes, the rest reading
        // as zeros. Both files get the same content, so each is a copy of the other.
        std::ofstream(p, std::ios::binary).put('x');
        fs::resize_file(p, kSize);
        set_mtime(p, t);
    }
    ASSERT_TRUE(check("a"));
    ASSERT_TRUE(check("b"));
    // Marks the file as changed by hand, which gives the heal something to do without another
    // check of `a`.
    exec(
        "UPDATE file_hashes SET changed_hash = hash WHERE backup_id = 'a' AND rel_path = "
        "'big.img'");
    {
        // Opened for reading and writing together, because opening for output alone would empty
        // the file. One zero byte at offset 12345 becomes an exclamation mark; the size stays the
        // same.
        std::fstream f(a / p8("big.img"), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(12345);
        f.put('!');
    }
    set_mtime(a / p8("big.img"), t);
    // Asks for the stop from inside the heal, once it reports bytes done, so the stop lands in the
    // middle of the copy and not before it. The zero interval below keeps reports from being held
    // back.
    announcer.on_progress = [&](const Json& p) {
        if (p["phase"] == "healing" && p["bytesDone"].get<std::uint64_t>() > 0)
            (void)stops.request_stop("a");
    };
    env.progress_interval = std::chrono::milliseconds(0);
    auto healed = heal("a");
    ASSERT_TRUE(healed);
    EXPECT_TRUE(healed->stopped);
    EXPECT_TRUE(healed->heal->healed.empty());
    // Looks at the one damaged byte instead of reading a gigabyte into memory.
    std::ifstream in(a / p8("big.img"), std::ios::binary);
    in.seekg(12345);
    EXPECT_EQ(in.get(), '!');
    EXPECT_EQ(fs::file_size(a / p8("big.img")), kSize);
    EXPECT_TRUE(temporaries(a).empty());
    EXPECT_FALSE(fs::exists(a / std::string(kDamagedFolder)));
}
#endif

#if !defined(_WIN32)  // permission bits and a non-root user: POSIX only
TEST_F(HealTest, AFolderThatCannotBeWrittenLosesNothingAndTheOthersGoOn) {
    two_copies();
    put(a / p8(contract), rotten, t);
    put(a / p8("Фото/3.jpg"), "снимок 9", t);
    ASSERT_TRUE(check("a"));
    // The child below gives up root, so the folders on the way and the database must first be open
    // to other users. This has to come before the contract's folder is closed, or it would open
    // that folder again.
    for (const auto& p : {tmp.path(), database_file.parent_path()})
        fs::permissions(p, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        fs::permissions(e.path(), fs::perms::all);
    // Reading and listing stay allowed, but nothing can be created or renamed in this folder, so
    // the replacement cannot be put there.
    fs::permissions(a / p8("Документы"), fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(a / p8("Документы") / p8("договор.pdf"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Permission bits do not hold root back, and the test itself must keep its rights, so the heal
    // runs in a child that drops them. The child opens the database file for itself and answers in
    // text, as its objects cannot be handed back.
    const std::string out = testing::in_child_process([&] {
        if (!testing::drop_root()) return std::string("cannot drop root");
        auto conn = open_database_file(database_file);
        if (!conn) return conn.error();
        Db other(std::move(*conn));
        testing::RecordingAnnouncer quiet;
        CheckEnv child_env{other, quiet, database_file};
        CheckRunner child_runner{child_env};
        auto r = child_runner.run(RunKind::heal, "a");
        if (!r) return r.error().message;
        std::string said;
        for (const auto& h : r->heal->healed) said += "healed " + h.rel_path + "\n";
        for (const auto& f : r->heal->failed) said += f.message + "\n";
        return said;
    });
    // The photo is healed although the contract failed in the same run, and the failure is told
    // with the system's reason.
    EXPECT_EQ(out, "healed Фото/3.jpg\n«" + contract +
                       "»: папка недоступна для записи (Permission denied)\n");
    EXPECT_EQ(read_bytes(a / p8(contract)), rotten);
    EXPECT_EQ(read_bytes(a / p8("Фото/3.jpg")), "снимок 3");
    EXPECT_TRUE(temporaries(a).empty());
    EXPECT_EQ(backup("a").last_message, changed_piece(1) + "; " + restorable_piece(1, 1));
}
#endif

TEST_F(HealTest, ALeftoverTemporaryFileIsRemovedByTheNextCheckAndNeverCounted) {
    two_copies();
    const fs::path leftover = a / p8("Документы") / p8(".talmira-heal-0123456789abcdef.tmp");
    // Two extra files lie in `a`, one a heal's leftover and one kept damage from an earlier day.
    // That makes 33 on the disk, of which the check must count 31, remove the first and leave the
    // second.
    put(leftover, "half a file", t);
    put(a / std::string(kDamagedFolder) / p8("2026-01-01") / p8(contract), rotten, t);
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").status, CheckStatus::ok);
    EXPECT_EQ(last_run("a").files_scanned, 31);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(a / std::string(kDamagedFolder) / p8("2026-01-01") / p8(contract)));
}

}  // namespace
}  // namespace talmira
