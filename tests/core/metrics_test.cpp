// The metrics file: what it says about each backup, that Prometheus' own checker takes it,
// and how it is kept up to date in the folder of the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "check_fixture.h"
#include "core/check_verdict.h"
#include "core/commands.h"
#include "core/metrics.h"
#include "core/metrics_export.h"
#include "core/settings.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::CheckFixture;

// A file that cannot be opened reads as an empty string, which lets the tests below poll for a
// file that may not be there yet. Binary mode keeps the bytes as written for exact comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Joins the gtest fixture with CheckFixture, whose database, folders and check helpers the tests
// use directly. The helpers here build a known set of backups and render the metrics from the
// database without an exporter.
class MetricsTest : public ::testing::Test, public CheckFixture {
  protected:
    // One hour before the test, in whole seconds. The files made with it share this one date, so
    // the date of the newest file can be compared exactly.
    std::int64_t t = now_instant().seconds - 3600;

    // b1 checked ok; b2 checked ok, then found with a file changed behind its date; b3 never
    // checked, with a name that needs escaping.
    void three_backups() {
        // The ASSERT lines in this helper end the helper and not the test that called it, and
        // gtest allows them here because it returns void.
        add_backup(folder.string(), Schedule::daily, "b1", "Фото");
        for (int i = 0; i < 20; ++i) write("a/" + std::to_string(i), "x" + std::to_string(i), t);
        ASSERT_TRUE(check("b1"));
        const fs::path second = tmp / "second";
        fs::create_directories(second);
        add_backup(second.string(), Schedule::weekly, "b2", "Документы");
        // The unnamed stream is closed at the end of the statement, before the date is set; a
        // write that came after set_mtime would change the date again.
        std::ofstream(second / "report.doc") << "good";
        set_mtime(second / "report.doc", t);
        ASSERT_TRUE(check("b2"));
        // "evil" is as long as "good" and gets the same date back, so neither size nor date shows
        // the change. Only reading the content does, which is why a verification follows and not
        // another plain check.
        std::ofstream(second / "report.doc") << "evil";
        set_mtime(second / "report.doc", t);
        ASSERT_TRUE(runner.run(RunKind::verification, "b2"));
        // The name holds a double quote, a backslash and a real line break, the three characters
        // that the Prometheus text format requires to be escaped in a label value.
        add_backup((tmp / "later").string(), Schedule::monthly, "b3",
                   "Новый \"архив\" C:\\x\nвторой");
    }

    // Gives the text the metrics file should have at this moment. The database guard is let go on
    // return, so a test can run a check or an export right after it.
    std::string rendered() {
        auto g = db.lock().value();
        auto metrics = load_metrics(g);
        EXPECT_TRUE(metrics) << metrics.error();
        return render_metrics(*metrics);
    }

    // Takes a valid RFC 3339 date for granted: the result is read without a test, so use it for
    // finished runs and not for text that may be empty.
    std::int64_t seconds_of(const std::string& text) { return parse_rfc3339(text)->seconds; }

    // The value of `series` (name and labels) in `text`; none when it has no line.
    static std::optional<std::int64_t> value_of(const std::string& text,
                                                const std::string& series) {
        // The line break in front keeps a name from matching in the middle of a line, and the
        // space behind keeps it from matching a longer one. A series on the very first line of the
        // text would therefore not be found.
        const auto at = text.find("\n" + series + " ");
        if (at == std::string::npos) return std::nullopt;
        // Skips the line break, the series and the space. For the series m{a}, four characters
        // long, the number starts 4 + 2 = 6 places after the match, and stoll stops at the end of
        // the line.
        return std::stoll(text.substr(at + series.size() + 2));
    }
};

// Compares whole lines where the value is known beforehand, bounds where it depends on the clock,
// and absence where the app has nothing to say. The three backups give one ok, one error and one
// pending verdict.
TEST_F(MetricsTest, EachBackupHasItsFactsAndAnUncheckedOneNoMadeUpValues) {
    three_backups();
    const std::string text = rendered();
    ASSERT_TRUE(text.ends_with("\n"));
    const std::string b1 = R"({backup="Фото",id="b1"})";
    const std::string b2 = R"({backup="Документы",id="b2"})";
    // In this raw string each backslash is a character of its own, so this is the escaped form:
    // the single backslash of the name appears as two, and its line break as a backslash and an n.
    const std::string b3 = R"({backup="Новый \"архив\" C:\\x\nвторой",id="b3"})";
    const CheckRun last1 = last_run("b1");
    const CheckRun last2 = last_run("b2");
    // The verdict codes seen here are 0 for ok, 2 for error and -1 for pending. The periods are in
    // seconds: 86400 is a day, 604800 is seven days, and the 5184000 after which the monthly b3
    // counts as stale is 60 days.
    const std::string lines[] = {
        "talmira_backup_verdict_code" + b1 + " 0",
        "talmira_backup_verdict_code" + b2 + " 2",
        "talmira_backup_verdict_code" + b3 + " -1",
        R"(talmira_backup_verdict{backup="Документы",id="b2",verdict="error"} 1)",
        R"(talmira_backup_verdict{backup="Документы",id="b2",verdict="ok"} 0)",
        R"(talmira_backup_verdict{backup="Фото",id="b1",verdict="ok"} 1)",
        R"(talmira_backup_verdict{backup="Новый \"архив\" C:\\x\nвторой",id="b3",verdict="pending"} 1)",
        "talmira_backup_created_timestamp_seconds" + b3 + " 1704067200",
        "talmira_backup_check_period_seconds" + b1 + " 86400",
        "talmira_backup_check_period_seconds" + b2 + " 604800",
        "talmira_backup_stale_after_seconds" + b3 + " 5184000",
        "talmira_backup_last_check_timestamp_seconds" + b1 + " " +
            std::to_string(seconds_of(last1.finished_at)),
        "talmira_backup_newest_file_timestamp_seconds" + b1 + " " + std::to_string(t),
        "talmira_backup_last_check_files" + b1 + " 20",
        "talmira_backup_last_check_changed_files" + b2 + " 1",
        "talmira_backup_last_check_vanished_files" + b1 + " 0",
        "talmira_backup_last_check_unreadable_files" + b2 + " 0",
        "talmira_backup_last_check_date_changed_files" + b1 + " 0",
        "talmira_backup_fingerprinted_files" + b1 + " 20",
        "talmira_backup_fingerprinted_files" + b3 + " 0",
        "talmira_backup_files" + b2 + " 1",
        R"(talmira_backup_verdict_reason{backup="Документы",id="b2",reason="content_changed"} 1)",
    };
    // The line break is part of the search, or an expected value of 1 would also be satisfied by
    // 10.
    for (const auto& line : lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    // b2 was last ok at its first check, before the verification that found the change.
    const auto last_ok = value_of(text, "talmira_backup_last_ok_timestamp_seconds" + b2);
    // The value is read through the optional in the next two lines, so a missing series has to end
    // the test here.
    ASSERT_TRUE(last_ok);
    EXPECT_LE(*last_ok, seconds_of(last2.finished_at));
    // The first check and the verification ran one after the other in this test, so 60 seconds
    // leave ample room between them. A date further back would not come from that first check.
    EXPECT_GE(*last_ok, seconds_of(last2.finished_at) - 60);
    EXPECT_TRUE(value_of(text, "talmira_backup_reread_since_timestamp_seconds" + b1));
    // What the app does not know yet about b3 has no series.
    for (const auto* name :
         {"talmira_backup_last_check_timestamp_seconds", "talmira_backup_last_ok_timestamp_seconds",
          "talmira_backup_newest_file_timestamp_seconds", "talmira_backup_last_check_files",
          "talmira_backup_last_check_date_changed_files", "talmira_backup_files",
          "talmira_backup_reread_since_timestamp_seconds"})
        EXPECT_FALSE(value_of(text, name + b3)) << name;
    // An ok verdict and one not given yet have no reason; the problem has only its own.
    EXPECT_EQ(text.find("talmira_backup_verdict_reason{backup=\"Фото\""), std::string::npos);
    // Searches without the backup's name and relies on id standing directly before reason among
    // the labels; another label order would make this check pass without testing anything.
    EXPECT_EQ(text.find(R"(id="b3",reason=)"), std::string::npos);
    EXPECT_EQ(text.find(R"(id="b2",reason="stale")"), std::string::npos);
    // Gauges all, named as Prometheus asks.
    EXPECT_EQ(text.find("_total"), std::string::npos);
    // The type lines of the format end with the kind of the metric, so a counter would show up as
    // this word at the end of a line.
    EXPECT_EQ(text.find(" counter\n"), std::string::npos);
}

// A first check fingerprints at most kNewFilesPerCheck new files: with more than that, no
// date can be given since which everything was read.
TEST_F(MetricsTest, NoRereadDateWhileSomeFilesWereNeverRead) {
    add_backup(folder.string(), Schedule::daily, "b1", "Фото");
    // Derived from the app's own limit, so that the first check leaves exactly 100 files without a
    // fingerprint whatever the limit is.
    const std::int64_t files = kNewFilesPerCheck + 100;
    // Spreads the files over 30 folders, d0 to d29. The number of the file is both its name and
    // its content, so no two have the same path or content.
    for (std::int64_t i = 0; i < files; ++i)
        write("d" + std::to_string(i % 30) + "/" + std::to_string(i), std::to_string(i), t);
    ASSERT_TRUE(check("b1"));
    const std::string b1 = R"({backup="Фото",id="b1"})";
    std::string text = rendered();
    // The count of files covers those not read yet, while the count of fingerprints stops at the
    // limit of one check. The gap between the two goes with the missing date below.
    EXPECT_EQ(value_of(text, "talmira_backup_files" + b1), files);
    EXPECT_EQ(value_of(text, "talmira_backup_fingerprinted_files" + b1), kNewFilesPerCheck);
    EXPECT_FALSE(value_of(text, "talmira_backup_reread_since_timestamp_seconds" + b1));

    // No file was changed in between, so the second check has only the remaining files to
    // fingerprint; then both counts agree and the date appears.
    ASSERT_TRUE(check("b1"));  // the last 100 get theirs
    text = rendered();
    EXPECT_EQ(value_of(text, "talmira_backup_fingerprinted_files" + b1), files);
    EXPECT_TRUE(value_of(text, "talmira_backup_reread_since_timestamp_seconds" + b1));
}

#if defined(TALMIRA_PROMTOOL)
// Built only where TALMIRA_PROMTOOL is defined. It hands the rendered text to promtool and
// requires both success and silence, so a mere lint remark fails the test too.
TEST_F(MetricsTest, PromtoolTakesTheFileWithoutALintComplaint) {
    three_backups();
    const fs::path file = tmp / "talmira.prom";
    std::ofstream(file, std::ios::binary) << rendered();
    // popen gives access to standard output alone, so standard error is joined to it to catch the
    // complaints. The quotes keep a path with spaces in one piece for the shell.
    const std::string command =
        std::string(TALMIRA_PROMTOOL) + " check metrics < '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    // Called once the output has been read to its end. A result of 0 means that the shell ended
    // normally with exit code 0.
    EXPECT_EQ(::pclose(pipe), 0) << said;
    EXPECT_EQ(said, "");
}
#endif

// Follows one exporter through the life of the setting: refused folders, a first folder, a move, a
// failed write, a recovery and an emptied setting. The steps build on each other, so their order
// matters.
TEST_F(MetricsTest, TheFolderOfTheSettingsGetsTheFileAndAFailureIsKeptUntilAWriteWorks) {
    three_backups();
    MetricsExporter exporter(db);
    const fs::path first = tmp / "textfile";
    const fs::path second = tmp / "textfile-2";
    fs::create_directories(first);
    fs::create_directories(second);

    struct Refusal {
        std::string folder;
        std::string error;
    };
    // Three ways to be refused: a relative path, a folder that does not exist, and a path that
    // exists but is a file. The last two get the same message.
    for (const auto& r :
         {Refusal{"textfile", "Папка для метрик должна быть указана полным путём"},
          Refusal{(tmp / "none").string(),
                  "Папка для метрик не найдена: " + (tmp / "none").string()},
          Refusal{(tmp / "data" / "dorvane.sqlite3").string(),
                  "Папка для метрик не найдена: " + (tmp / "data" / "dorvane.sqlite3").string()}}) {
        auto refused = update_settings(db, SettingsChanges{.metrics_dir = r.folder}, &exporter);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, r.error);
    }
    // The refused changes must not have been stored, not even in part: the setting is still empty.
    EXPECT_EQ(get_settings(db).value()["metrics_dir"], "");

    auto answer = update_settings(db, SettingsChanges{.metrics_dir = first.string()}, &exporter);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["metrics_dir"], first.string());
    EXPECT_TRUE((*answer)["metrics_error"].is_null());
    // The exact comparison works because nothing in the database that the metrics show changes
    // between the export and this second rendering.
    EXPECT_EQ(read_file(first / "talmira.prom"), rendered());

    // Moved: the old folder's file goes, or its exporter would publish it frozen.
    ASSERT_TRUE(update_settings(db, SettingsChanges{.metrics_dir = second.string()}, &exporter));
    EXPECT_FALSE(fs::exists(first / "talmira.prom"));
    EXPECT_TRUE(fs::exists(second / "talmira.prom"));

    // Taking the folder away behind the exporter's back is what makes the next write fail, as the
    // setting still points to it.
    fs::remove_all(second);
    const auto error = exporter.export_now();
    ASSERT_TRUE(error);
    // Then the system's own words, which differ by system.
    EXPECT_TRUE(
        error->starts_with("Не удалось записать talmira.prom в папку " + second.string() + ": "))
        << *error;
    // The failure is also kept where the settings are read, so it can be shown later and not just
    // to the caller of export_now.
    EXPECT_EQ(get_settings(db).value()["metrics_error"], *error);
    fs::create_directories(second);
    // export_now returns the error, if there is one, so a false result here means that the write
    // worked. That success is also what clears the kept error.
    EXPECT_FALSE(exporter.export_now());
    EXPECT_TRUE(get_settings(db).value()["metrics_error"].is_null());

    // Emptied: nothing is written anywhere, and the last file goes.
    ASSERT_TRUE(update_settings(db, SettingsChanges{.metrics_dir = ""}, &exporter));
    // With the setting emptied an export is still a success, but it does nothing: the folder used
    // before stays empty.
    EXPECT_FALSE(fs::exists(second / "talmira.prom"));
    EXPECT_FALSE(exporter.export_now());
    EXPECT_TRUE(fs::is_empty(second));
}

// One thread reads the file over and over while this one has it rewritten up to 100 times. What is
// read must be a complete old file or a complete new one.
TEST_F(MetricsTest, AReaderPollingTheFileNeverSeesItHalfWritten) {
    const fs::path out = tmp / "textfile";
    fs::create_directories(out);
    MetricsExporter exporter(db);
    // Also writes the first file, so the reader started below finds one from its first read on.
    ASSERT_TRUE(update_settings(db, SettingsChanges{.metrics_dir = out.string()}, &exporter));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string torn;
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_file(out / "talmira.prom");
            ++reads;
            // As an exporter reads it: now and then, each time briefly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Whole files only: every one ends with the last family's last line.
            if (!text.ends_with("\n") ||
                text.find("# TYPE talmira_backup_reread_since_timestamp_seconds gauge\n") ==
                    std::string::npos) {
                // Keeps the last 200 bytes for the failure message: from 800 on for a text of 1000
                // bytes. The test of the size prevents the unsigned subtraction from wrapping for
                // a shorter text.
                torn = text.substr(text.size() > 200 ? text.size() - 200 : 0);
                return;
            }
        }
    });
    // Files of very different sizes: from none to 100 backups.
    for (int i = 0; i < 100 && torn.empty(); ++i) {
        // Every round adds a backup with a name of more than 200 characters, so each new file is
        // clearly longer than the one it replaces.
        add_backup((tmp / ("f" + std::to_string(i))).string(), Schedule::daily,
                   "id-" + std::to_string(i), std::string(200, 'n') + std::to_string(i));
        exporter.export_now();
    }
    // Ends the reader's loop. The join has to come before the result is looked at and before
    // exporter, which outlives the thread, can go.
    done = true;
    reader.join();
    EXPECT_EQ(torn, "");
    // Without at least one read the test would have shown nothing.
    EXPECT_GT(reads.load(), 0);
    // Nothing is left beside the file: no temporary survives a write.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Nothing here calls export_now: the file can only come from the exporter answering the requests
// on its own, which is why the test waits for it to appear.
TEST_F(MetricsTest, ARequestIsAnsweredOnTheExportersThreadAndManyAreOne) {
    const fs::path out = tmp / "textfile";
    fs::create_directories(out);
    MetricsExporter exporter(db);
    {
        // Saves the setting directly and not through update_settings, which would write the file
        // at once and hide whether the requests work. The block lets go of the database before the
        // exporter and add_backup need it.
        auto g = db.lock().value();
        ASSERT_TRUE(save_settings(g, Settings{.metrics_dir = out.string()}));
    }
    add_backup(folder.string());
    for (int i = 0; i < 100; ++i) exporter.request();
    // Looks every 20 ms and gives up after 500 looks, about 10 seconds. The check after the loop
    // tells the two endings apart.
    for (int i = 0; i < 500 && !fs::exists(out / "talmira.prom"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(out / "talmira.prom"));
    // The file the requests end with holds what was there when the last one was asked.
    add_backup(folder.string(), Schedule::daily, "b2", "Второй");
    // The file already exists from the first requests, so its presence says nothing now; the loop
    // below waits for the name of the new backup to appear in it.
    exporter.request();
    for (int i = 0; i < 500 && read_file(out / "talmira.prom").find("Второй") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(read_file(out / "talmira.prom").find("Второй"), std::string::npos);
}

// Needs no database: it checks parse_command_args by itself, first with arguments it must refuse
// in exact words, then with a set it must accept.
TEST(UpdateSettingsArgs, AreReadStrictlyAndTheFolderTrimmed) {
    // Only a faulty page sends these: the user is told so, the technical text follows.
    const std::string fault = "Внутренняя ошибка программы: ";
    // The prefix common to all the expected errors. What follows it names the command and the key
    // at fault, so a wrong type and an unknown field can be told apart.
    const struct Case {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({})", fault + "command update_settings missing required key changes"},
        {R"({"changes": {"metrics_dir": 1}})",
         fault + "invalid args `changes` for command `update_settings`: invalid type for "
                 "`metrics_dir`: a "
                 "number, expected a string"},
        {R"({"changes": {"autostart_offered": "yes"}})",
         fault + "invalid args `changes` for command `update_settings`: invalid type for "
                 "`autostart_offered`: a string, expected a boolean"},
        {R"({"changes": {"check_on_battery": 1}})",
         fault + "invalid args `changes` for command `update_settings`: invalid type for "
                 "`check_on_battery`: a number, expected a boolean"},
        {R"({"changes": {"theme": "dark"}})",
         fault + "invalid args `changes` for command `update_settings`: unknown field `theme`, "
                 "expected `metrics_dir`, `autostart_offered` or `check_on_battery`"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_args("update_settings", Json::parse(c.args));
        // The error is read next, so arguments accepted by mistake must end the test here, showing
        // the JSON that got through.
        ASSERT_FALSE(parsed) << c.args;
        EXPECT_EQ(parsed.error().message, c.error);
    }
    // The folder has two spaces before it and a tab after it, the tab written as a JSON escape
    // that the parser resolves. Both must be gone from the result, while the two booleans arrive
    // as given, the false one included.
    const auto ok = parse_command_args(
        "update_settings",
        Json::parse(
            R"({"changes": {"metrics_dir": "  /srv/textfile\t", "autostart_offered": true, "check_on_battery": false}})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(
        std::get<UpdateSettingsArgs>(*ok).changes,
        (SettingsChanges{
            .metrics_dir = "/srv/textfile", .autostart_offered = true, .check_on_battery = false}));
}

}  // namespace
}  // namespace talmira
