#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement with numbered
// parameters, and typed column reads that refuse a value of the wrong storage class.
// Errors carry the engine's own message text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace talmira::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The engine's message for the last failure on the connection.
std::string last_error(sqlite3* db);

// Prepares and runs one statement to its end, ignoring any rows it answers.
std::expected<void, std::string> exec(sqlite3* db, std::string_view sql);

class Statement {
  public:
    // Prepares one statement; the error is the engine's message.
    static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);

    // Binders remember the first failure; step() reports it.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_null(int index);

    // Runs to the next row: true when a row is ready, false when done.
    std::expected<bool, std::string> step();
    // Runs a statement that answers no rows (or whose rows are not wanted) to completion.
    std::expected<void, std::string> run();
    // Makes the statement ready to run again, with no parameters bound.
    Statement& reset();

    // Column reads of the current row, by position; a wrong storage class is an error that
    // names the column.
    std::expected<std::string, std::string> text(int column) const;
    std::expected<std::optional<std::string>, std::string> optional_text(int column) const;
    // The same without a copy: the view is valid until the next step, reset or read of the
    // column as another type.
    std::expected<std::string_view, std::string> text_view(int column) const;
    std::expected<std::optional<std::string_view>, std::string> optional_text_view(
        int column) const;
    std::expected<std::int64_t, std::string> integer(int column) const;

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* s) const noexcept;
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    std::string conversion_error(int column, const char* expected) const;

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    std::optional<std::string> bind_error_;
};

}  // namespace talmira::sqlite
