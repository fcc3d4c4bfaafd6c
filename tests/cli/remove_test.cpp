// Removing a backup takes its history and its fingerprints with it, which nothing gives back:
// at a terminal the program asks first; from a script or a timer, where nobody could answer,
// it removes only what --yes says to, and otherwise touches nothing.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"

namespace talmira::testing {
namespace {

class CliRemove : public CliTest {
  protected:
    std::size_t backups() const { return json({"list"}).size(); }
};

TEST_F(CliRemove, WithoutATerminalOnlyWithYes) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 2);
    const auto id = add(folder, "Фото");
    ASSERT_FALSE(id.empty());

    const auto asked = cli({"remove", "Фото"});
    expect_refusal(asked, 64);
    EXPECT_NE(asked.err.find("«Фото» вместе с историей проверок и отпечатками файлов"),
              std::string::npos)
        << asked.err;
    EXPECT_NE(asked.err.find("--yes"), std::string::npos) << asked.err;
    EXPECT_EQ(backups(), 1u);

    const auto removed = cli({"remove", "Фото", "--yes"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Бэкап «Фото» удалён\n");
    EXPECT_EQ(backups(), 0u);
    // The folder is the user's, and stays as it was.
    EXPECT_TRUE(std::filesystem::exists(folder / "файл-10.dat"_p));
}

#if !defined(_WIN32)

// What the user answers at the terminal, and whether the backup goes.
TEST_F(CliRemove, AtATerminalItAsksFirst) {
    const struct {
        std::string answer;
        bool removed;
    } cases[] = {
        {"н\n", false}, {"\n", false},  {"нет\n", false}, {"yes please\n", false},
        {"д\n", true},  {"Да\n", true}, {" y \n", true},  {"YES\n", true},
    };
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 2);
    for (const auto& c : cases) {
        if (backups() == 0) {
            ASSERT_FALSE(add(folder, "Фото").empty());
        }
        CliProcess run(with_db({"remove", "Фото"}),
                       Launch{.stderr_terminal = true, .stdin_terminal = true});
        ASSERT_TRUE(run.started()) << run.start_error();
        ASSERT_TRUE(run.wait_for_err("[д/Н] ", std::chrono::seconds(30))) << run.err();
        EXPECT_NE(run.err().find("Убрать «Фото» вместе с историей проверок и отпечатками файлов "
                                 "(сами файлы бэкапа останутся на месте)? [д/Н] "),
                  std::string::npos)
            << run.err();
        ASSERT_TRUE(run.type(c.answer));
        const auto done = run.finish();
        EXPECT_EQ(done.code, 0) << c.answer << done.err;
        EXPECT_EQ(backups(), c.removed ? 0u : 1u) << c.answer;
        if (c.removed)
            EXPECT_EQ(done.out, "Бэкап «Фото» удалён\n") << c.answer;
        else
            EXPECT_NE(done.err.find("Бэкап «Фото» не убран"), std::string::npos) << c.answer;
    }
}

#endif

}  // namespace
}  // namespace talmira::testing
