// What `list` and `history` print for a person: the page's words, columns that line up
// whatever the widths of their numbers and words, and which entries have files to list.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/db.h"
#include "core/sqlite.h"

namespace talmira::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The column (in characters) where `text` starts on the line; npos when it is not there.
std::size_t column_of(const std::string& line, std::string_view text) {
    const auto at = line.find(text);
    return at == std::string::npos ? at : code_points(line.substr(0, at)).size();
}

class CliListing : public CliTest {};

TEST_F(CliListing, HistoryLinesUpItsColumnsAndMarksTheEntriesWithFiles) {
    const auto folder = tmp.path() / "Фотоархив"_p;
    write_files(folder, 20, "снимок-");
    const auto id = add(folder, "Фотоархив");
    ASSERT_EQ(cli({"check", id}).code, 0);
    // The next checks are numbered 9 and 10: a number one digit wider than the others.
    {
        Db store(open_database_file(db).value());
        auto guard = store.lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(sqlite::exec(guard->connection(),
                                 "UPDATE sqlite_sequence SET seq = 8 WHERE name = 'checks'"));
    }
    ASSERT_EQ(cli({"check", id}).code, 0);
    std::filesystem::remove(folder / "снимок-12.dat"_p);  // one of twenty: still in order
    ASSERT_EQ(cli({"check", id}).code, 0);
    const auto checks = history(id);
    ASSERT_EQ(checks.size(), 3u);
    ASSERT_EQ(checks[0].value("id", 0), 10);
    ASSERT_EQ(checks[0].value("files_missing", 0), 1);

    const auto run = cli({"history", "фотоархив"});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("10  ")) << run.out;
    EXPECT_TRUE(lines[1].starts_with(" 9  ")) << run.out;
    EXPECT_TRUE(lines[2].starts_with(" 1  ")) << run.out;
    const auto verdict = column_of(lines[0], "Всё в порядке: 19 файлов");
    ASSERT_NE(verdict, std::string::npos) << run.out;
    EXPECT_EQ(column_of(lines[1], "Всё в порядке: 20 файлов"), verdict) << run.out;
    EXPECT_EQ(column_of(lines[2], "Всё в порядке: 20 файлов"), verdict) << run.out;
    // The entry that has files, and only it, is marked in a column of its own.
    const auto mark = column_of(lines[0], "  файлы  ");
    EXPECT_NE(mark, std::string::npos) << run.out;
    EXPECT_LT(mark, verdict);
    EXPECT_EQ(lines[1].find("файлы"), std::string::npos) << run.out;
    EXPECT_EQ(lines[2].find("файлы"), std::string::npos) << run.out;
    EXPECT_EQ(lines[3], "Файлы проверки: talmira-cli files НОМЕР");

    // Without files to list, no mark and no line about them.
    write_files(folder, 20, "снимок-");
    ASSERT_EQ(cli({"check", id}).code, 0);
    const auto first = cli({"history", id, "--limit", "1"}).out;
    EXPECT_TRUE(first.starts_with("11  ")) << first;
    EXPECT_EQ(first.find("файлы"), std::string::npos) << first;
    EXPECT_EQ(first.find("Файлы проверки"), std::string::npos) << first;
}

TEST_F(CliListing, ListSaysThePagesWords) {
    const auto photos = tmp.path() / "Фото"_p;
    write_files(photos, 3);
    const auto mail = tmp.path() / "Почта"_p;
    write_files(mail, 3);
    add(photos, "Фото");
    ASSERT_EQ(cli({"add", path_to_utf8(mail), "--name", "Почта", "--period", "weekly"}).code, 0);
    ASSERT_EQ(cli({"check", "Фото"}).code, 0);

    const auto run = cli({"list"});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto lines = lines_of(run.out);
    const auto has = [&](const std::string& line) {
        return std::ranges::find(lines, line) != lines.end();
    };
    EXPECT_TRUE(has("  папка:        " + path_to_utf8(photos))) << run.out;
    EXPECT_TRUE(has("  период:       Каждый день")) << run.out;
    EXPECT_TRUE(has("  итог:         Всё в порядке: 3 файлов, проверено выборочно 3")) << run.out;
    EXPECT_TRUE(has("  период:       Каждую неделю")) << run.out;
    EXPECT_TRUE(has("  итог:         Ещё не проверялся")) << run.out;
    // Fields that are not set are not listed.
    EXPECT_EQ(run.out.find("не проверять"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("отметки"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace talmira::testing
