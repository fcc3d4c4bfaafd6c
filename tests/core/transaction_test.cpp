/*
 * Checks that a transaction keeps its rows only if its commit succeeds, and that leaving scope any
 * other way rolls them back. The tests write through one connection and count rows through a
 * second one, which sees nothing uncommitted. They also read the first connection's autocommit
 * state, to tell a transaction that has ended from one whose rows are merely not visible yet.
 */
#include "core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "base/utf8.h"
#include "core/db.h"
#include "temp_dir.h"

namespace talmira {
namespace {

// A database file opened as the app opens its own, with a table of the test's own.
class TransactionTest : public ::testing::Test {
  protected:
    // Declared before the connection so that it is destroyed after it: the database is closed
    // before its directory goes. `db` is only borrowed from `connection`.
    testing::TempDir tmp;
    sqlite::Connection connection = open_database_file(tmp / "t.sqlite3").value();
    sqlite3* db = connection.get();

    TransactionTest() { run("CREATE TABLE t (x INTEGER NOT NULL)"); }

    // A failed ASSERT returns from this helper alone, so the calling test is marked failed but
    // carries on with its next line.
    void run(const std::string& sql) {
        auto r = sqlite::exec(db, sql);
        ASSERT_TRUE(r) << sql << ": " << r.error();
    }

    // What another connection finds: only what was committed.
    std::int64_t committed_rows(const char* table = "t") {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_to_utf8(tmp / "t.sqlite3").c_str(), &raw,
                                  SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        const sqlite::Connection other(raw);
        auto stmt =
            sqlite::Statement::prepare(raw, std::string("SELECT count(*) FROM ") + table).value();
        EXPECT_TRUE(stmt.step().value());
        return stmt.integer(0).value();
    }

    // SQLite turns autocommit off at BEGIN and back on once the transaction is committed or rolled
    // back.
    bool in_transaction() const { return !sqlite3_get_autocommit(db); }
};

enum class Leave { early_return, exception, commit };

// Writes a row in a transaction, then leaves its scope as `leave` says.
std::expected<void, std::string> write_and_leave(sqlite3* db, Leave leave) {
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    // Returning here also destroys `tx` uncommitted, like the two exits below.
    if (auto r = sqlite::exec(db, "INSERT INTO t VALUES (1)"); !r) return r;
    if (leave == Leave::early_return) return std::unexpected(std::string("returned early"));
    if (leave == Leave::exception) throw std::runtime_error("thrown");
    return tx->commit();
}

TEST_F(TransactionTest, WhatIsWrittenStaysOnlyWhenCommitted) {
    struct Case {
        const char* what;
        Leave leave;
        std::int64_t rows;
    } cases[] = {
        {"an early return", Leave::early_return, 0},
        {"an exception", Leave::exception, 0},
        {"a commit", Leave::commit, 1},
    };
    for (const auto& c : cases) {
        try {
            // In the exception case the throw leaves this expectation before it compares anything,
            // so the catch does the judging.
            EXPECT_EQ(write_and_leave(db, c.leave).has_value(), c.leave == Leave::commit) << c.what;
        } catch (const std::runtime_error&) {
            EXPECT_EQ(c.leave, Leave::exception) << c.what;
        }
        EXPECT_EQ(committed_rows(), c.rows) << c.what;
        EXPECT_FALSE(in_transaction()) << c.what;
        // Runs outside any transaction and so commits at once; each case starts from an empty
        // table, whatever their order.
        run("DELETE FROM t");
    }
}

TEST_F(TransactionTest, ASecondCommitIsAnErrorAndEndsNoOtherTransaction) {
    auto first = sqlite::Transaction::begin(db);
    ASSERT_TRUE(first);
    run("INSERT INTO t VALUES (1)");
    ASSERT_TRUE(first->commit());
    {
        auto second = sqlite::Transaction::begin(db);
        ASSERT_TRUE(second);
        run("INSERT INTO t VALUES (2)");
        // Must be refused without reaching the connection: a COMMIT sent now would end `second`
        // and keep its row 2.
        auto again = first->commit();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the transaction has ended: commit was called before");
        EXPECT_TRUE(in_transaction());
    }
    // Row 1 came from `first`; row 2 was rolled back when `second` left its scope.
    EXPECT_EQ(committed_rows(), 1);
    EXPECT_FALSE(in_transaction());
}

TEST_F(TransactionTest, AFailedCommitLeavesNothingBehind) {
    // A deferred foreign key is judged only at COMMIT, which then fails and leaves the
    // transaction open.
    run("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    run("CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
        "DEFERRED)");
    {
        auto tx = sqlite::Transaction::begin(db);
        ASSERT_TRUE(tx);
        run("INSERT INTO t VALUES (1)");
        // No parent 7 exists, yet the insert succeeds because the key is deferred.
        run("INSERT INTO child VALUES (7)");
        auto committed = tx->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
        ASSERT_TRUE(in_transaction());
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(committed_rows("t"), 0);
    EXPECT_EQ(committed_rows("child"), 0);
    // The temporary transaction ends with this statement; beginning it shows the connection is
    // usable again.
    EXPECT_TRUE(sqlite::Transaction::begin(db));
}

TEST_F(TransactionTest, ABeginRefusedLeavesTheOpenTransactionAlone) {
    auto outer = sqlite::Transaction::begin(db);
    ASSERT_TRUE(outer);
    run("INSERT INTO t VALUES (1)");
    // SQLite does not nest BEGIN. The failed result must not roll back on destruction, or the
    // outer row would be lost.
    auto inner = sqlite::Transaction::begin(db);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
    ASSERT_TRUE(outer->commit());
    EXPECT_EQ(committed_rows(), 1);
}

}  // namespace
}  // namespace talmira
