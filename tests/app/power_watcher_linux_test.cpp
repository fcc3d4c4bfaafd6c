// The app follows UPower's own signal: python-dbusmock's UPower on a private system bus goes
// to battery and back, leaves the bus and comes again, and the core's gate hears each change
// through the event loop, as a verification under way and the scheduler need it.
#include <gtest/gtest.h>

#include "../support/private_system_bus.h"
#include "app/power_watcher.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

using talmira::testing::PrivateSystemBus;

class PowerWatcherTest : public ::testing::Test {
  protected:
    PrivateSystemBus bus;
    void SetUp() override { ASSERT_TRUE(bus.ok()) << bus.error(); }
};

// The gate asks nothing of the system once the watcher tells it: a probe that says "battery"
// shows when the watcher's answer has replaced it.
std::optional<bool> battery_probe() {
    return true;
}

TEST_F(PowerWatcherTest, FollowsUPowersSignalAndItsComingAndGoing) {
    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    PowerGate gate(battery_probe);
    int told = 0;
    auto counting = gate.subscribe([&] { ++told; });
    const auto watcher = watch_power(gate);
    ASSERT_TRUE(wait_until([&] { return gate.on_battery() == true; }));
    EXPECT_TRUE(gate.holding());

    ASSERT_TRUE(bus.set_on_battery(false)) << bus.error();
    ASSERT_TRUE(wait_until([&] { return gate.on_battery() == false; }));
    EXPECT_FALSE(gate.holding());
    ASSERT_TRUE(bus.set_on_battery(true)) << bus.error();
    ASSERT_TRUE(wait_until([&] { return gate.holding(); }));

    bus.stop_upower();
    ASSERT_TRUE(wait_until([&] { return gate.on_battery() == std::nullopt; }))
        << "UPower left the bus: mains";
    EXPECT_FALSE(gate.holding());
    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    ASSERT_TRUE(wait_until([&] { return gate.on_battery() == true; })) << "UPower came back";
    EXPECT_EQ(told, 5) << "battery, mains, battery, gone, battery";

    // Told, the gate no longer asks the system itself.
    gate.look();
    EXPECT_EQ(gate.on_battery(), true);
}

TEST_F(PowerWatcherTest, NoUPowerOnTheBusIsMains) {
    PowerGate gate(battery_probe);
    gate.look();
    ASSERT_TRUE(gate.holding());
    const auto watcher = watch_power(gate);
    ASSERT_TRUE(wait_until([&] { return !gate.holding(); }));
    EXPECT_EQ(gate.on_battery(), std::nullopt);
    gate.look();
    EXPECT_FALSE(gate.holding()) << "the watcher's word stands";
}

}  // namespace
}  // namespace talmira::app::test
