#pragma once
// Where the core hands a backup's pings over to be delivered (ping_delivery.h).
#include <functional>
#include <string>

#include "core/ping.h"

namespace talmira {

// What a test ping found: the line to show as it is, and whether the monitor took it.
struct PingTestResult {
    bool delivered = false;
    std::string message = {};
};

// Delivers the pings over HTTP, off the caller's thread, in the order given for each
// backup. `ping_url` is the address they were made for.
class PingOutbox {
  public:
    virtual ~PingOutbox() = default;
    virtual void send(const std::string& backup_id, const std::string& ping_url,
                      PingRequest request) = 0;
    // Sends one test ping to the stored address `ping_url` and tells `done`, from any
    // thread, what came back.
    virtual void test(const std::string& ping_url, std::function<void(PingTestResult)> done) = 0;
};

}  // namespace talmira
