/*
 * Drives the commands by name and JSON arguments, and checks the answers, the wording of refusals
 * and the rows left in the database. Most tests go through one helper that parses the text, turns
 * it into typed arguments and runs them, so a refusal can come from any of the three stages and
 * reaches the test as plain text. Tests that need the reason code as well call the parser or the
 * command directly. Database, folder, runner and announcer come from the check fixture, and many
 * tests work on a backup with the id b1. The later tests cover the database lock: a poisoned one
 * is reported, a held one is waited for.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/utf8.h"
#include "check_fixture.h"
#include "core/backup_folder.h"
#include "core/fingerprint_store.h"
#include "platform/name_case.h"

namespace talmira {
namespace {

// Adds to the check fixture one way to call a command from text. Rows are set up through the
// fixture's own helpers, so a test can separate what a command did from what was there before.
class CommandsTest : public ::testing::Test, public testing::CheckFixture {
  protected:
    // Goes through the stages in order and stops at the first that fails. Only the message of a
    // failure is kept and its reason is dropped, so a test that checks the reason must not use
    // this helper.
    std::expected<Json, std::string> call(const std::string& name, const std::string& args_json) {
        auto args = parse_json_strict(args_json);
        if (!args) return std::unexpected(args.error());
        auto parsed = parse_command_args(name, *args);
        if (!parsed) return std::unexpected(parsed.error().message);
        // A check goes to the runner, and the other commands run inline on the database.
        // answer_of_run brings the runner's result to the type the inline commands return, which
        // the conditional expression needs.
        auto answered =
            std::holds_alternative<RunCheckNowArgs>(*parsed)
                ? answer_of_run(runner.run(RunKind::check, std::get<RunCheckNowArgs>(*parsed).id))
                : run_inline_command(db, *parsed);
        if (!answered) return std::unexpected(answered.error().message);
        return std::move(*answered);
    }
};

TEST_F(CommandsTest, MalformedArgumentsAreRejectedBeforeAnythingIsWritten) {
    struct Case {
        const char* command;
        const char* args;
        std::vector<std::string> mentions;
    } cases[] = {
        {"add_backup", R"({})", {"add_backup", "new"}},
        {"add_backup",
         R"({"new":{"name":"a","path":"p","schedule":"Daily"}})",
         {"add_backup", "Daily"}},
        {"add_backup", R"({"new":{"name":"a","path":"p"}})", {"add_backup", "schedule"}},
        {"add_backup",
         R"({"new":{"name":"a","name":"b","path":"p","schedule":"daily"}})",
         {"name"}},
        {"add_backup",
         R"({"new":{"name":"a","path":"/media/x\u0000/etc","schedule":"daily"}})",
         {"add_backup", "NUL"}},
        {"remove_backup", R"({"ID":"x"})", {"remove_backup", "id"}},
        {"get_history", R"({"id":"x"})", {"get_history", "limit"}},
        {"get_history", R"({"id":"x","limit":"20"})", {"get_history", "limit"}},
        {"get_history", R"({"id":"x","limit":1.5})", {"get_history", "limit"}},
        {"run_check_now", R"({"id":7})", {"run_check_now", "id"}},
        {"drop_tables", R"({})", {"drop_tables"}},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args;
        for (const auto& m : c.mentions)
            EXPECT_NE(r.error().find(m), std::string::npos) << r.error();
    }
    // The refused additions must have left no row behind, not even a partly filled one.
    EXPECT_EQ(scalar("SELECT count(*) FROM backups"), "0");
}

// Errors repeat at most a short, one-line piece of what the page sent.
TEST_F(CommandsTest, ErrorsQuoteTheirInputShortAndOnOneLine) {
    // Ten megabytes, so an error that repeated its input whole would be far over the limits
    // checked below.
    const std::string huge(10 * 1024 * 1024, 'x');
    const struct Case {
        std::string command;
        // Built as a value, not parsed from text, so that line breaks and the escape character
        // reach parse_command_args as they are.
        Json args;
    } cases[] = {
        {"add_backup", Json{{"new", {{"name", "a"}, {"path", "p"}, {"schedule", huge}}}}},
        {"add_backup",
         Json{{"new", {{"name", "a"}, {"path", "p"}, {"schedule", "daily\nweekly"}}}}},
        {huge, Json::object()},
        {"drop\r\ntables\x1b[2J", Json::object()},
    };
    for (const auto& c : cases) {
        auto r = parse_command_args(c.command, c.args);
        ASSERT_FALSE(r);
        // The size is in bytes, and Cyrillic letters take two each in UTF-8, so the limit leaves
        // room for the fixed wording around the quoted piece.
        EXPECT_LT(r.error().message.size(), 300u) << r.error().message.substr(0, 300);
        EXPECT_EQ(r.error().message.find_first_of("\r\n\x1b"), std::string::npos)
            << r.error().message;
    }
    // The line break comes out as a backslash and the letter n, two visible characters.
    EXPECT_EQ(parse_command_args("drop\ntables", Json::object()).error().message,
              "Внутренняя ошибка программы: command drop\\ntables not found");
    // A raw line break inside a string is not valid JSON, so parsing fails only after the ten
    // megabytes before it were read. The error must not carry them along.
    auto bad_json = parse_json_strict("{\"a\": \"" + huge + "\n\"}");
    ASSERT_FALSE(bad_json);
    EXPECT_LT(bad_json.error().size(), 400u);
}

// The limit counts characters, and the ellipsis comes on top of it: 150 letters with a limit of
// 100 give 100 letters and the ellipsis. "Фото" is 4 characters but 8 bytes, so cutting by bytes
// would give half the word. Bytes that are not UTF-8 are written as \xff. The literal holding them
// is split because the b of "bytes" would otherwise be read as one more hex digit.
TEST(QuoteInput, ShortOneLineAndWholeCharacters) {
    const struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"plain", 100, "plain"},
        {"две\nстроки\tи\x1b", 100, "две\\nстроки\\tи\\x1b"},
        {"Фотографии", 4, "Фото…"},  // characters, not bytes
        {"bad\xff\xfe"
         "bytes",
         100, "bad\\xff\\xfebytes"},
        {std::string(150, 'a'), 100, std::string(100, 'a') + "…"},
        {"", 100, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_input(c.in, c.max), c.out) << c.in;
}

TEST_F(CommandsTest, AddListRemove) {
    EXPECT_EQ(dump_compact(call("list_backups", "{}").value()), "[]");
    const std::string same = path_to_utf8(folder);
    // An empty name is accepted, and the unknown key "extra" beside "new" is ignored, not refused.
    auto a = call("add_backup",
                  dump_compact(Json{{"new", {{"name", ""}, {"path", same}, {"schedule", "weekly"}}},
                                    {"extra", 1}}));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["last_status"], "pending");
    EXPECT_TRUE((*a)["last_check_at"].is_null());
    EXPECT_TRUE((*a)["last_message"].is_null());
    EXPECT_EQ((*a)["schedule"], "weekly");
    EXPECT_EQ((*a)["name"], "");
    // The folder has to exist: the answer for a missing one carries a path_note, which the list
    // does not, and the comparison with the list below would fail.
    std::filesystem::create_directories(tmp.path() / path_from_utf8("второй"));
    const std::string other = path_to_utf8(tmp.path() / path_from_utf8("второй"));
    // The new backup may also be given as an array, read by position: name, path, schedule.
    auto b =
        call("add_backup", dump_compact(Json{{"new", Json::array({"Второй", other, "daily"})}}));
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE((*a)["id"], (*b)["id"]);
    auto list = call("list_backups", "{}").value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], *a);
    EXPECT_EQ(list[1], *b);  // the newest created_at comes last

    // Removing an id that does not exist is no error; it answers null, just as a real removal
    // does.
    EXPECT_EQ(call("remove_backup", R"({"id":"nobody"})").value(), Json(nullptr));
    EXPECT_EQ(call("remove_backup", (R"({"id":)" + (*a)["id"].dump() + "}").c_str()).value(),
              Json(nullptr));
    EXPECT_EQ(call("list_backups", "{}").value().size(), 1u);
}

// A backup's path is the full path of a folder, whether added or changed: what no later
// check could find is refused in the user's words before anything is written; a folder that
// is not there now is taken, with a note that says so.
TEST_F(CommandsTest, ABackupsPathIsTheFullPathOfAFolder) {
    add_backup(folder.string());
    const auto file = write("notes.txt", "не папка");
    const std::string b1_path = path_to_utf8(folder);
    const std::string relative(kRelativeFolderMessage);
    const std::string home(kHomeFolderMessage);
    struct Case {
        std::string label;
        std::string path;
        std::optional<std::string> refusal;  // none: taken
        bool note = false;
    };
    std::vector<Case> cases = {
        {"a home folder left to a shell", "~/Backups", home},
        {"the home folder alone", "~", home},
        {"another user's home", "~anna/Backups", home},
        {"relative", "relative/path", relative},
        {"relative to here", "./Backups", relative},
        {"a file", path_to_utf8(file), std::string(kFileNotFolderMessage)},
        {"a folder not there now", path_to_utf8(tmp.path() / path_from_utf8("диск/Бэкапы")),
         std::nullopt, true},
        {"a folder", path_to_utf8(tmp.path()), std::nullopt, false},
        {"a folder, with a separator at the end", path_to_utf8(tmp.path()) + "/", std::nullopt,
         false},
    };
#if defined(_WIN32)
    // Neither this path nor the next is absolute on Windows: the first depends on the current
    // drive, the second on the current folder of drive C.
    cases.push_back({"a root without its drive", "\\Backups", relative});
    cases.push_back({"a drive without its root", "C:Backups", relative});
    cases.push_back(
        {"a drive's folder not there now", "C:\\Нет такой\\Бэкапы", std::nullopt, true});
#else
    // Elsewhere a backslash is an ordinary character in a name, so this path has no root and
    // counts as relative.
    cases.push_back({"a Windows path", "D:\\Backups\\Documents", relative});
#endif
    for (const auto& c : cases) {
        const Json added =
            Json{{"new", {{"name", c.label}, {"path", c.path}, {"schedule", "daily"}}}};
        const Json changed = Json{{"id", "b1"}, {"changes", {{"path", c.path}}}};
        // The change first, and b1 back at its folder before the addition: one folder is
        // watched by one backup.
        for (const auto& [command, args] :
             {std::pair{"update_backup", changed}, {"add_backup", added}}) {
            // Compared as string_view because command is a plain character pointer, and == on it
            // would compare addresses.
            if (std::string_view(command) == "add_backup") {
                ASSERT_TRUE(
                    call("update_backup",
                         dump_compact(Json{{"id", "b1"}, {"changes", {{"path", b1_path}}}})));
            }
            const auto answer = call(command, dump_compact(args));
            if (c.refusal) {
                ASSERT_FALSE(answer) << c.label << ", " << command;
                EXPECT_EQ(answer.error(), *c.refusal) << c.label << ", " << command;
                EXPECT_EQ(scalar("SELECT path FROM backups WHERE id = 'b1'"), b1_path) << c.label;
                continue;
            }
            ASSERT_TRUE(answer) << c.label << ", " << command << ": " << answer.error();
            // The path is kept as it was typed: the case with a separator at the end gets that
            // separator back.
            EXPECT_EQ((*answer)["path"], c.path) << c.label << ", " << command;
            if (c.note)
                EXPECT_EQ((*answer)["path_note"], kFolderNotFoundNote)
                    << c.label << ", " << command;
            else
                EXPECT_FALSE(answer->contains("path_note")) << c.label << ", " << command;
            // Gone again, for the next way of naming a folder to be taken too.
            if (std::string_view(command) == "add_backup") {
                ASSERT_TRUE(call("remove_backup", dump_compact(Json{{"id", (*answer)["id"]}})));
            }
        }
    }
    // Only b1 is left: accepted additions were removed in the loop, and refused ones never made a
    // row.
    EXPECT_EQ(scalar("SELECT count(*) FROM backups"), "1");
    // The list is the records alone: a note is said once, with the answer to the change.
    const Json list = call("list_backups", "{}").value();
    for (const auto& b : list) EXPECT_FALSE(b.contains("path_note"));
}

// One folder, one backup: a second backup of it would check the same files twice and report
// them twice. The folder is told by its names, as this system compares them; a backup keeps
// its own folder under another spelling.
TEST_F(CommandsTest, AFolderAnotherBackupWatchesIsRefused) {
    add_backup(folder.string());  // «b1», the fixture's
    // The refusal names the backup that already has the folder, so this text depends on the name
    // the fixture gives b1.
    const std::string taken = folder_taken_text("Фото");
    const std::string own = path_to_utf8(folder);
    struct Case {
        std::string label;
        std::string path;
        bool refused;
    };
    // Only the same folder is refused, not one inside it or around it. The last case guards
    // against comparing by prefix: its path begins with the whole text of the taken one and still
    // names another folder.
    std::vector<Case> cases = {
        {"the same text", own, true},
        {"with a separator at the end", own + "/", true},
        {"with a folder «.» in it", own + "/./", true},
        {"through its parent", own + "/../" + path_to_utf8(folder.filename()), true},
        {"a folder inside it", own + "/внутри", false},
        {"its parent", path_to_utf8(folder.parent_path()), false},
        {"a name that only begins alike", own + "-копия", false},
    };
    // Only ASCII letters are raised. The bytes of other letters in UTF-8 are all above that range,
    // so changing byte by byte cannot damage them.
    std::string upper = own;
    for (auto& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // The same folder where names are compared without regard to case; another one elsewhere.
    cases.push_back({"in other letters' case", upper, !platform::names_differ_by_case()});
#if defined(_WIN32)
    std::string forward = own;
    for (auto& ch : forward)
        if (ch == '\\') ch = '/';
    cases.push_back({"with the other separator", forward, true});
#endif
    for (const auto& c : cases) {
        const auto added =
            call("add_backup",
                 dump_compact(
                     Json{{"new", {{"name", "Второй"}, {"path", c.path}, {"schedule", "daily"}}}}));
        if (c.refused) {
            ASSERT_FALSE(added) << c.label;
            EXPECT_EQ(added.error(), taken) << c.label;
            continue;
        }
        ASSERT_TRUE(added) << c.label << ": " << added.error();
        // Removed at once, so that the next case is judged against b1 alone.
        ASSERT_TRUE(call("remove_backup", dump_compact(Json{{"id", (*added)["id"]}})));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM backups"), "1");

    // A change refuses another backup's folder too, with the reason the page ties to the path
    // field; a backup's own folder under another spelling is its own.
    const auto second = call(
        "add_backup",
        dump_compact(
            Json{{"new", {{"name", "Почта"}, {"path", own + "-почта"}, {"schedule", "daily"}}}}));
    // This folder does not exist, which is enough here: a missing folder is accepted with a note.
    ASSERT_TRUE(second) << second.error();
    // Parsed and run without the helper, which would drop the reason checked below.
    auto parsed = parse_command_args(
        "update_backup", Json{{"id", (*second)["id"]}, {"changes", {{"path", own + "/"}}}});
    ASSERT_TRUE(parsed);
    const auto refused = run_inline_command(db, *parsed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, Reason::path_taken);
    EXPECT_EQ(refused.error().message, taken);
    EXPECT_EQ(scalar("SELECT path FROM backups WHERE name = 'Почта'"), own + "-почта");
    const auto kept =
        call("update_backup", dump_compact(Json{{"id", "b1"}, {"changes", {{"path", own + "/"}}}}));
    ASSERT_TRUE(kept) << kept.error();
}

TEST_F(CommandsTest, HistoryIsNewestFirstAndLimitGoesToSqlite) {
    add_backup(folder.string());
    write("f", "x");
    {
        // The lock is held only in this block. The commands below take it themselves and would
        // wait for this thread forever.
        auto g = db.lock().value();
        for (int i = 0; i < 25; ++i) {
            CheckOutcome o;
            o.run.backup_id = "b1";
            // Seconds are padded to two digits so that the dates sort as text in order of time:
            // without the zero, 9 would come after 10.
            o.run.started_at =
                "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+00:00";
            o.run.finished_at = "f";
            o.run.message = "m" + std::to_string(i);
            o.run.files_scanned = i;
            Backup b;
            b.id = "b1";
            ASSERT_TRUE(record_check(g, o, b));
        }
    }
    auto twenty = call("get_history", R"({"id":"b1","limit":20})").value();
    ASSERT_EQ(twenty.size(), 20u);
    EXPECT_EQ(twenty[0]["message"], "m24");
    // Of the checks 0 to 24 the newest twenty are 24 down to 5.
    EXPECT_EQ(twenty[19]["message"], "m5");
    // The eleven of the first version, then files_unreadable, files_moved, reasons, kind,
    // files_healed, files_date_changed and files_encrypted.
    EXPECT_EQ(twenty[0].size(), 18u);
    EXPECT_EQ(call("get_history", R"({"id":"b1","limit":0})").value().size(), 0u);
    // SQLite takes a negative LIMIT as no limit, so all 25 come back, while 0 above gives none.
    EXPECT_EQ(call("get_history", R"({"id":"b1","limit":-1})").value().size(), 25u);
    EXPECT_EQ(dump_compact(call("get_history", R"({"id":"nobody","limit":20})").value()), "[]");

    // The history goes with its backup. The query after it has no limit, so any row left behind
    // would show.
    ASSERT_TRUE(call("remove_backup", R"({"id":"b1"})"));
    EXPECT_EQ(dump_compact(call("get_history", R"({"id":"b1","limit":-1})").value()), "[]");
}

TEST_F(CommandsTest, RunCheckNowAnswersTheBackupReadBack) {
    add_backup(folder.string());
    write("f", "x");
    auto r = call("run_check_now", R"({"id":"b1"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["last_status"], "ok");
    EXPECT_EQ((*r)["last_message"], "Всё в порядке: 1 файлов, проверено выборочно 1");
    EXPECT_EQ((*r)["last_check_at"], last_run().finished_at);

    // Forgets what the first check announced, so that the events looked at below can only come
    // from the refused run.
    announcer = {};
    auto missing = call("run_check_now", R"({"id":"nobody"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Бэкап не найден — возможно, его уже удалили");
    EXPECT_TRUE(announcer.events.empty());
    // Still the one row of the first check: a run for an unknown backup is not recorded.
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1");
}

// What the page shows as it is: a refusal the user may meet in their words, a fault of the
// page marked as the program's own, a failed statement with the engine's message kept.
TEST_F(CommandsTest, RefusalsAreWordedForTheUser) {
    add_backup(folder.string());
    const std::string gone = "Бэкап не найден — возможно, его уже удалили";
    const std::string fault = "Внутренняя ошибка программы: ";
    // Texts are compared whole here, not by pieces. The limit 18446744073709551615 is 2^64 - 1,
    // which does not fit a signed 64-bit integer. Wrapped around it would become -1, which
    // get_history takes as no limit, so it has to be refused.
    const struct Case {
        const char* command;
        const char* args;
        std::string error;
    } cases[] = {
        {"update_backup", R"({"id":"nope","changes":{"name":"x"}})", gone},
        {"get_coverage", R"({"id":"nope"})", gone},
        {"run_check_now", R"({"id":"nope"})", gone},
        {"get_check_files", R"({"id":99})", "Проверка не найдена — возможно, её бэкап уже удалили"},
        {"get_history", R"({"id":"b1"})", fault + "command get_history missing required key limit"},
        {"remove_backup", "[]",
         fault + "command remove_backup expects its arguments as a JSON object"},
        {"get_history", R"({"id":"b1","limit":18446744073709551615})",
         fault + "invalid args `limit` for command `get_history`: integer out of the signed 64-bit "
                 "range"},
        {"add_backup", R"({"new":{"name":"a","path":"p","schedule":"hourly"}})",
         fault + "invalid args `new` for command `add_backup`: unknown variant `hourly` for "
                 "`schedule`, expected one of `daily`, `weekly`, `monthly`"},
        {"open_the_pod_bay_doors", "{}", fault + "command open_the_pod_bay_doors not found"},
    };
    for (const auto& c : cases) {
        const auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args;
        EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args;
    }
    EXPECT_EQ(invalid_args_text("plugin:dialog|open", "missing required key title"),
              fault + "invalid args for command `plugin:dialog|open`: missing required key title");

    // Breaks the store on purpose, so that a valid request fails inside SQLite and not on its
    // arguments.
    exec("DROP TABLE check_files");
    exec("DROP TABLE checks");
    const auto broken = get_check_files(db, 1);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(),
              (Failure{Reason::store_failed, "Ошибка базы данных: no such table: checks"}));
}

TEST_F(CommandsTest, APoisonedLockIsReportedByEveryCommand) {
    add_backup(folder.string());
    try {
        auto g = db.lock();
        // Thrown while the guard is alive, so the lock is released by unwinding, and that marks it
        // as poisoned. Catching the exception does not undo this, so each call below meets the
        // closed database.
        throw 1;
    } catch (int) {
    }
    // Kept in a variable of its own because the loop holds only a pointer to its text. The
    // arguments must be valid, since they are parsed before the lock is tried.
    const std::string add = dump_compact(
        Json{{"new", {{"name", "a"}, {"path", path_to_utf8(folder)}, {"schedule", "daily"}}}});
    for (auto [name, args] : {std::pair{"list_backups", "{}"},
                              {"add_backup", add.c_str()},
                              {"remove_backup", R"({"id":"b1"})"},
                              {"get_history", R"({"id":"b1","limit":20})"},
                              {"run_check_now", R"({"id":"b1"})"}}) {
        auto r = call(name, args);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(),
                  "Внутренняя ошибка программы: после сбоя другой задачи база данных закрыта до "
                  "перезапуска")
            << name;
    }
}

TEST_F(CommandsTest, ListWaitsForACheckHoldingTheLock) {
    add_backup(folder.string());
    auto guard = db.lock();
    std::atomic<bool> answered{false};
    std::thread t([&] {
        (void)list_backups(db);
        answered = true;
    });
    // Gives the thread time to reach the lock. If it starts late the test still passes, so a slow
    // machine cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // EXPECT and not ASSERT: returning here would destroy a thread not yet joined, which ends the
    // whole program.
    EXPECT_FALSE(answered.load());
    { auto released = std::move(*guard); }
    // The block above moves the guard into a local that dies at once, since the variable guard
    // itself lives to the end of the test. Without that the join would never return.
    t.join();
    EXPECT_TRUE(answered.load());
}

}  // namespace
}  // namespace talmira
