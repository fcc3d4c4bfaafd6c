#pragma once
// Reads the columns of a result row in order into their fields and keeps the first error: a
// value of the wrong storage class fails the whole row with a conversion error that names
// the column, and no default takes its place. Inline, since a large backup's fingerprints
// come through it a million rows at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sqlite.h"

namespace talmira {

class RowReader {
  public:
    explicit RowReader(const sqlite::Statement& row) : row_(row) {}

    void text(std::string& out) { take(row_.text(next_++), out); }
    void optional_text(std::optional<std::string>& out) { take(row_.optional_text(next_++), out); }
    // Views into the row, valid until the statement steps or is reset.
    void text_view(std::string_view& out) { take(row_.text_view(next_++), out); }
    void optional_text_view(std::optional<std::string_view>& out) {
        take(row_.optional_text_view(next_++), out);
    }
    void integer(std::int64_t& out) { take(row_.integer(next_++), out); }
    void optional_integer(std::optional<std::int64_t>& out) {
        take(row_.optional_integer(next_++), out);
    }

    // The first column that could not be read, or none.
    const std::optional<std::string>& error() const { return error_; }

  private:
    template <class T>
    void take(std::expected<T, std::string> v, T& out) {
        if (error_) return;
        if (v)
            out = std::move(*v);
        else
            error_ = std::move(v.error());
    }

    const sqlite::Statement& row_;
    int next_ = 0;
    std::optional<std::string> error_;
};

}  // namespace talmira
