// `edit` changes a backup as the app's «Изменить» does, says what changed, and keeps the
// backup's history; the ping address it sets is never repeated, only its host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace talmira::testing {
namespace {

class CliEdit : public CliTest {
  protected:
    // The backup's record as `list --json` gives it.
    Json listed(const std::string& id) const {
        for (const auto& b : json({"list"}))
            if (b.value("id", "") == id) return b;
        return Json();
    }

    // The text `edit` prints, once it has succeeded.
    std::string edit(std::vector<std::string> args) const {
        args.insert(args.begin(), "edit");
        const auto run = cli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }
};

TEST_F(CliEdit, EachChangeIsMadeAndToldAndTheHistoryStays) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 5, "снимок-");
    write_file(folder / "Thumbs.db"_p, "мусор");
    write_file(folder / "черновик.tmp"_p, "мусор");
    write_file(folder / "~$отчёт.docx"_p, "мусор");
    const auto id = add(folder, "Фото");
    ASSERT_EQ(cli({"check", id}).code, 0);

    EXPECT_EQ(edit({"фото", "--name", "Фотоархив"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  название:     Фото → Фотоархив\n");
    EXPECT_EQ(edit({id, "--period", "weekly", "--name", "Фотоархив"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  период:       Каждый день → Каждую неделю\n");
    EXPECT_EQ(edit({"Фотоархив", "--period", "weekly"}),
              "Бэкап «Фотоархив»: изменений нет — всё уже было так\n");

    // The disk came back under another name: the folder is pointed at its new place, a
    // relative path being the working folder's, as with `add`.
    const auto moved = tmp.path() / "Другой диск"_p;
    std::filesystem::rename(folder, moved);
    const std::string relative = path_to_utf8(std::filesystem::relative(moved));
    EXPECT_EQ(edit({id, "--path", relative.empty() ? path_to_utf8(moved) : relative}),
              "Бэкап «Фотоархив» изменён:\n"
              "  папка:        " +
                  path_to_utf8(folder) + " → " + path_to_utf8(moved) + "\n");
    EXPECT_EQ(listed(id).value("path", ""), path_to_utf8(moved));
    EXPECT_EQ(history(id).size(), 1u);

    // Patterns from the options and from a file written on Windows: a byte-order mark, CRLF,
    // a comment, a blank line and blanks around a pattern are no part of any.
    const auto list = tmp.path() / "шаблоны.txt"_p;
    write_file(list, "\xEF\xBB\xBF# мусор\r\n\r\nThumbs.db\r\n  *.tmp  \n");
    EXPECT_EQ(edit({id, "--exclude", "~$*", "--exclude-from", path_to_utf8(list)}),
              "Бэкап «Фотоархив» изменён:\n"
              "  не проверять: ~$*, Thumbs.db, *.tmp\n");
    EXPECT_EQ(listed(id).value("exclude", Json()), Json::parse(R"(["~$*", "Thumbs.db", "*.tmp"])"));
    // The checks leave them out from now on.
    EXPECT_EQ(json({"check", id}).at(0).value("files_scanned", 0), 5);
    // Repeated, --exclude replaces the list; --no-exclude empties it.
    EXPECT_EQ(edit({id, "--exclude", "*.tmp", "--exclude", "Thumbs.db"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  не проверять: *.tmp, Thumbs.db\n");
    EXPECT_EQ(edit({id, "--no-exclude"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  не проверять: нет\n");
    EXPECT_EQ(listed(id).value("exclude", Json()), Json::array());

    // The address carries the monitor's token: only its host is ever printed.
    const std::string url = "https://hc-ping.com/5f8e2a4c-0b1d-token";
    EXPECT_EQ(edit({id, "--ping", url}),
              "Бэкап «Фотоархив» изменён:\n"
              "  отметки:      hc-ping.com\n");
    EXPECT_EQ(listed(id).value("ping_url", ""), url);
    const auto shown = cli({"list"});
    EXPECT_NE(shown.out.find("  отметки:      hc-ping.com\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("5f8e2a4c"), std::string::npos) << shown.out;
    EXPECT_EQ(edit({id, "--ping", "https://hc-ping.com/new-token"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  отметки:      hc-ping.com, новый адрес\n");
    EXPECT_EQ(edit({id, "--no-ping"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  отметки:      нет\n");
    EXPECT_EQ(listed(id).value("ping_url", "?"), "");

    // Files only added: any change of a known file is a problem from the next check on.
    EXPECT_EQ(edit({id, "--append-only", "yes"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  файлы:        только добавляются\n");
    EXPECT_TRUE(listed(id).value("append_only", false));
    EXPECT_NE(cli({"list"}).out.find("  файлы:        только добавляются\n"), std::string::npos);
    EXPECT_EQ(edit({id, "--append-only", "no"}),
              "Бэкап «Фотоархив» изменён:\n"
              "  файлы:        могут меняться\n");
    const auto refused = cli({"edit", id, "--append-only", "yse"});
    expect_refusal(refused, 64);
    EXPECT_NE(refused.err.find("yes или no, а не «yse» — может быть, yes?"), std::string::npos)
        << refused.err;

    // Several at once, a line each.
    EXPECT_EQ(edit({id, "--name", "Фото", "--period", "monthly", "--exclude", "*.tmp"}),
              "Бэкап «Фото» изменён:\n"
              "  название:     Фотоархив → Фото\n"
              "  период:       Каждую неделю → Раз в месяц\n"
              "  не проверять: *.tmp\n");
    EXPECT_EQ(history(id).size(), 2u);
}

TEST_F(CliEdit, JsonIsTheRecordTheListGives) {
    const auto folder = tmp.path() / "Почта"_p;
    write_files(folder, 2);
    const auto id = add(folder, "Почта");
    const auto answer =
        json({"edit", id, "--period", "monthly", "--ping", "https://kuma.example/api/push/t0k3n"});
    EXPECT_EQ(answer.value("schedule", ""), "monthly");
    EXPECT_EQ(answer, listed(id));
    EXPECT_FALSE(answer.value("append_only", true));
    const auto archive = tmp.path() / "Архив"_p;
    write_files(archive, 1);
    EXPECT_TRUE(json({"add", path_to_utf8(archive), "--name", "Архив", "--append-only", "yes"})
                    .value("append_only", false));
    // The record as it is, also when nothing changes.
    EXPECT_EQ(json({"edit", id, "--period", "monthly"}), answer);
}

TEST_F(CliEdit, AFileOfPatternsIsRefusedWithTheLineThatCannotBeTaken) {
    const auto folder = tmp.path() / "Архив"_p;
    write_files(folder, 2);
    const auto id = add(folder, "Архив");
    const auto before = listed(id);
    const auto list = tmp.path() / "шаблоны.txt"_p;
    struct Case {
        std::string content;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"*.tmp\n# а дальше ошибка\na//b\n", "шаблон «a//b» в строке 3 файла «"},
        {"ok\r\n/\r\n", "шаблон «/» в строке 2 файла «"},
        {"caf\xE9\n", "в строке 1 файла «"},
        {std::string((1 << 20) + 1, 'x'), "больше 1 МБ"},
    };
    for (const auto& c : cases) {
        write_file(list, c.content);
        const auto run = cli({"edit", id, "--exclude-from", path_to_utf8(list)});
        expect_refusal(run, 64);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(listed(id), before);
}

}  // namespace
}  // namespace talmira::testing
