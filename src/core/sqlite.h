#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement with numbered
// parameters, typed column reads that refuse a value of the wrong storage class, and a write
// transaction. Errors carry the engine's own message text.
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
    std::expected<std::optional<std::int64_t>, std::string> optional_integer(int column) const;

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

// One write transaction on a connection: all of what is written while it lives, or nothing.
// Unless it was committed, the destructor rolls it back, whether its scope is left by a
// return or by an exception, and also after a COMMIT that failed but left it open (a
// deferred constraint, say). The connection must outlive it.
class Transaction {
  public:
    // Begins IMMEDIATE: a writer in another process makes this wait (the busy timeout) here,
    // before anything is written, rather than fail half-way.
    static std::expected<Transaction, std::string> begin(sqlite3* db);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Once only. A second call, after a commit that worked or one that failed, is an error
    // that touches nothing: by then the connection may be in another transaction, which is
    // not this one's to end.
    std::expected<void, std::string> commit();

  private:
    enum class State { open, committed, commit_failed };
    explicit Transaction(sqlite3* db) : db_(db) {}

    sqlite3* db_;  // none once moved from
    State state_ = State::open;
};

}  // namespace talmira::sqlite
