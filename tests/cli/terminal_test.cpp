// Progress is for a person at a terminal: a line on standard error, redrawn in place and gone
// when the check ends; a script that reads the outputs through pipes gets the results only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace talmira::testing {
namespace {

#if defined(_WIN32)

TEST(CliTerminal, ProgressOnlyOnATerminal) {
    GTEST_SKIP() << "a console for the program's standard error is not made in these tests";
}

#else

// The lines a terminal shows at the end of `output`: a carriage return goes back to the start
// of the line, what comes after it overwrites what was there, "\x1b[K" clears the rest.
std::vector<std::string> screen(const std::string& output) {
    std::vector<std::vector<std::string> > lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size();) {
        const char c = output[i];
        if (c == '\r') {
            column = 0;
            ++i;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
            ++i;
        } else if (output.compare(i, 3, "\x1b[K") == 0) {
            lines.back().resize(column);
            i += 3;
        } else {
            std::size_t n = 1;
            while (i + n < output.size() &&
                   (static_cast<unsigned char>(output[i + n]) & 0xC0) == 0x80)
                ++n;
            auto& line = lines.back();
            if (line.size() <= column) line.resize(column + 1);
            line[column++] = output.substr(i, n);
            i += n;
        }
    }
    std::vector<std::string> shown;
    for (const auto& cells : lines) {
        std::string text;
        for (const auto& cell : cells) text += cell.empty() ? " " : cell;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        shown.push_back(text);
    }
    while (!shown.empty() && shown.back().empty()) shown.pop_back();
    return shown;
}

class CliTerminal : public CliTest {};

TEST_F(CliTerminal, ProgressOnlyOnATerminal) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 20);
    const auto id = add(folder, "Фото");

    const auto on_terminal = cli({"check", id}, Launch{.stderr_terminal = true});
    EXPECT_EQ(on_terminal.code, 0) << on_terminal.err;
    EXPECT_NE(on_terminal.err.find("Фото: читаю "), std::string::npos) << on_terminal.err;
    // Results alone on standard output, and the progress erased from the terminal.
    EXPECT_TRUE(on_terminal.out.starts_with("Фото — Всё в порядке: ")) << on_terminal.out;
    EXPECT_EQ(std::ranges::count(on_terminal.out, '\n'), 1) << on_terminal.out;
    EXPECT_EQ(on_terminal.out.find("читаю"), std::string::npos);
    EXPECT_EQ(screen(on_terminal.err), std::vector<std::string>{}) << on_terminal.err;

    const auto through_pipes = cli({"check", id});
    EXPECT_EQ(through_pipes.code, 0) << through_pipes.err;
    EXPECT_TRUE(through_pipes.out.starts_with("Фото — Всё в порядке: ")) << through_pipes.out;
    EXPECT_EQ(through_pipes.err, "");
}

// An error on a terminal is one line that stays on the screen, after the progress is gone.
TEST_F(CliTerminal, ErrorLineStaysAfterTheProgress) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 5);
    const auto id = add(folder, "Фото");
    const auto metrics = tmp.path() / "нет-папки"_p / "talmira.prom"_p;
    const auto run =
        cli({"check", id, "--metrics", path_to_utf8(metrics)}, Launch{.stderr_terminal = true});
    EXPECT_EQ(run.code, 3);
    const auto shown = screen(run.err);
    ASSERT_EQ(shown.size(), 1u) << run.err;
    EXPECT_TRUE(shown[0].starts_with("talmira-cli: метрики не записаны")) << run.err;
}

#endif

}  // namespace
}  // namespace talmira::testing
