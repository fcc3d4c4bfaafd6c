// Without --db the program works on the desktop app's own database, found where the app
// finds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "platform/data_dir.h"

namespace talmira::testing {
namespace {

#if defined(_WIN32)

// Windows has no variable that moves the app's folder: it is the roaming application-data
// known folder of the user's profile. Only Wine's throwaway prefix may have a backup added
// there (and taken away again); on a real Windows it is the user's own database.
TEST(CliDefaultDatabase, IsTheApps) {
    if (!under_wine()) GTEST_SKIP() << "would add a backup to this user's own database";
    const auto roaming = platform::roaming_data_dir();
    ASSERT_TRUE(roaming) << roaming.error();
    const auto app_folder = *roaming / "ru.talmira.desktop";
    const auto database = app_folder / "dorvane.sqlite3";
    // The prefix is left as it was, however the test ends.
    struct Restore {
        std::filesystem::path folder;
        bool there_before = false;
        std::string added = {};
        ~Restore() {
            if (!added.empty()) (void)run_cli({"remove", added, "--yes"});
            std::error_code ignored;
            if (!there_before) std::filesystem::remove_all(folder, ignored);
        }
    } restore{app_folder, std::filesystem::exists(app_folder)};

    TempDir tmp;
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 2);
    const auto added = run_cli({"add", path_to_utf8(folder), "--name", "Фото", "--json"});
    ASSERT_EQ(added.code, 0) << added.err;
    const auto record = parse_json_strict(added.out).value();
    restore.added = record.value("id", "");
    EXPECT_TRUE(std::filesystem::is_regular_file(database)) << path_to_utf8(database);
    const auto listed = run_cli({"--db", path_to_utf8(database), "list", "--json"});
    const auto backups = parse_json_strict(listed.out);
    ASSERT_TRUE(backups.has_value()) << listed.out << listed.err;
    EXPECT_NE(std::ranges::find(*backups, record), backups->end()) << listed.out;
}

#else

struct DataHomeCase {
    std::string label = {};
    // The user's environment: "{tmp}" stands for this test's folder.
    std::vector<std::pair<std::string, std::optional<std::string> > > env = {};
    std::string database = {};  // below the test's folder
};

// Its label, in the names ctest gives the cases.
inline void PrintTo(const DataHomeCase& c, std::ostream* os) {
    *os << c.label;
}

class CliDefaultDatabase : public ::testing::TestWithParam<DataHomeCase> {
  protected:
    TempDir tmp;
};

TEST_P(CliDefaultDatabase, IsTheApps) {
    const auto& c = GetParam();
    Launch how;
    for (auto [name, value] : c.env) {
        if (value && value->starts_with("{tmp}"))
            *value = path_to_utf8(tmp.path()) + value->substr(5);
        how.env.emplace_back(name, value);
    }
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 2);
    const auto added = run_cli({"add", path_to_utf8(folder), "--name", "Фото", "--json"}, how);
    ASSERT_EQ(added.code, 0) << added.err;
    const auto database = tmp.path() / path_from_utf8(c.database);
    ASSERT_TRUE(std::filesystem::is_regular_file(database)) << path_to_utf8(database);

    // The same backup, read through the file itself.
    const auto listed = run_cli({"--db", path_to_utf8(database), "list", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const auto backups = parse_json_strict(listed.out);
    ASSERT_TRUE(backups && backups->size() == 1) << listed.out;
    EXPECT_EQ((*backups)[0], parse_json_strict(added.out).value());
}

INSTANTIATE_TEST_SUITE_P(
    Users, CliDefaultDatabase,
    ::testing::Values(DataHomeCase{"xdg_data_home",
                                   {{"XDG_DATA_HOME", "{tmp}/xdg"}, {"HOME", "{tmp}/home"}},
                                   "xdg/ru.talmira.desktop/dorvane.sqlite3"},
                      DataHomeCase{"home",
                                   {{"XDG_DATA_HOME", std::nullopt}, {"HOME", "{tmp}/home"}},
                                   "home/.local/share/ru.talmira.desktop/dorvane.sqlite3"},
                      // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
                      DataHomeCase{"relative_xdg_data_home",
                                   {{"XDG_DATA_HOME", "xdg"}, {"HOME", "{tmp}/home"}},
                                   "home/.local/share/ru.talmira.desktop/dorvane.sqlite3"}),
    [](const ::testing::TestParamInfo<DataHomeCase>& c) { return c.param.label; });

#endif

}  // namespace
}  // namespace talmira::testing
