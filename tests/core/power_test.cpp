// What the system says of the power source, read the way the program reads it. Windows' codes
// are pure inputs, tested on every system; the live answers are tested per system.
#include "platform/power.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sleep_inhibitor.h"

namespace talmira {
namespace {

TEST(PowerSource, WindowsCodesReadAsBatteryMainsOrUnknown) {
    struct Case {
        int code;
        std::optional<bool> ac_line;       // as SYSTEM_POWER_STATUS.ACLineStatus
        std::optional<bool> power_source;  // as GUID_ACDC_POWER_SOURCE's data
    } cases[] = {
        {0, true, false},
        {1, false, true},
        {2, std::nullopt, true},  // a UPS is no mains: the notification's "short term" source
        {3, std::nullopt, std::nullopt},
        {254, std::nullopt, std::nullopt},
        {255, std::nullopt, std::nullopt},  // "unknown status" of GetSystemPowerStatus
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::on_battery_from_ac_line(static_cast<std::uint8_t>(c.code)), c.ac_line)
            << c.code;
        EXPECT_EQ(platform::on_battery_from_power_source(static_cast<std::uint32_t>(c.code)),
                  c.power_source)
            << c.code;
    }
    EXPECT_EQ(platform::on_battery_from_power_source(0xFFFF'FFFFu), std::nullopt);
}

TEST(SleepInhibitor, AnEmptyOneAndAMovedOneHoldNothing) {
    platform::SleepInhibitor empty;
    EXPECT_FALSE(empty.held());
    platform::SleepInhibitor other(std::move(empty));
    EXPECT_FALSE(other.held());
}

#if defined(_WIN32)
// The thread's execution state is the whole inhibitor on Windows: set where it is made, cleared
// where it goes, on each of two threads at once.
TEST(SleepInhibitor, HeldOnWindowsByTheThreadThatMadeIt) {
    std::optional<bool> held_elsewhere;
    std::thread other([&] {
        platform::SleepInhibitor there("Проверяется «Фото»");
        held_elsewhere = there.held();
    });
    platform::SleepInhibitor here("Проверяется «Диск Б»");
    EXPECT_TRUE(here.held());
    other.join();
    EXPECT_EQ(held_elsewhere, true);
    platform::SleepInhibitor moved(std::move(here));
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(here.held());  // NOLINT(bugprone-use-after-move): moved from on purpose
}
#endif

}  // namespace
}  // namespace talmira
