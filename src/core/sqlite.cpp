/*
 * Wraps the SQLite C calls so that failures come back as text in std::expected and handles are
 * released by their owners. A statement goes from prepare through the binders to step, and the
 * column readers then look at the row step stopped on; run and exec are shortcuts for when the
 * rows do not matter. A bind failure is held in the statement until step reports it, which lets
 * binds be chained without checks. Transaction builds on exec and ends in either commit or its
 * destructor.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace talmira::sqlite {

void ConnectionCloser::operator()(sqlite3* db) const noexcept {
    // The v2 close accepts a connection that still has unfinalized statements and frees it once
    // the last of them is finalized, so a Statement may be destroyed after its Connection.
    sqlite3_close_v2(db);
}

void Statement::Finalizer::operator()(sqlite3_stmt* s) const noexcept {
    sqlite3_finalize(s);
}

std::string last_error(sqlite3* db) {
    // A failed open can leave a null handle when SQLite had no memory for it, hence the fallback
    // text.
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    return msg ? msg : "out of memory";
}

std::expected<void, std::string> exec(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->run();
}

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminating NUL. The null last argument drops the
    // tail: of "A; B" just A is compiled.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(db));
    }
    // Blank or comment-only SQL compiles with SQLITE_OK but yields no statement.
    if (!stmt) return std::unexpected(std::string("empty statement"));
    return Statement(db, stmt);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes the engine copy the text before returning, so a temporary may be
    // bound and be gone by the time of step.
    const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    // The first message is kept, since a later failure would otherwise hide the one that started
    // it.
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = last_error(db_);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = last_error(db_);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = last_error(db_);
    return *this;
}

std::expected<bool, std::string> Statement::step() {
    // Without this check the statement would run with the failed parameter still unset, which
    // SQLite treats as NULL.
    if (bind_error_) return std::unexpected(*bind_error_);
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_error(db_));
}

std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

Statement& Statement::reset() {
    // The result is ignored because it repeats the failure of the last step, which step has
    // already returned. A reset alone keeps the bindings, so they are cleared separately.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    bind_error_.reset();
    return *this;
}

std::string Statement::conversion_error(int column, const char* expected) const {
    // Indexed by SQLite's type codes, 1 for integer to 5 for null. A NULL in the second column of
    // "SELECT key, value" read as text gives "invalid column type null at index 1 (`value`),
    // expected text".
    static constexpr const char* kTypes[] = {"", "integer", "real", "text", "blob", "null"};
    const int type = sqlite3_column_type(stmt_.get(), column);
    const char* name = sqlite3_column_name(stmt_.get(), column);
    return std::string("invalid column type ") + kTypes[type >= 1 && type <= 5 ? type : 0] +
           " at index " + std::to_string(column) + " (`" + (name ? name : "?") + "`), expected " +
           expected;
}

std::expected<std::string_view, std::string> Statement::text_view(int column) const {
    // The type is asked for first because sqlite3_column_text converts other types in place, and
    // the type reported after a conversion is undefined.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT)
        return std::unexpected(conversion_error(column, "text"));
    const auto* p = sqlite3_column_text(stmt_.get(), column);
    // The byte count follows the text call, so it measures the UTF-8 form, and it keeps any NUL
    // inside the text.
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::expected<std::optional<std::string_view>, std::string> Statement::optional_text_view(
    int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
    auto t = text_view(column);
    // The message is built anew so that it names null as acceptable too.
    if (!t) return std::unexpected(conversion_error(column, "text or null"));
    return std::optional<std::string_view>(*t);
}

std::expected<std::string, std::string> Statement::text(int column) const {
    auto t = text_view(column);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::string(*t);
}

std::expected<std::optional<std::string>, std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
    auto t = text(column);
    if (!t) return std::unexpected(conversion_error(column, "text or null"));
    return std::optional<std::string>(std::move(*t));
}

std::expected<std::int64_t, std::string> Statement::integer(int column) const {
    // A real is refused even when whole: 1.0 is not read as 1.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER)
        return std::unexpected(conversion_error(column, "integer"));
    return sqlite3_column_int64(stmt_.get(), column);
}

std::expected<std::optional<std::int64_t>, std::string> Statement::optional_integer(
    int column) const {
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
    auto v = integer(column);
    if (!v) return std::unexpected(conversion_error(column, "integer or null"));
    return std::optional<std::int64_t>(*v);
}

std::expected<Transaction, std::string> Transaction::begin(sqlite3* db) {
    // When BEGIN fails, for instance inside a transaction already open, no Transaction is made, so
    // no destructor can roll back the outer one.
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(db);
}

// The source is left with a null connection: its destructor then does nothing and its commit is
// refused.
Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), state_(other.state_) {}

Transaction::~Transaction() {
    // A failed COMMIT may leave the transaction open, or the engine may have rolled it back
    // already; only an open one is rolled back. The C call allocates nothing that could
    // throw from here during an unwinding.
    if (db_ && state_ != State::committed && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<void, std::string> Transaction::commit() {
    if (!db_ || state_ != State::open)
        return std::unexpected(std::string("the transaction has ended: commit was called before"));
    auto r = exec(db_, "COMMIT");
    // Either outcome leaves `open`, which is what refuses a second commit; after commit_failed the
    // destructor still rolls back if the engine kept the transaction open.
    state_ = r ? State::committed : State::commit_failed;
    return r;
}

}  // namespace talmira::sqlite
