// The command line read strictly: what each call answers, with which exit status, and where
// it writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/backup_folder.h"
#include "core/commands.h"
#include "core/db.h"
#include "version.h"

namespace talmira::testing {
namespace {

struct UsageCase {
    std::string label = {};
    // "{folder}", "{file}", "{missing}", "{backup}" (its id) and "{nodir}" (a database in a
    // folder that is not there) stand for this test's own paths.
    std::vector<std::string> args = {};
    int code = 0;
    // Success: texts on standard output. Refusal: texts of the one line on standard error.
    std::vector<std::string> says = {};
    bool own_db = false;  // the call names its --db itself, or opens none
    // Texts that must not be said: a word offered where none is near, a secret repeated.
    std::vector<std::string> not_said = {};
};

// Its label, in the names ctest gives the cases.
inline void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.label;
}

// Input a user could paste by mistake: colour codes, tabs and a newline, then a long tail.
const std::string kPasted = "\x1b[31mкрасный\tтаб\nновая строка" + std::string(400, 'z');

std::vector<UsageCase> usage_cases() {
    std::vector<UsageCase> cases = {
        {"help",
         {"--help"},
         0,
         {"Коды выхода", "64", "75", "130", "check", "--no-wait", "--on-battery", "edit",
          "--exclude-from"},
         true},
        {"help_short", {"-h"}, 0, {"Коды выхода"}, true},
        {"help_after_command", {"check", "--help"}, 0, {"Коды выхода"}, true},
        {"version", {"--version"}, 0, {"talmira-cli " + std::string(kVersion) + "\n"}, true},
        {"no_command", {}, 64, {"не указана команда", "--help"}},
        {"unknown_command",
         {"frobnicate"},
         64,
         {"неизвестная команда", "«frobnicate»", "список команд: talmira-cli --help"},
         false,
         {"может быть"}},
        {"unknown_option", {"list", "--frob"}, 64, {"неизвестный параметр", "«--frob»"}},
        // A slip of a known word is answered with the word.
        {"command_letters_swapped",
         {"lsit"},
         64,
         {"неизвестная команда: «lsit» — может быть, list? Список команд: talmira-cli --help"}},
        {"command_letter_missing", {"chek", "{backup}"}, 64, {"«chek»", "может быть, check?"}},
        {"command_in_capitals", {"HISTORY", "{backup}"}, 64, {"может быть, history?"}},
        {"option_letters_swapped",
         {"list", "--jsno"},
         64,
         {"неизвестный параметр: «--jsno» — может быть, --json?"}},
        {"option_of_the_command", {"history", "{backup}", "--limt", "5"}, 64, {"--limit?"}},
        {"option_before_its_command",
         {"--perod", "weekly", "add", "{folder}", "--name", "Н"},
         64,
         {"«--perod» — может быть, --period?"}},
        {"option_near_another_commands",
         {"list", "--limt"},
         64,
         {"«--limt»"},
         false,
         {"может быть"}},
        {"option_without_command", {"--no-pnig"}, 64, {"может быть, --no-ping?"}},
        {"period_near",
         {"edit", "{backup}", "--period", "wekly"},
         64,
         {"«wekly» — может быть, weekly?"}},
        {"option_of_another_command", {"list", "--limit", "5"}, 64, {"--limit", "list"}},
        {"missing_value", {"history", "{backup}", "--limit"}, 64, {"--limit", "нет значения"}},
        {"value_for_a_flag", {"list", "--json=yes"}, 64, {"--json", "не принимает"}},
        {"extra_argument", {"list", "лишнее"}, 64, {"лишний аргумент", "«лишнее»"}},
        {"add_missing_folder", {"add", "{missing}", "--name", "Н"}, 64, {"папка не найдена"}},
        {"add_file", {"add", "{file}", "--name", "Н"}, 64, {"нужна папка"}},
        {"add_without_name", {"add", "{folder}"}, 64, {"--name"}},
        {"add_blank_name", {"add", "{folder}", "--name", "   "}, 64, {"--name"}},
        {"add_bad_period",
         {"add", "{folder}", "--name", "Н", "--period", "hourly"},
         64,
         {"daily, weekly или monthly", "«hourly»"}},
        {"history_limit_zero", {"history", "{backup}", "--limit", "0"}, 64, {"--limit", "«0»"}},
        {"history_limit_too_big", {"history", "{backup}", "--limit", "1001"}, 64, {"1000"}},
        {"history_limit_greatest", {"history", "{backup}", "--limit", "1000"}, 0, {"Проверок"}},
        {"history_limit_joined", {"history", "{backup}", "--limit=3"}, 0, {"Проверок"}},
        {"history_by_name", {"history", "Фото"}, 0, {"Проверок"}},
        // A name is found in any case while only one backup has it so; an exact one first.
        {"history_by_name_in_any_case", {"history", "фОТО"}, 0, {"Проверок"}},
        {"history_by_latin_name_in_any_case", {"history", "MAIL archive"}, 0, {"Проверок"}},
        {"history_by_exact_name_beside_another_case", {"history", "Документы"}, 0, {"Проверок"}},
        {"history_name_in_any_case_of_several",
         {"history", "документы"},
         64,
         {"«документы»", "несколько", "id"}},
        {"history_same_name_in_another_case", {"history", "дубль"}, 64, {"несколько"}},
        {"files_not_a_number", {"files", "abc"}, 64, {"номер проверки", "«abc»"}},
        {"files_zero", {"files", "0"}, 64, {"номер проверки"}},
        {"files_unknown_check", {"files", "999"}, 64, {"999", "history"}},
        {"check_without_target", {"check"}, 64, {"--all или --due"}},
        {"check_backup_and_all", {"check", "{backup}", "--all"}, 64, {"что-то одно"}},
        {"check_all_and_due", {"check", "--all", "--due"}, 64, {"что-то одно"}},
        // What the user names is checked whatever the power: only the schedule waits for mains.
        {"check_on_battery_without_due",
         {"check", "{backup}", "--on-battery"},
         64,
         {"--on-battery", "только вместе с --due"}},
        {"check_all_on_battery", {"check", "--all", "--on-battery"}, 64, {"--due"}},
        {"verify_on_battery",
         {"verify", "{backup}", "--on-battery"},
         64,
         {"--on-battery не подходит команде verify"}},
        {"check_unknown_backup", {"check", "Нет такого"}, 64, {"«Нет такого»", "не найден"}},
        {"verify_without_target", {"verify"}, 64, {"verify"}},
        {"verify_all", {"verify", "--all"}, 64, {"--all", "verify"}},
        {"remove_ambiguous_name", {"remove", "Дубль"}, 64, {"«Дубль»", "несколько", "id"}},
        {"remove_unknown", {"remove", "Нет такого"}, 64, {"не найден"}},
        {"notify_without_action", {"notify"}, 64, {"нужно действие", "add, list, remove или test"}},
        {"notify_mistyped_action", {"notify", "tset", "1"}, 64, {"может быть, test?"}},
        {"notify_level_for_list",
         {"notify", "list", "--level", "all"},
         64,
         {"только для notify add"}},
        {"notify_add_without_address", {"notify", "add"}, 64, {"нужен адрес"}},
        {"notify_test_not_a_number", {"notify", "test", "первый"}, 64, {"номер адреса"}},
        {"notify_unknown_address", {"notify", "test", "7"}, 64, {"не найден", "notify list"}},
        {"notify_bad_address",
         {"notify", "add", "smtp://mail.example.org"},
         64,
         {"неизвестный вид адреса"}},
        {"ping_test_without_backup", {"ping-test"}, 64, {"команде ping-test нужен бэкап"}},
        {"ping_test_of_two", {"ping-test", "{backup}", "Дубль"}, 64, {"лишний аргумент"}},
        {"ping_test_without_address",
         {"ping-test", "{backup}"},
         64,
         {"нет адреса для отметок", "--ping"}},
        {"ping_test_mistyped", {"pingtest", "{backup}"}, 64, {"может быть, ping-test?"}},
        {"edit_without_backup", {"edit", "--period", "weekly"}, 64, {"команде edit нужен бэкап"}},
        {"edit_without_change", {"edit", "{backup}"}, 64, {"укажите, что изменить:", "--no-ping"}},
        {"edit_unknown_backup", {"edit", "Нет такого", "--name", "Н"}, 64, {"не найден"}},
        {"edit_ambiguous_backup", {"edit", "Дубль", "--period", "weekly"}, 64, {"несколько"}},
        {"edit_option_for_add",
         {"add", "{folder}", "--name", "Н", "--no-ping"},
         64,
         {"--no-ping", "add"}},
        {"edit_blank_name", {"edit", "{backup}", "--name", "  "}, 64, {"--name", "пустое"}},
        {"edit_name_twice",
         {"edit", "{backup}", "--name", "А", "--name", "Б"},
         64,
         {"--name", "дважды"}},
        {"edit_missing_folder",
         {"edit", "{backup}", "--path", "{missing}"},
         64,
         {"папка не найдена"}},
        {"edit_file_for_folder", {"edit", "{backup}", "--path", "{file}"}, 64, {"нужна папка"}},
        {"edit_home_folder", {"edit", "{backup}", "--path", "~/Фото"}, 64, {"«~»"}},
        {"edit_blank_pattern", {"edit", "{backup}", "--exclude", " "}, 64, {"--no-exclude"}},
        {"edit_bad_pattern",
         {"edit", "{backup}", "--exclude", "*.tmp", "--exclude", "a//b"},
         64,
         {"шаблон «a//b» не разобран: два / подряд"}},
        {"edit_patterns_and_none",
         {"edit", "{backup}", "--exclude", "*.tmp", "--no-exclude"},
         64,
         {"что-то одно", "--no-exclude"}},
        {"edit_pattern_file_and_none",
         {"edit", "{backup}", "--no-exclude", "--exclude-from", "{file}"},
         64,
         {"что-то одно"}},
        {"edit_missing_pattern_file",
         {"edit", "{backup}", "--exclude-from", "{missing}"},
         64,
         {"файл с шаблонами не найден", "«"}},
        {"edit_folder_for_pattern_file",
         {"edit", "{backup}", "--exclude-from", "{folder}"},
         64,
         {"папка", "файл с шаблонами"}},
        {"edit_ping_and_none",
         {"edit", "{backup}", "--ping", "https://hc-ping.com/5f8e", "--no-ping"},
         64,
         {"что-то одно: --ping или --no-ping"}},
        {"edit_blank_ping", {"edit", "{backup}", "--ping", ""}, 64, {"--no-ping"}},
        // The address holds a token: a refusal never repeats it.
        {"edit_bad_ping",
         {"edit", "{backup}", "--ping", "hc-ping.com/секрет-5f8e"},
         64,
         {"http:// или https://"},
         false,
         {"секрет"}},
        {"pasted_input", {"history", kPasted}, 64, {"\\x1b[31mкрасный\\tтаб\\nновая", "…"}},
        {"database_folder_missing", {"--db", "{nodir}", "list"}, 3, {"база данных"}, true},
        {"database_empty_path", {"--db", "", "list"}, 64, {"--db"}, true},
        {"database_without_value", {"list", "--db"}, 64, {"--db"}, true},
    };
#if !defined(_WIN32)
    // Bytes that are no UTF-8 reach a program only on POSIX (Windows passes UTF-16).
    cases.push_back({"invalid_utf8", {"check", "имя\xff\xfe"}, 64, {"«имя\\xff\\xfe»"}});
#endif
    return cases;
}

class CliUsage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, AnswersWithItsExitStatus) {
    const auto& c = GetParam();
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 3);
    const auto file = tmp.path() / "заметка.txt"_p;
    write_file(file, "не папка");
    // The backups are made through the library: four starts of the program per case would
    // cost minutes under Wine.
    std::string backup;
    {
        Db store(open_database_file(db).value());
        // One folder a backup: a second backup of a folder is refused.
        int n = 0;
        for (const auto* name :
             {"Фото", "Дубль", "Дубль", "Документы", "ДОКУМЕНТЫ", "Mail Archive"}) {
            const auto own =
                n++ == 0 ? folder : tmp.path() / path_from_utf8("папка " + std::to_string(n));
            auto added = add_backup(store, NewBackup{name, path_to_utf8(own)});
            ASSERT_TRUE(added) << added.error().message;
            if (backup.empty()) backup = added->value("id", "");
        }
    }
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        if (a == "{folder}")
            args.push_back(path_to_utf8(folder));
        else if (a == "{file}")
            args.push_back(path_to_utf8(file));
        else if (a == "{missing}")
            args.push_back(path_to_utf8(tmp.path() / "нет-такой-папки"_p));
        else if (a == "{backup}")
            args.push_back(backup);
        else if (a == "{nodir}")
            args.push_back(path_to_utf8(tmp.path() / "нет"_p / "база.sqlite3"_p));
        else
            args.push_back(a);
    }
    const Json before = [&] {
        Db store(open_database_file(db).value());
        return list_backups(store).value();
    }();
    const auto run = c.own_db ? run_cli(args) : cli(args);
    if (c.code == 0) {
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const auto& text : c.says) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    } else {
        expect_refusal(run, c.code);
        for (const auto& text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        for (const auto& text : c.not_said)
            EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
        // Input is repeated short and harmless: no terminal escape, no line of its own.
        EXPECT_LT(run.err.size(), 300u) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    }
    // A refused call changes nothing: the backups are there as they were.
    Db store(open_database_file(db).value());
    EXPECT_EQ(list_backups(store).value(), before);
}

// The paths the app's add dialog refuses or notes, given to `add`: the same rule, except that
// here a relative path is the working folder's, and a folder must be there to be added.
TEST_F(CliTest, AddTakesTheFullPathOfAFolder) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 2);
    const auto file = tmp.path() / "заметка.txt"_p;
    write_file(file, "не папка");
    // Empty where no relative path leads there (Wine: the temporary folder on another drive).
    const std::string here = path_to_utf8(std::filesystem::relative(folder));
    const std::string home(kHomeFolderMessage);
    struct Case {
        std::string path;
        int code;
        std::string says;  // on standard error; on success, the path stored
    };
    std::vector<Case> cases = {
        {"~/Backups", 64, home},
        {"~", 64, home},
        {"relative/path", 64, "папка не найдена"},
        {path_to_utf8(file), 64, std::string(kFileNotFolderMessage)},
        {path_to_utf8(tmp.path() / "диск"_p / "Бэкапы"_p), 64, "папка не найдена"},
        {path_to_utf8(folder) + "/", 0, path_to_utf8(folder)},
    };
    if (!here.empty()) cases.push_back({here, 0, path_to_utf8(folder)});
    for (const auto& c : cases) {
        const auto run = cli({"add", c.path, "--name", "Н", "--json"});
        if (c.code != 0) {
            expect_refusal(run, c.code);
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.path << ": " << run.err;
            continue;
        }
        ASSERT_EQ(run.code, 0) << c.path << ": " << run.err;
        auto answer = parse_json_strict(run.out);
        ASSERT_TRUE(answer) << run.out;
        EXPECT_EQ((*answer)["path"], c.says) << c.path;
        EXPECT_FALSE(answer->contains("path_note")) << c.path;
        // Gone again through the library, so that the next way of naming the folder is taken
        // as well: a second backup of a folder is refused.
        Db store(open_database_file(db).value());
        ASSERT_TRUE(remove_backup(store, (*answer)["id"].get<std::string>()));
    }
    ASSERT_EQ(cli({"add", path_to_utf8(folder), "--name", "Фото"}).code, 0);
    const auto twice = cli({"add", path_to_utf8(folder) + "/", "--name", "Ещё раз"});
    expect_refusal(twice, 64);
    EXPECT_NE(twice.err.find("бэкап не добавлен: Эта папка уже отслеживается как «Фото»"),
              std::string::npos)
        << twice.err;
    Db store(open_database_file(db).value());
    EXPECT_EQ(list_backups(store).value().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Calls, CliUsage, ::testing::ValuesIn(usage_cases()),
                         [](const ::testing::TestParamInfo<UsageCase>& c) {
                             return c.param.label;
                         });

}  // namespace
}  // namespace talmira::testing
