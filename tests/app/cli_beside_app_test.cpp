// talmira-cli checking in the app's database while the app runs: the app's commands go on
// answering, the app's checks of other backups run beside it, and the app's check of the
// same backup waits for the command line's to end.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <random>

#include "core/run_lock.h"
#include "core/wire.h"
#include "platform/file_lock.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// Enough content that a first check reads for a while: the command line is still checking
// while the app answers.
void fill(const std::filesystem::path& folder, int files, std::size_t size) {
    std::filesystem::create_directories(folder);
    std::mt19937 random(7);
    std::string block(size, '\0');
    for (auto& c : block) c = static_cast<char>(random());
    for (int i = 0; i < files; ++i) {
        const std::string mark = std::to_string(i);
        block.replace(0, mark.size(), mark);  // each file its own content
        std::ofstream(folder / ("f" + mark + ".bin"), std::ios::binary) << block;
    }
}

bool held_elsewhere(const std::filesystem::path& lock_file) {
    auto taken = platform::FileLock::try_lock(lock_file);
    return taken && !*taken;
}

TEST(CliBesideApp, TheAppAnswersAndChecksWhileTheCommandLineChecks) {
    BridgeRig rig;
    QTemporaryDir folders;
    const std::filesystem::path big = folders.filePath(QStringLiteral("big")).toStdString();
    const std::filesystem::path small = folders.filePath(QStringLiteral("small")).toStdString();
    fill(big, 1500, 1 << 20);
    fill(small, 5, 1024);
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Большой"), QString::fromStdString(big.string())));
    rig.call(2, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Малый"), QString::fromStdString(small.string())));
    const std::string big_id = parsed(rig.answer(1))["id"].get<std::string>();
    const std::string small_id = parsed(rig.answer(2))["id"].get<std::string>();

    QProcess cli;
    cli.start(QStringLiteral(TALMIRA_CLI),
              {QStringLiteral("--db"), QString::fromStdString(rig.database.file.string()),
               QStringLiteral("check"), QString::fromStdString(big_id)});
    ASSERT_TRUE(cli.waitForStarted());
    const auto lock_file = run_lock_file(rig.database.file, big_id);
    ASSERT_TRUE(wait_until(
        [&] { return held_elsewhere(lock_file) || cli.state() == QProcess::NotRunning; }));

    // While it checks: a list, a check of another backup, and a check of the same backup.
    rig.call(3, QStringLiteral("list_backups"));
    rig.call(4, QStringLiteral("run_check_now"),
             QString::fromStdString(Json{{"id", small_id}}.dump()));
    rig.call(5, QStringLiteral("run_check_now"),
             QString::fromStdString(Json{{"id", big_id}}.dump()));
    const Answer listed = rig.answer(3);
    ASSERT_TRUE(listed.ok) << listed.json.toStdString();
    const Answer small_checked = rig.answer(4);
    ASSERT_TRUE(small_checked.ok) << small_checked.json.toStdString();
    EXPECT_EQ(parsed(small_checked)["last_status"], "ok");
    const bool cli_still_checking = cli.state() != QProcess::NotRunning;

    ASSERT_TRUE(cli.waitForFinished(120'000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const Answer big_checked = rig.answer(5);
    ASSERT_TRUE(big_checked.ok) << big_checked.json.toStdString();

    // Two checks of the big backup, one after the other, never side by side.
    rig.call(6, QStringLiteral("get_history"),
             QString::fromStdString(Json{{"id", big_id}, {"limit", 10}}.dump()));
    const Json history = parsed(rig.answer(6));
    ASSERT_EQ(history.size(), 2u) << history.dump();
    const Json& app_check = history[0];
    const Json& cli_check = history[1];
    EXPECT_GE(app_check["started_at"].get<std::string>(),
              cli_check["finished_at"].get<std::string>())
        << "the app's check began before the command line's had ended";
    EXPECT_EQ(cli_check["files_scanned"], 1500);
    // Only a machine that read the 1.5 GB faster than the app answered makes this moot.
    if (!cli_still_checking)
        GTEST_LOG_(WARNING) << "the command line ended before the app's answers";
}

// A card asks for the backup's coverage while talmira-cli verifies it: the verification runs
// there, not interrupted. Once that program is gone, and while the app verifies it itself,
// it is not elsewhere.
TEST(CliBesideApp, TheCoverageTellsAVerificationRunningInTheCommandLine) {
    BridgeRig rig;
    QTemporaryDir folders;
    const std::filesystem::path big = folders.filePath(QStringLiteral("big")).toStdString();
    std::filesystem::create_directories(big);
    // Sparse: read as zeros for longer than the test lasts, taking no room.
    for (const char* name : {"a.img", "b.img"}) {
        std::ofstream(big / name, std::ios::binary) << "заголовок";
        std::filesystem::resize_file(big / name, std::uintmax_t{16} << 30);
    }
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Большой"), QString::fromStdString(big.string())));
    const std::string id = parsed(rig.answer(1))["id"].get<std::string>();
    const QString id_args = QString::fromStdString(Json{{"id", id}}.dump());
    int call = 1;
    // The answer's verification, or null.
    const auto verification = [&] {
        rig.call(++call, QStringLiteral("get_coverage"), id_args);
        const Answer a = rig.answer(call);
        EXPECT_TRUE(a.ok) << a.json.toStdString();
        return parsed(a)["verification"];
    };

    QProcess cli;
    cli.start(QStringLiteral(TALMIRA_CLI),
              {QStringLiteral("--db"), QString::fromStdString(rig.database.file.string()),
               QStringLiteral("verify"), QString::fromStdString(id)});
    ASSERT_TRUE(cli.waitForStarted());
    Json seen;
    ASSERT_TRUE(wait_until([&] { return !(seen = verification()).is_null(); }))
        << cli.readAllStandardError().toStdString();
    EXPECT_EQ(seen["elsewhere"], true);
    cli.kill();
    ASSERT_TRUE(cli.waitForFinished());
    // Killed, it was interrupted (the process that reads goes a moment after the one killed).
    EXPECT_TRUE(wait_until([&] { return verification()["elsewhere"] == false; }));

    // The app goes on with it; its own run is not another program's.
    rig.call(++call, QStringLiteral("verify_backup"), id_args);
    const int verify_call = call;
    ASSERT_TRUE(wait_until([&] { return held_elsewhere(run_lock_file(rig.database.file, id)); }));
    EXPECT_EQ(verification()["elsewhere"], false);
    rig.call(++call, QStringLiteral("stop_check"), id_args);
    EXPECT_TRUE(rig.answer(verify_call).ok);
}

}  // namespace
}  // namespace talmira::app::test
