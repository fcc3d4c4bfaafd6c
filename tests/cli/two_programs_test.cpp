// Two programs on one database: a backup that another program checks is not checked beside
// it (the command waits, or with --no-wait answers 75 at once), other backups are.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"
#include "core/commands.h"
#include "core/db.h"

namespace talmira::testing {
namespace {

class CliTwoPrograms : public CliTest {};

// The test holds the lock as the app holds it while it checks the backup.
TEST_F(CliTwoPrograms, BackupCheckedElsewhereWaitsOthersGoOn) {
    const auto x_folder = tmp.path() / "Икс"_p;
    const auto y_folder = tmp.path() / "Игрек"_p;
    write_files(x_folder, 5);
    write_files(y_folder, 5);
    const auto x = add(x_folder, "Икс");
    const auto y = add(y_folder, "Игрек");

    HeldLock app(lock_file(x));
    ASSERT_TRUE(app.held());
    for (const auto& command : {"check", "verify"}) {
        const auto busy = cli({command, x, "--no-wait"});
        expect_refusal(busy, 75);
        EXPECT_NE(busy.err.find("Икс: "), std::string::npos) << busy.err;
        EXPECT_NE(busy.err.find("другая программа"), std::string::npos) << busy.err;
    }

    CliProcess waiting(with_db({"check", x}));
    ASSERT_TRUE(waiting.started()) << waiting.start_error();
    // Said while it waits, not once it is over: a script passes it on to its user.
    EXPECT_TRUE(waiting.wait_for_err("жду", std::chrono::minutes(1)))
        << "no line about the wait on standard error while the program waits";

    const auto other = cli({"check", y});
    EXPECT_EQ(other.code, 0) << other.err;
    EXPECT_TRUE(other.out.starts_with("Игрек — ")) << other.out;
    EXPECT_EQ(history(x), Json::array());

    app.release();
    const auto done = waiting.finish();
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_TRUE(done.out.starts_with("Икс — ")) << done.out;
    // The one line about waiting, nothing else.
    EXPECT_TRUE(done.err.starts_with(
        "talmira-cli: Икс: этот бэкап сейчас проверяет другая программа — жду"))
        << done.err;
    EXPECT_EQ(std::ranges::count(done.err, '\n'), 1) << done.err;
    EXPECT_EQ(history(x).size(), 1u);
}

// Two talmira-cli at once: one reads a large backup while the others come.
TEST_F(CliTwoPrograms, SecondProgramSeesTheFirstsCheck) {
    const auto large_folder = tmp.path() / "Большой"_p;
    const auto small_folder = tmp.path() / "Малый"_p;
    write_sparse_files(large_folder, 4, std::uintmax_t{8} << 30);
    write_files(small_folder, 5);
    const auto large = add(large_folder, "Большой");
    const auto small = add(small_folder, "Малый");

    CliProcess first(with_db({"check", large}));
    ASSERT_TRUE(first.started()) << first.start_error();
    ASSERT_TRUE(wait_until_locked(lock_file(large), first)) << first.err();

    expect_refusal(cli({"check", "Большой", "--no-wait"}), 75);
    const auto beside = cli({"check", small});
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_EQ(history(small).size(), 1u);

    // Still reading: the first was never disturbed. Stopped, it records nothing.
    ASSERT_TRUE(first.outputs_open());
    // (Where Wine cannot deliver the request, the first is ended; CliStop tells of that.)
    if (ask_to_stop(first, StopRequest::interrupt)) return;
    EXPECT_EQ(first.finish().code, 130);
    EXPECT_EQ(history(large), Json::array());
}

// The app's card beside talmira-cli's full verification of the backup: it runs there, and is
// not interrupted; once that program is gone (killed here, so it said nothing more), it is.
TEST_F(CliTwoPrograms, TheAppToldOfAVerificationRunningInTheCommandLine) {
    const auto large_folder = tmp.path() / "Большой"_p;
    write_sparse_files(large_folder, 4, std::uintmax_t{8} << 30);
    const auto large = add(large_folder, "Большой");
    Db app(open_database_file(db).value());
    // The answer's "elsewhere", or null while there is no verification to tell of.
    const auto elsewhere = [&]() -> Json {
        const Json answer = get_coverage(app, large, db).value();
        return answer["verification"].is_null() ? Json() : answer["verification"]["elsewhere"];
    };
    EXPECT_EQ(elsewhere(), Json());

    CliProcess verifying(with_db({"verify", large}));
    ASSERT_TRUE(verifying.started()) << verifying.start_error();
    ASSERT_TRUE(wait_until_locked(lock_file(large), verifying)) << verifying.err();
    // Its record is begun just after the lock is taken.
    Json seen;
    for (int i = 0; i < 1000 && verifying.outputs_open() && (seen = elsewhere()).is_null(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, true);

    verifying.kill();
    (void)verifying.finish();
    EXPECT_EQ(elsewhere(), false);
}

}  // namespace
}  // namespace talmira::testing
