#pragma once
// Where the core hands a backup's pings over to be delivered; the shell implements it.
#include <string>

#include "core/ping.h"

namespace talmira {

// The shell delivers the pings over HTTP, off the caller's thread, in the order given for
// each backup. `ping_url` is the address they were made for.
class PingOutbox {
  public:
    virtual ~PingOutbox() = default;
    virtual void send(const std::string& backup_id, const std::string& ping_url,
                      PingRequest request) = 0;
};

}  // namespace talmira
