// windows.h first: the headers below need its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace talmira::platform {

std::expected<void, std::string> fill_random(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The count is a 32-bit ULONG, so a large span is filled in pieces: 2.5 GiB takes three
        // calls, of 1, 1 and 0.5 GiB.
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Pieces already written stay in `out`, so after an error its content is incomplete.
        if (status < 0) return std::unexpected(std::string("BCryptGenRandom failed"));
        done += chunk;
    }
    return {};
}

}  // namespace talmira::platform
