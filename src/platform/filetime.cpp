#include "platform/filetime.h"

namespace talmira::platform {
namespace {

constexpr std::uint64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kNanosPerTick = 100;

}  // namespace

FileTime from_filetime_ticks(std::uint64_t ticks) {
    // Unsigned arithmetic on both sides of 1970 keeps the whole FILETIME range exact; the
    // quotients fit in int64 because they are at most 2^64 / 10^7.
    if (ticks >= kTicksFrom1601To1970) {
        const std::uint64_t since = ticks - kTicksFrom1601To1970;
        return {static_cast<std::int64_t>(since / kTicksPerSecond),
                static_cast<std::int32_t>(since % kTicksPerSecond * kNanosPerTick)};
    }
    // Floor division for times before 1970: -0.5 s is second -1 plus 500 ms.
    const std::uint64_t before = kTicksFrom1601To1970 - ticks;
    const auto whole = static_cast<std::int64_t>(before / kTicksPerSecond);
    const std::uint64_t rest = before % kTicksPerSecond;
    if (rest == 0) return {-whole, 0};
    return {-whole - 1, static_cast<std::int32_t>((kTicksPerSecond - rest) * kNanosPerTick)};
}

}  // namespace talmira::platform
