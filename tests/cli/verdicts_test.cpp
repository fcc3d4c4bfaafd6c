// What a check finds, told by the exit status, the lines on standard output, the history and
// the metrics file: content changed behind an unchanged date, a folder gone, and several
// backups at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "file_damage.h"

namespace talmira::testing {
namespace {

// The line of `family` for the backup `id` in a Prometheus text file.
std::string metric_line(const std::string& text, const std::string& family, const std::string& id) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(family + "{") && line.find("id=\"" + id + "\"") != std::string::npos)
            return line;
    return {};
}

class CliVerdicts : public CliTest {
  protected:
    // The JSON a command printed when it ended with `code`.
    Json json_code(std::vector<std::string> args, int code) const {
        args.push_back("--json");
        const auto run = cli(args);
        EXPECT_EQ(run.code, code) << run.err;
        auto parsed = parse_json_strict(run.out);
        EXPECT_TRUE(parsed.has_value()) << run.out;
        return parsed.value_or(Json());
    }
};

TEST_F(CliVerdicts, ContentChangedBehindItsDateIsAProblem) {
    // ≤ 25 files: every check reads them all, so the changed one is always in the sample.
    const auto folder = tmp.path() / "Архив фотографий"_p;
    write_files(folder, 20, "снимок-");
    const auto id = add(folder, "Семейный архив");

    const auto first = cli({"check", "Семейный архив"});
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    // One colon: the message leads with the verdict itself.
    EXPECT_TRUE(first.out.starts_with("Семейный архив — Всё в порядке: 20 файлов")) << first.out;
    EXPECT_EQ(std::ranges::count(first.out, '\n'), 1) << first.out;
    EXPECT_EQ(first.err, "");

    corrupt_keeping_date(folder / "снимок-17.dat"_p);
    const auto second = cli({"check", id});
    EXPECT_EQ(second.code, 2) << second.out << second.err;
    EXPECT_EQ(second.err, "");
    const auto checks = history(id);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].value("status", ""), "error");
    EXPECT_EQ(checks[0].value("files_changed_unexpectedly", 0), 1);
    EXPECT_EQ(checks[1].value("status", ""), "ok");
    const auto check_id = std::to_string(checks[0].value("id", std::int64_t{0}));
    EXPECT_TRUE(second.out.starts_with("Семейный архив — Проблема: 1 файл(ов) изменились"))
        << second.out;
    EXPECT_TRUE(second.out.ends_with("\n  файлы: talmira-cli files " + check_id + "\n"))
        << second.out;

    const auto files = json({"files", check_id});
    Json changed;
    for (const auto& kind : files.value("files", Json::array()))
        if (kind.value("kind", "") == "changed") changed = kind;
    ASSERT_TRUE(changed.is_object()) << files.dump();
    EXPECT_EQ(changed.value("total", 0), 1);
    EXPECT_EQ(changed.value("paths", Json()), Json::parse(R"(["снимок-17.dat"])"));
    // The list names whose check it is: the number alone does not say.
    const auto listing = cli({"files", check_id});
    EXPECT_TRUE(listing.out.starts_with("Проверка " + check_id + " бэкапа «Семейный архив», "))
        << listing.out;
    EXPECT_TRUE(listing.out.ends_with("\nИзменились без изменения даты (1):\n  снимок-17.dat\n"))
        << listing.out;
    EXPECT_EQ(std::ranges::count(listing.out, '\n'), 3) << listing.out;

    // The folder taken away (a disk unplugged, a folder renamed): the check could not run.
    std::filesystem::rename(folder, tmp.path() / "унесено"_p);
    const auto third = cli({"check", id});
    EXPECT_EQ(third.code, 3) << third.out << third.err;
    EXPECT_TRUE(third.out.starts_with("Семейный архив — Проверка не состоялась: путь недоступен"))
        << third.out;
}

TEST_F(CliVerdicts, HealPutsADamagedFileRightFromTheOtherBackup) {
    const auto disk_a = tmp.path() / "Диск А"_p;
    const auto disk_b = tmp.path() / "Диск Б"_p / "Копия"_p;
    write_files(disk_a, 20, "снимок-");
    write_files(disk_b, 20, "снимок-");
    const auto a = add(disk_a, "Диск А");
    const auto b = add(disk_b.parent_path(), "Диск Б");
    ASSERT_EQ(cli({"check", a}).code, 0);
    ASSERT_EQ(cli({"check", b}).code, 0);
    const std::string good = read_all(disk_a / "снимок-17.dat"_p);
    corrupt_keeping_date(disk_a / "снимок-17.dat"_p);
    const auto written = written_at(disk_a / "снимок-17.dat"_p);
    ASSERT_EQ(cli({"check", a}).code, 2);

    expect_refusal(cli({"heal"}), 64);
    expect_refusal(cli({"heal", a, "--all"}), 64);
    const auto plan = cli({"heal", "Диск А", "--dry-run"});
    EXPECT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out,
              "Диск А — Можно восстановить 1 из 1 файла (ничего не изменено)\n"
              "  снимок-17.dat ← «Диск Б» — Копия/снимок-17.dat\n");
    EXPECT_NE(read_all(disk_a / "снимок-17.dat"_p), good);
    const auto planned = json({"heal", a, "--dry-run"});
    EXPECT_EQ(planned.at("files").at(0).at("copies").at(0).value("backup_id", ""), b);

    const auto healed = cli({"heal", a});
    EXPECT_EQ(healed.code, 0) << healed.out << healed.err;
    EXPECT_EQ(healed.out,
              "Диск А — Восстановлено из копий: 1 файл\n"
              "  снимок-17.dat ← «Диск Б» — Копия/снимок-17.dat\n");
    EXPECT_EQ(read_all(disk_a / "снимок-17.dat"_p), good);
    EXPECT_TRUE(same_time(written_at(disk_a / "снимок-17.dat"_p), written));
    EXPECT_EQ(history(a).at(0).value("message", ""), "Восстановлено из копий: 1 файл");
    EXPECT_EQ(json({"list"}).at(0).value("last_status", ""), "ok");
    EXPECT_EQ(cli({"check", a}).code, 0);
    EXPECT_EQ(cli({"heal", a}).out, "Диск А — Повреждённых файлов нет\n");

    // The copy rots too before its backup is checked again: nothing to restore from.
    corrupt_keeping_date(disk_a / "снимок-12.dat"_p);
    corrupt_keeping_date(disk_b / "снимок-12.dat"_p);
    ASSERT_EQ(cli({"check", a}).code, 2);
    const auto refused = json_code({"heal", a}, 2);
    ASSERT_EQ(refused.at("failed").size(), 1u);
    EXPECT_EQ(refused.at("failed").at(0).value("reason", ""), "copies_changed");
    EXPECT_EQ(refused.at("failed").at(0).value("message", ""),
              "«снимок-12.dat»: копия тоже изменилась — восстановить не из чего");
}

TEST_F(CliVerdicts, AcceptTakesAChangeAsGoodAndTheVerdictFollowsAtOnce) {
    const auto folder = tmp.path() / "Рабочие"_p;
    write_files(folder, 20, "снимок-");
    const auto id = add(folder, "Рабочие");
    ASSERT_EQ(cli({"check", id}).code, 0);
    corrupt_keeping_date(folder / "снимок-17.dat"_p);
    ASSERT_EQ(cli({"check", id}).code, 2);

    expect_refusal(cli({"accept"}), 64);
    expect_refusal(cli({"accept", id, "снимок-11.dat"}), 64);  // not marked changed
    EXPECT_EQ(history(id).size(), 2u);
    const auto accepted = cli({"accept", "Рабочие"});
    EXPECT_EQ(accepted.code, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "Рабочие — Изменения приняты: 1 файл\n  снимок-17.dat\n");
    const auto entry = history(id).at(0);
    EXPECT_EQ(entry.value("kind", ""), "accept");
    EXPECT_EQ(entry.value("message", ""), "Изменения приняты: снимок-17.dat");
    EXPECT_EQ(json({"list"}).at(0).value("last_status", ""), "ok");
    EXPECT_EQ(cli({"accept", id}).out,
              "Рабочие — Принимать нечего: изменившихся без изменения даты файлов нет\n");
    EXPECT_EQ(cli({"check", id}).code, 0);
}

TEST_F(CliVerdicts, MetricsFileFollowsTheVerdict) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 5);
    const auto id = add(folder, "Фото");
    const auto metrics = tmp.path() / "node_exporter"_p / "talmira.prom"_p;
    std::filesystem::create_directories(metrics.parent_path());

    const auto first = cli({"check", id, "--metrics", path_to_utf8(metrics)});
    EXPECT_EQ(first.code, 0) << first.err;
    ASSERT_TRUE(std::filesystem::exists(metrics));
    EXPECT_TRUE(metric_line(read_all(metrics), "talmira_backup_verdict_code", id).ends_with(" 0"))
        << read_all(metrics);

    // A metrics file that cannot be written does not undo the check, but the run failed.
    const auto nowhere = tmp.path() / "нет-папки"_p / "talmira.prom"_p;
    const auto unwritten = [&](int code) {
        const auto run = cli({"check", id, "--metrics", path_to_utf8(nowhere)});
        EXPECT_EQ(run.code, code);
        EXPECT_TRUE(run.out.starts_with("Фото — ")) << run.out;
        EXPECT_TRUE(run.err.starts_with("talmira-cli: метрики не записаны")) << run.err;
        EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
    };
    unwritten(3);
    EXPECT_EQ(history(id).size(), 2u);

    corrupt_keeping_date(folder / "файл-12.dat"_p);
    const auto second = cli({"check", id, "--metrics", path_to_utf8(metrics)});
    EXPECT_EQ(second.code, 2) << second.err;
    EXPECT_TRUE(metric_line(read_all(metrics), "talmira_backup_verdict_code", id).ends_with(" 2"))
        << read_all(metrics);
    // The problem the check found outranks the file it could not write.
    unwritten(2);
    EXPECT_EQ(history(id).size(), 4u);
}

// `busy`: another program checks the backup while the command runs with --no-wait.
enum class State { ok, empty, problem, gone, busy };

struct SeveralCase {
    std::string label = {};
    std::vector<State> backups = {};
    int code = 0;
    bool by_name = false;  // named one by one instead of --all
};

// Its label, in the names ctest gives the cases.
inline void PrintTo(const SeveralCase& c, std::ostream* os) {
    *os << c.label;
}

class CliSeveralBackups : public CliTest, public ::testing::WithParamInterface<SeveralCase> {};

TEST_P(CliSeveralBackups, TheGravestCodeWins) {
    const auto& c = GetParam();
    std::vector<std::string> names;
    std::vector<std::filesystem::path> folders;
    std::vector<std::unique_ptr<HeldLock>> held;
    for (std::size_t i = 0; i < c.backups.size(); ++i) {
        names.push_back("Бэкап " + std::to_string(i));
        folders.push_back(tmp.path() / path_from_utf8("папка-" + std::to_string(i)));
        std::filesystem::create_directories(folders[i]);
        if (c.backups[i] != State::empty) write_files(folders[i], 5);
        const auto id = add(folders[i], names[i]);
        (void)cli({"check", names[i]});
        if (c.backups[i] == State::busy) {
            held.push_back(std::make_unique<HeldLock>(lock_file(id)));
            ASSERT_TRUE(held.back()->held());
        }
    }
    for (std::size_t i = 0; i < c.backups.size(); ++i) {
        if (c.backups[i] == State::problem) corrupt_keeping_date(folders[i] / "файл-13.dat"_p);
        if (c.backups[i] == State::gone) std::filesystem::remove_all(folders[i]);
    }
    std::vector<std::string> args{"check", "--no-wait"};
    if (c.by_name)
        args.insert(args.end(), names.begin(), names.end());
    else
        args.push_back("--all");
    const auto run = cli(args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // A backup another program checks has a line on standard error instead of a verdict.
    const auto busy = std::ranges::count(c.backups, State::busy);
    EXPECT_EQ(std::ranges::count(run.out, '\n'), static_cast<std::ptrdiff_t>(c.backups.size()) -
                                                     busy +
                                                     std::ranges::count(c.backups, State::problem))
        << run.out;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), busy) << run.err;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& said = c.backups[i] == State::busy ? run.err : run.out;
        // A verdict names its backup before a dash; a line on standard error, before a colon.
        EXPECT_NE(said.find(names[i] + (c.backups[i] == State::busy ? ": " : " — ")),
                  std::string::npos)
            << said;
    }
}

// A problem found outranks a check that could not run, in either order: a corruption must not
// hide behind an unplugged disk.
INSTANTIATE_TEST_SUITE_P(
    Checks, CliSeveralBackups,
    ::testing::Values(SeveralCase{"all_ok", {State::ok, State::ok}, 0},
                      SeveralCase{"ok_and_empty", {State::ok, State::empty}, 1},
                      SeveralCase{"ok_and_problem", {State::ok, State::problem}, 2},
                      SeveralCase{"problem_and_empty", {State::problem, State::empty}, 2},
                      SeveralCase{"named_problem_and_ok", {State::problem, State::ok}, 2, true},
                      SeveralCase{"ok_and_gone", {State::ok, State::gone}, 3},
                      SeveralCase{"gone_and_problem", {State::gone, State::problem}, 2},
                      SeveralCase{"problem_and_gone", {State::problem, State::gone}, 2},
                      SeveralCase{"empty_and_gone", {State::empty, State::gone}, 3},
                      SeveralCase{"busy_and_problem", {State::busy, State::problem}, 2},
                      SeveralCase{"gone_and_busy", {State::gone, State::busy}, 3},
                      SeveralCase{"busy_and_empty", {State::busy, State::empty}, 75},
                      SeveralCase{"named_empty_and_busy", {State::empty, State::busy}, 75, true}),
    [](const ::testing::TestParamInfo<SeveralCase>& c) { return c.param.label; });

}  // namespace
}  // namespace talmira::testing
