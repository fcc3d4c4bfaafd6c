// The power source and the sleep inhibitor on Linux, against python-dbusmock's UPower and
// logind on a private system bus: the program's own sd-bus calls, as the app and talmira-cli
// make them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../support/private_system_bus.h"
#include "platform/power.h"
#include "platform/sleep_inhibitor.h"

namespace talmira {
namespace {

using testing::Inhibitor;
using testing::PrivateSystemBus;

constexpr std::string_view kWhy = "Проверяется «Фото»";

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class PowerOnLinux : public ::testing::Test {
  protected:
    PrivateSystemBus bus;
    void SetUp() override { ASSERT_TRUE(bus.ok()) << bus.error(); }
};

TEST_F(PowerOnLinux, OnBatteryIsUPowersAnswerAndFollowsItsChanges) {
    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    EXPECT_EQ(platform::on_battery(), true);
    ASSERT_TRUE(bus.set_on_battery(false)) << bus.error();
    EXPECT_EQ(platform::on_battery(), false);
    ASSERT_TRUE(bus.set_on_battery(true)) << bus.error();
    EXPECT_EQ(platform::on_battery(), true);
    EXPECT_NE(bus.log_of("upower").find("OnBattery"), std::string::npos) << bus.log_of("upower");
}

TEST_F(PowerOnLinux, WithoutUPowerOrWithoutABusThereIsNoAnswer) {
    EXPECT_EQ(platform::on_battery(), std::nullopt) << "nothing owns UPower's name";
    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    ASSERT_EQ(platform::on_battery(), true);
    bus.stop_upower();
    EXPECT_EQ(platform::on_battery(), std::nullopt) << "UPower left the bus";

    const auto nowhere = std::filesystem::temp_directory_path() / "talmira-no-bus-here";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.string()).c_str(), 1);
    EXPECT_EQ(platform::on_battery(), std::nullopt) << "no bus at all";
    EXPECT_FALSE(platform::SleepInhibitor(kWhy).held());
}

TEST_F(PowerOnLinux, TheInhibitorIsLogindsForAsLongAsItLivesAndItsDescriptorGoesWithIt) {
    ASSERT_TRUE(bus.start_logind()) << bus.error();
    const std::size_t before = open_descriptors();
    const Inhibitor expected{"sleep:idle", "Тальмира", std::string(kWhy), "block"};
    {
        platform::SleepInhibitor awake(kWhy);
        ASSERT_TRUE(awake.held());
        EXPECT_EQ(bus.inhibitors(), std::vector<Inhibitor>{expected});
        EXPECT_EQ(open_descriptors(), before + 1) << "the inhibitor's descriptor alone";
        // Handed on, it is still the one inhibitor; the empty one left behind closes nothing.
        platform::SleepInhibitor moved(std::move(awake));
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(awake.held());  // NOLINT(bugprone-use-after-move): moved from on purpose
        EXPECT_EQ(bus.inhibitors(), std::vector<Inhibitor>{expected});
    }
    EXPECT_EQ(open_descriptors(), before);
    // logind lets an inhibitor go when every copy of its descriptor is closed.
    EXPECT_TRUE(bus.wait_for_inhibitors([](const auto& now) { return now.empty(); }));
}

TEST_F(PowerOnLinux, WithoutLogindTheInhibitorIsEmptyAndNoError) {
    const std::size_t before = open_descriptors();
    platform::SleepInhibitor awake(kWhy);
    EXPECT_FALSE(awake.held());
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace talmira
