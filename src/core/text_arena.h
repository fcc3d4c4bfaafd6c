#pragma once
// Texts kept for the length of a run in a few large blocks instead of one allocation each: a
// backup of a million files would otherwise spend more on the allocator's bookkeeping and on
// string objects than on the names themselves. A kept text never moves, so its view stays
// valid for the arena's life, also when the arena itself is moved.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace talmira {

class TextArena {
  public:
    TextArena() = default;
    TextArena(TextArena&&) noexcept = default;
    TextArena& operator=(TextArena&&) noexcept = default;
    // Copies would leave the views of the copy pointing into the original.
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // The parts, joined, as one text that lives as long as the arena.
    std::string_view keep(std::initializer_list<std::string_view> parts) {
        std::size_t size = 0;
        for (const auto part : parts) size += part.size();
        if (size == 0) return {};
        char* out = room(size);
        for (const auto part : parts) {
            std::memcpy(out + used_, part.data(), part.size());
            used_ += part.size();
        }
        return {out + used_ - size, size};
    }
    std::string_view keep(std::string_view text) { return keep({text}); }

  private:
    static constexpr std::size_t kBlockSize = 1 << 20;

    // The block the next `size` bytes go to, with `used_` where they start.
    char* room(std::size_t size) {
        if (blocks_.empty() || capacity_ - used_ < size) {
            capacity_ = std::max(kBlockSize, size);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
            used_ = 0;
        }
        return blocks_.back().get();
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

}  // namespace talmira
