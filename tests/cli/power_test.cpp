// A timer's `check --due` and the power: on battery the due backups wait for mains, as in the
// app, unless «Проверять и от батареи» or --on-battery says otherwise; and every check holds
// off the computer's sleep while it runs. Against python-dbusmock's UPower and logind on a
// private system bus, which the program finds through DBUS_SYSTEM_BUS_ADDRESS.
#include <gtest/gtest.h>

#include "../support/private_system_bus.h"
#include "cli_fixture.h"
#include "core/commands.h"
#include "core/db.h"
#include "core/sqlite.h"

namespace talmira::testing {
namespace {

const std::string kWaits = "Фото — Ждёт подключения к сети: компьютер работает от батареи\n";

class CliPower : public CliTest {
  protected:
    PrivateSystemBus bus;
    std::filesystem::path folder = tmp.path() / "фото"_p;

    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        write_files(folder, 5);
        ASSERT_FALSE(add(folder, "Фото").empty());
    }

    void set_check_on_battery(bool allowed) {
        auto opened = open_database_file(db);
        ASSERT_TRUE(opened) << opened.error();
        Db store(std::move(*opened));
        ASSERT_TRUE(update_settings(store, SettingsChanges{.check_on_battery = allowed}, nullptr));
    }

    std::size_t checks() const { return history("Фото").size(); }
};

TEST_F(CliPower, DueChecksWaitForMainsOnBatteryUnlessLetRun) {
    const struct Case {
        const char* label;
        std::optional<bool> upower;  // none: no UPower on the bus
        bool setting;
        bool on_battery_option;
        bool waits;
    } cases[] = {
        {"battery", true, false, false, true},
        {"battery, the option", true, false, true, false},
        {"battery, the setting", true, true, false, false},
        {"mains", false, false, false, false},
        {"no UPower", std::nullopt, false, false, false},
    };
    std::optional<bool> running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.upower != running) {
            if (running) bus.stop_upower();
            if (c.upower) {
                ASSERT_TRUE(bus.start_upower(*c.upower)) << bus.error();
            }
            running = c.upower;
        }
        set_check_on_battery(c.setting);
        const std::size_t before = checks();
        std::vector<std::string> args{"check", "--due"};
        if (c.on_battery_option) args.push_back("--on-battery");
        const auto run = cli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.waits) {
            EXPECT_EQ(run.out, kWaits);
            EXPECT_EQ(checks(), before);
        } else {
            EXPECT_TRUE(run.out.starts_with("Фото — Всё в порядке")) << run.out;
            EXPECT_EQ(checks(), before + 1);
            // Checked now, so not due: the next run has nothing to wait for.
            const auto again = cli({"check", "--due"});
            EXPECT_EQ(again.out, "Ни один бэкап не ждёт проверки\n");
        }
        // Not due again until a day has passed: the next case begins with the backup due.
        auto opened = open_database_file(db);
        ASSERT_TRUE(opened);
        Db store(std::move(*opened));
        auto g = store.lock().value();
        ASSERT_TRUE(
            sqlite::Statement::prepare(g.connection(), "UPDATE backups SET last_check_at = NULL")
                ->run());
    }
}

// With --json, standard output is the document (no check ran: none) and the wait is said
// on standard error; a backup named on the command line is checked on battery all the same.
TEST_F(CliPower, OnBatteryJsonSaysItOnStandardErrorAndANamedBackupIsChecked) {
    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    const auto run = cli({"check", "--due", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_EQ(run.err, "talmira-cli: " + kWaits);
    EXPECT_EQ(checks(), 0u);

    const auto named = cli({"check", "Фото"});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(named.out.starts_with("Фото — Всё в порядке")) << named.out;
    EXPECT_EQ(checks(), 1u);
}

// The program asks logind for its inhibitor as the app does, and it is gone with the run.
TEST_F(CliPower, ACheckHoldsOffSleepWhileItRuns) {
    ASSERT_TRUE(bus.start_logind()) << bus.error();
    for (const auto& args :
         {std::vector<std::string>{"check", "Фото"}, std::vector<std::string>{"verify", "Фото"}}) {
        const auto run = cli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(bus.wait_for_inhibitors([](const auto& now) { return now.empty(); }));
    }
    const std::string log = bus.log_of("logind");
    std::size_t calls = 0;
    for (std::size_t at = log.find("Inhibit \"sleep:idle\" \"Тальмира\" \"Проверяется «Фото»\" "
                                   "\"block\"");
         at != std::string::npos;
         at = log.find("Inhibit \"sleep:idle\" \"Тальмира\" \"Проверяется «Фото»\" \"block\"",
                       at + 1))
        ++calls;
    EXPECT_EQ(calls, 2u) << log;
}

}  // namespace
}  // namespace talmira::testing
