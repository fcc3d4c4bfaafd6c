/*
 * Fills a buffer with random bytes from the kernel.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/posix/errno_text.h"
#include "platform/random.h"

namespace talmira::platform {

std::expected<void, std::string> fill_random(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // A call may deliver fewer bytes than asked or be interrupted, so the loop goes on from
        // `done`.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("random source failed: " + errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace talmira::platform
