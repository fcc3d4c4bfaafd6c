// A backup changed in place: its folder, its name and period, and the files it leaves out,
// against a real store and real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/time.h"
#include "check_fixture.h"
#include "core/commands.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;

// Changes the stored backup b1 through update_backup and then, where files matter, runs a real
// check to see what the change did to its fingerprints and history. A test usually writes files,
// runs a first check so that there is something to lose, applies the change, and checks again; the
// database and the temporary folders come from the fixture and are shared by these steps. The
// argument parser is tested apart from the store, since it turns JSON into a command or a message
// before update_backup is reached.
class BackupChangesTest : public ::testing::Test, public testing::CheckFixture {
  protected:
    // Fixed once per test, so that a file or its copy can later be given exactly the same date
    // again.
    const std::int64_t t = now_instant().seconds - 3600;

    BackupChangesTest() { add_backup(folder.string()); }

    // Calls update_backup directly, so the rules of parse_command_args are not applied here. A
    // failure is reduced to its message, which the tests compare or print.
    std::expected<Json, std::string> change(const BackupChanges& changes,
                                            const std::string& id = "b1") {
        auto changed = update_backup(db, id, changes);
        if (!changed) return std::unexpected(changed.error().message);
        return std::move(*changed);
    }
    // A NULL volume reads as 'none', so a test can tell a forgotten volume from a recorded one.
    std::string volume() {
        return scalar("SELECT ifnull(root_volume, 'none') FROM backups WHERE id = 'b1'");
    }
    std::string checks() { return scalar("SELECT count(*) FROM checks WHERE backup_id = 'b1'"); }
};

TEST_F(BackupChangesTest, AFolderCopiedElsewhereKeepsItsFingerprintsAndHistory) {
    for (int i = 0; i < 500; ++i)
        write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x" + std::to_string(i), t);
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 500);
    // Needed for the later comparison: if no volume had been recorded, finding 'none' after the
    // change would prove nothing.
    ASSERT_NE(volume(), "none");

    const fs::path moved = tmp / "moved";
    fs::copy(folder, moved, fs::copy_options::recursive);
    // fs::copy gives the copies new dates. Left so, they would look rewritten, and the check would
    // not be comparing them with the old fingerprints as unchanged files.
    for (const auto& e : fs::recursive_directory_iterator(moved))
        if (e.is_regular_file()) set_mtime(e.path(), t);  // a copy that keeps the dates
    // With the old folder gone, a check that still went to the old path could not find its 500
    // files.
    fs::remove_all(folder);
    const auto answer = change({.path = moved.string()});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["path"], moved.string());
    EXPECT_EQ(volume(), "none");  // the old folder's volume says nothing of the new one
    EXPECT_EQ(rows(), 500);
    // The change itself adds no check and removes none; the count reaches 2 after the next run.
    EXPECT_EQ(checks(), "1");

    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_missing, 0);
    EXPECT_EQ(run.files_changed_unexpectedly, 0);
    EXPECT_GT(run.files_sampled, 0);  // its sample read against the old fingerprints
    EXPECT_EQ(rows(), 500);           // nothing new
    EXPECT_EQ(checks(), "2");
    EXPECT_NE(volume(), "none");
}

TEST_F(BackupChangesTest, AnotherFolderShowsItsFilesAsVanishedAndNew) {
    for (int i = 0; i < 40; ++i) write("f" + std::to_string(i), "x" + std::to_string(i), t);
    ASSERT_TRUE(check());
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    // The names g0 to g2 share no relative path with f0 to f39, so nothing matches: 40 recorded
    // files are missing and 3 are scanned.
    for (int i = 0; i < 3; ++i) std::ofstream(other / ("g" + std::to_string(i))) << i;
    ASSERT_TRUE(change({.path = other.string()}));
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.files_missing, 40) << run.message;
    EXPECT_EQ(run.files_scanned, 3);
}

TEST_F(BackupChangesTest, PatternsLeaveFilesOutQuietlyAndGiveThemBackAsNew) {
    // Three groups make 550 files: 300 photos to keep, 200 .tmp files spread over nine subfolders,
    // and 50 files in a cache folder inside photos.
    for (int i = 0; i < 300; ++i)
        write("photos/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), t);
    for (int i = 0; i < 200; ++i)
        write("work/" + std::to_string(i % 9) + "/w" + std::to_string(i) + ".tmp",
              "w" + std::to_string(i), t);
    for (int i = 0; i < 50; ++i)
        write("photos/cache/c" + std::to_string(i), "c" + std::to_string(i), t);
    ASSERT_TRUE(check());
    ASSERT_EQ(rows(), 550);

    // The first pattern must match a name at depth, such as work/0/w0.tmp, and the second a whole
    // folder. Together they take away 200 + 50 files and leave the 300 photos beside the cache.
    ASSERT_TRUE(change({.exclude = std::vector<std::string>{"*.tmp", "photos/cache/"}}));
    ASSERT_TRUE(check());
    CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_missing, 0);  // dropped, never counted as vanished
    EXPECT_EQ(run.files_scanned, 300);
    EXPECT_EQ(rows(), 300);
    // The excluded files are not listed under the check either, so no trace of them appears as a
    // finding.
    EXPECT_EQ(scalar("SELECT count(*) FROM check_files"), "0");

    // An empty list is itself a change and clears the patterns, whereas a field left out of the
    // changes keeps its value.
    ASSERT_TRUE(change({.exclude = std::vector<std::string>{}}));
    ASSERT_TRUE(check());
    run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_scanned, 550);
    EXPECT_EQ(rows(), 550);  // taken up as new files
}

TEST_F(BackupChangesTest, AChangeDuringACheckCountsFromTheNextOne) {
    for (int i = 0; i < 20; ++i)
        write("f" + std::to_string(i) + ".tmp", "x" + std::to_string(i), t);
    ASSERT_TRUE(check());
    ASSERT_NE(volume(), "none");
    const fs::path moved = tmp / "moved";
    // Copied before the check starts, because the next check needs the new folder filled. The old
    // one stays in place, since the running check goes on reading it.
    fs::copy(folder, moved, fs::copy_options::recursive);
    bool changed = false;
    // The hook runs while the check reads file contents, which puts the change in the middle of
    // it. It stays installed for the second check too, so the captured locals must outlive both.
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& r) {
        // Set before the change is made, the flag limits it to the first file read.
        if (!changed) {
            changed = true;
            // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a lambda that returns one.
            EXPECT_TRUE(
                change({.path = moved.string(), .exclude = std::vector<std::string>{"f1*"}}));
        }
        return read_inventory_file(root, e, r);
    };
    ASSERT_TRUE(check());
    // If no content had been read, the hook would never have run and the expectations below would
    // say nothing about a change during a check.
    ASSERT_TRUE(changed);
    CheckRun run = last_run();
    EXPECT_EQ(run.files_scanned, 20);  // the running check kept what it had loaded
    EXPECT_EQ(rows(), 20);
    EXPECT_EQ(volume(), "none");  // and did not give its old folder's volume to the new one

    ASSERT_TRUE(check());
    run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(run.files_scanned, 9);  // f1 and f10 to f19 left out
    EXPECT_EQ(run.files_missing, 0);
    EXPECT_EQ(rows(), 9);
}

TEST_F(BackupChangesTest, NameAndPeriodChangeAloneAndUnknownIdsAreRefused) {
    const auto answer = change({.name = "Новое имя", .schedule = Schedule::weekly});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["name"], "Новое имя");
    EXPECT_EQ((*answer)["schedule"], "weekly");
    // Fields that were not named keep their values: the path is still the fixture's folder and the
    // patterns are still an empty array.
    EXPECT_EQ((*answer)["path"], folder.string());
    EXPECT_EQ((*answer)["exclude"], Json::array());
    const auto missing = change({.name = "x"}, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Бэкап не найден — возможно, его уже удалили");
}

TEST(UpdateBackupArgs, MalformedChangesAreRefusedInOneLine) {
    // Only a faulty page sends these: the user is told so, the technical text follows.
    const std::string fault = "Внутренняя ошибка программы: ";
    const struct Case {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({"id": "b1"})", fault + "command update_backup missing required key changes"},
        {R"({"id": "b1", "changes": []})",
         fault +
             "invalid args `changes` for command `update_backup`: invalid type: an array, expected "
             "an object of the fields to change"},
        {R"({"id": "b1", "changes": {"colour": "red"}})",
         fault +
             "invalid args `changes` for command `update_backup`: unknown field `colour`, expected "
             "`name`, `path`, `schedule`, `exclude`, `ping_url` or `append_only`"},
        {R"({"id": "b1", "changes": {"ping_url": 7}})",
         fault +
             "invalid args `changes` for command `update_backup`: invalid type for `ping_url`: a "
             "number, expected a string"},
        {R"({"id": "b1", "changes": {"ping_url": "ftp://hc.example/secret"}})",
         "Адрес для отметок должен начинаться с http:// или https://"},
        {R"({"new": {"name": "n", "path": "/p", "schedule": "daily", "ping_url": "https:// x"}})",
         "Адрес для отметок не должен содержать пробелов"},
        {R"({"id": "b1", "changes": {"name": "  "}})",
         fault + "invalid args `changes` for command `update_backup`: `name` must not be blank"},
        {R"({"id": "b1", "changes": {"path": "/a\u0000b"}})",
         fault +
             "invalid args `changes` for command `update_backup`: `path` contains a NUL character"},
        {R"({"id": "b1", "changes": {"schedule": "hourly"}})",
         fault + "invalid args `changes` for command `update_backup`: unknown variant `hourly` for "
                 "`schedule`, expected one of `daily`, `weekly`, `monthly`"},
        {R"({"id": "b1", "changes": {"exclude": "*.tmp"}})",
         fault + "invalid args `changes` for command `update_backup`: invalid type for `exclude`: "
                 "a string, expected an array of strings"},
        {R"({"id": "b1", "changes": {"exclude": ["*.tmp", "a**"]}})",
         "Шаблон в строке 2 («a**») не разобран: ** может стоять только целым именем между /"},
        {R"({"new": {"name": "n", "path": "/p", "schedule": "daily", "exclude": ["//"]}})",
         "Шаблон в строке 1 («//») не разобран: в нём нет ни одного имени"},
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.args);
        // The key tells the command: cases with "new" go to add_backup, the others to
        // update_backup, so both are held to the same address and pattern rules.
        const auto parsed =
            parse_command_args(args.contains("new") ? "add_backup" : "update_backup", args);
        ASSERT_FALSE(parsed) << c.args;
        EXPECT_EQ(parsed.error().message, c.error);
    }
    // Blank patterns are dropped and the rest trimmed, so the three given here become two.
    const auto ok = parse_command_args(
        "update_backup",
        Json::parse(R"({"id": "b1", "changes": {"exclude": ["", " *.tmp ", "Thumbs.db"]}})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<UpdateBackupArgs>(*ok).changes.exclude,
              (std::vector<std::string>{"*.tmp", "Thumbs.db"}));
    const auto url = parse_command_args(
        "add_backup", Json::parse(R"({"new": {"name": "n", "path": "/p", "schedule": "daily", )"
                                  R"("ping_url": " HTTPS://hc.example/x "}})"));
    ASSERT_TRUE(url);
    EXPECT_EQ(std::get<AddBackupArgs>(*url).backup.ping_url, "https://hc.example/x");
}

TEST_F(BackupChangesTest, APingAddressIsKeptAndANewOneForgetsTheOldOnesFailure) {
    const std::string url = "https://hc.example/ping/1";
    ASSERT_TRUE(change({.ping_url = url}));
    EXPECT_EQ(scalar("SELECT ping_url FROM backups WHERE id = 'b1'"), url);
    // The failure is written straight into the row, so the test needs no network and no real
    // delivery.
    exec("UPDATE backups SET ping_failure = 'Отметка для hc.example не доставлена'");
    // Other changes leave the failure: it is still that address's.
    auto renamed = change({.name = "Другое имя", .ping_url = url});
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["ping_failure"], "Отметка для hc.example не доставлена");
    // Only the address differs here. The stored failure names a delivery to the previous one, so
    // it is cleared both in the answer and in the row.
    auto moved = change({.ping_url = "https://hc.example/ping/2"});
    ASSERT_TRUE(moved);
    EXPECT_TRUE((*moved)["ping_failure"].is_null());
    EXPECT_EQ(scalar("SELECT ifnull(ping_failure, 'none') FROM backups"), "none");
    // An empty address replaces the stored one; it is not taken as "leave unchanged".
    ASSERT_TRUE(change({.ping_url = ""}));
    EXPECT_EQ(scalar("SELECT ping_url FROM backups WHERE id = 'b1'"), "");
}

}  // namespace
}  // namespace talmira
