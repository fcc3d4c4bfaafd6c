#pragma once
// What the fuzz targets share: the input in a buffer of its own, splitting it into fields,
// and stopping on a broken property so that AFL++ keeps the input as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::fuzz {

// A copy of the input in a heap block of exactly its size. AFL++'s driver may pass its
// shared memory, where a read past the end goes unnoticed; in a block of its own,
// AddressSanitizer stops at the first byte beyond.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text before the first '\n' (all of it when there is none); `rest` keeps what follows.
inline std::string_view take_line(std::string_view& rest) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
}

// A property of the code under test does not hold for this input: say which, then stop the
// way AFL++ counts as a crash (sanitizers do not see a wrong answer).
[[noreturn]] inline void violated(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(property.size()),
                 property.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    __builtin_trap();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) violated(property, detail);
}

}  // namespace talmira::fuzz
