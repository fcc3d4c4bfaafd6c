// Which files: a check keeps the names behind its counts (a capped number per kind, in path
// order) and the command `get_check_files` gives them back with the full totals.
#include <gtest/gtest.h>

#include "check_fixture.h"
#include "core/commands.h"
#include "core/fingerprint_store.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

// Runs real checks over a temporary folder and database, then asks get_check_files for the files
// behind the counts. Each test first makes a check that stores the fingerprints, then alters the
// folder and checks again, since a file is changed or missing only against what an earlier check
// stored. The groups in the answer are addressed by position, changed at 0 and missing at 1, so
// their order is part of what is tested.
class CheckFilesTest : public ::testing::Test, public CheckFixture {
  protected:
    // Needs a recorded check: with none, max(id) is null, scalar returns "<null>" and std::stoll
    // throws.
    std::int64_t last_id() { return std::stoll(scalar("SELECT max(id) FROM checks")); }
    Json files(std::int64_t check_id) {
        auto r = get_check_files(db, check_id);
        EXPECT_TRUE(r) << r.error().message;
        return r.value_or(Json())["files"];
    }
    static std::vector<std::string> paths(const Json& group) {
        return group["paths"].get<std::vector<std::string>>();
    }
};

TEST_F(CheckFilesTest, AChecksChangedAndVanishedFilesAreNamedAndTheNotificationSaysWhich) {
    add_backup(folder.string());
    // One fixed date for all the files, so that a later rewrite can put new content behind the
    // same date.
    const std::int64_t t = now_instant().seconds - 3600;
    char name[32];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof name, "keep/%03d.jpg", i);
        write(name, "photo " + std::to_string(i), t);
    }
    // At least kFileNamesPerKind files have to vanish, or the list of names would not fill up to
    // its cap.
    for (int i = 0; i < 1200; ++i) write("gone/" + std::to_string(i), "x", t);
    ASSERT_TRUE(check());
    fs::remove_all(folder / "gone");
    // The sample of the hundred that stay starts with the first in path order.
    for (const char* victim : {"keep/002.jpg", "keep/000.jpg", "keep/001.jpg"})
        write(victim, "bit rot", t);
    // Drops what the first check announced, so the one notification expected below is the second
    // check's.
    announcer = {};
    ASSERT_TRUE(check());

    const auto run = last_run();
    // "photo 2" and "bit rot" are both 7 bytes long and carry the same date, so only reading the
    // content can tell them apart.
    ASSERT_EQ(run.files_changed_unexpectedly, 3);
    ASSERT_EQ(run.files_missing, 1200);
    const Json f = files(run.id);
    // A kind with no files still has its group, with total 0 and no paths, which keeps the
    // positions fixed.
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0]["kind"], "changed");
    EXPECT_EQ(f[0]["total"], 3);
    EXPECT_EQ(paths(f[0]),
              (std::vector<std::string>{"keep/000.jpg", "keep/001.jpg", "keep/002.jpg"}));
    EXPECT_EQ(f[1]["kind"], "missing");
    EXPECT_EQ(f[1]["total"], 1200);
    const auto missing = paths(f[1]);
    ASSERT_EQ(missing.size(), kFileNamesPerKind);  // the count in full, the names capped
    EXPECT_TRUE(std::ranges::is_sorted(missing));
    EXPECT_EQ(missing.front(), "gone/0");
    EXPECT_EQ(f[2]["kind"], "unreadable");
    EXPECT_EQ(f[2]["total"], 0);
    EXPECT_TRUE(f[2]["paths"].empty());
    EXPECT_EQ(f[3]["kind"], "moved");
    EXPECT_EQ(f[3]["total"], 0);

    // Both findings share one notification. It names the first changed path and counts the others,
    // 3 - 1 = 2; the share is 1200 / 1300 = 92.3%, shown as 92%.
    ASSERT_EQ(announcer.notifications.size(), 1u);
    EXPECT_EQ(announcer.notifications[0].second,
              "3 файл(ов) изменились без изменения даты — похоже на повреждение данных: "
              "keep/000.jpg и ещё 2; пропало 1200 из 1300 ранее отслеженных файлов (92%)");
}

TEST_F(CheckFilesTest, TheNamesGoWithTheirCheckAndTheirBackup) {
    add_backup(folder.string());
    write("a", "x");
    ASSERT_TRUE(check());
    fs::remove(folder / "a");
    write("b", "y");
    ASSERT_TRUE(check());
    const auto id = last_id();
    EXPECT_EQ(paths(files(id)[1]), std::vector<std::string>{"a"});
    // id - 1 is the first check because nothing else records one between the two runs.
    EXPECT_EQ(files(id - 1)[1]["total"], 0);  // the first check lost nothing
    // Whose files they are, for a list that starts from the check's number alone.
    const auto answer = get_check_files(db, id).value();
    EXPECT_EQ(answer["backup_id"], "b1");
    EXPECT_EQ(answer["backup_name"], "Фото");
    EXPECT_EQ(answer["kind"], "check");
    EXPECT_EQ(answer["finished_at"],
              scalar("SELECT finished_at FROM checks WHERE id = " + std::to_string(id)));

    // id is the highest number in the table, so id + 1 cannot belong to a check.
    auto unknown = get_check_files(db, id + 1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().reason, Reason::check_not_found);
    EXPECT_EQ(unknown.error().message, "Проверка не найдена — возможно, её бэкап уже удалили");
    // The number comes as text here and is refused with an error that names the command; the same
    // argument as an integer is accepted below.
    auto malformed = parse_command_args("get_check_files", Json{{"id", "7"}});
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().message.find("get_check_files"), std::string::npos)
        << malformed.error().message;
    ASSERT_TRUE(parse_command_args("get_check_files", Json{{"id", id}}));

    ASSERT_TRUE(remove_backup(db, "b1"));
    // Counts the whole table: b1 is the only backup, so any row left would be a name that outlived
    // its check.
    EXPECT_EQ(scalar("SELECT count(*) FROM check_files"), "0");
}

TEST_F(CheckFilesTest, AFailedCheckNamesNoFiles) {
    add_backup(folder.string());
    for (int i = 0; i < 10; ++i) write("f" + std::to_string(i), "c");
    ASSERT_TRUE(check());
    for (int i = 0; i < 5; ++i) fs::remove(folder / ("f" + std::to_string(i)));
    // Set only after the first check has stored its rows. From here any UPDATE of file_hashes
    // aborts, which makes the second check fail although five files are really gone.
    exec(
        "CREATE TRIGGER no_updates BEFORE UPDATE ON file_hashes BEGIN "
        "SELECT RAISE(ABORT, 'disk I/O error'); END");
    ASSERT_FALSE(check());
    const Json f = files(last_id());
    for (const auto& group : f) EXPECT_EQ(group["total"], 0) << group;
    EXPECT_EQ(scalar("SELECT count(*) FROM check_files"), "0");
}

}  // namespace
}  // namespace talmira
