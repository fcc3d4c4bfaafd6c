#pragma once
// A private message bus that stands in for the system bus in a test on Linux: a dbus-daemon of
// the test's own, with DBUS_SYSTEM_BUS_ADDRESS pointed at it for the life of the object (the
// program's sd-bus and QtDBus connections, and child processes, go there), and the stand-ins
// of python-dbusmock for the system's services started on it under Debian's python3: UPower
// (OnBattery, changed with its PropertiesChanged signal) and logind (Inhibit answers with a
// pipe's write end and lists the inhibitor until every copy of that descriptor is closed).
// Every process is a child in a group of its own, ended with the object, and killed with the
// test's thread should the test die first.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::testing {

// One of logind's inhibitors, as ListInhibitors gives it.
struct Inhibitor {
    std::string what, who, why, mode;
    friend bool operator==(const Inhibitor&, const Inhibitor&) = default;
};

class PrivateSystemBus {
  public:
    // Starts the bus and waits (30 seconds at most) until it listens; ok() is false when it
    // could not, and error() says why.
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool ok() const { return daemon_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

    // Starts dbusmock's UPower with OnBattery as given, or its logind, and waits until its
    // name is on the bus. False with error() set when it did not come.
    bool start_upower(bool on_battery);
    bool start_logind();
    // Takes UPower off the bus, as on a machine without it.
    void stop_upower();

    // UPower's OnBattery changed, with the PropertiesChanged signal a real one sends.
    bool set_on_battery(bool on_battery);
    // logind's inhibitors now; none when it could not be asked.
    std::optional<std::vector<Inhibitor>> inhibitors();
    // Asks until `wanted` holds of the inhibitors, at most `limit`; whether it came to hold.
    bool wait_for_inhibitors(const std::function<bool(const std::vector<Inhibitor>&)>& wanted,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));

    // What a stand-in wrote: its log of the method calls it answered, and its errors.
    std::string log_of(std::string_view service) const;

  private:
    bool start_mock(std::string_view name, std::string_view bus_name, std::string parameters,
                    pid_t& pid);

    std::filesystem::path folder_;
    std::string address_;
    std::optional<std::string> previous_address_;
    std::string error_;
    pid_t daemon_ = -1;
    pid_t upower_ = -1;
    pid_t logind_ = -1;
};

}  // namespace talmira::testing
