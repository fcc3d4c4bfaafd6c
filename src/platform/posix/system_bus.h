#pragma once
// A connection to the system bus for one short exchange (a property read, a call), with a
// timeout of its own: the services asked here answer in milliseconds, and one that does not
// is as good as absent. sd_bus_open_system honours DBUS_SYSTEM_BUS_ADDRESS.
#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

namespace talmira::platform {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using SystemBus = std::unique_ptr<sd_bus, BusDeleter>;

struct BusMessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageDeleter>;

// An error filled in by a call, freed with its owner.
class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// None when there is no system bus to connect to.
SystemBus open_system_bus(std::chrono::milliseconds call_timeout);

}  // namespace talmira::platform
