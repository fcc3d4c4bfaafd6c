/*
 * Answers how far the reading of a backup has come, from the tables `verifications`, `file_hashes`
 * and `checks`. load_verification is the base of the others: begin_verification makes sure there
 * is a row and then reads it back through it, and load_coverage puts its answer beside the count
 * of fingerprinted files. note_verification_files changes an existing row only, so
 * begin_verification has to come before it. Nothing is kept between calls, and a query that fails
 * ends the call with its error text.
 */
#include "core/verification_store.h"

#include "core/row_reader.h"
#include "core/sqlite.h"

namespace talmira {
namespace {

// The one integer a query answers, or `none` when it answers no row.
std::expected<std::optional<std::int64_t>, std::string> single_integer(
    const Db::Guard& db, const char* sql, std::string_view backup_id,
    std::optional<std::string_view> text = {}) {
    auto stmt = sqlite::Statement::prepare(db.connection(), sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    // Pass `text` only with SQL that has a ?2: binding a parameter the statement lacks is a
    // failure, which step() then reports.
    if (text) stmt->bind(2, *text);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // A count(*) without GROUP BY answers one row even when nothing matches, so this is reached
    // only by the queries that end in LIMIT 1.
    if (!*row) return std::optional<std::int64_t>();
    auto value = stmt->integer(0);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

}  // namespace

std::expected<std::optional<Verification>, std::string> load_verification(
    const Db::Guard& db, std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(), "SELECT started_at, files FROM verifications WHERE backup_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Verification>();
    Verification v;
    RowReader r(*stmt);
    // Neither read names its column, so their order has to stay that of the SELECT list.
    r.text(v.started_at);
    r.integer(v.files);
    if (r.error()) return std::unexpected(*r.error());
    // The times are compared as text, which is time order only while both are written in the same
    // format. A NULL last_hashed matches no comparison, so a file that was never read is not
    // counted.
    auto read = single_integer(db,
                               "SELECT count(*) FROM file_hashes WHERE backup_id = ?1 AND "
                               "vanished_at IS NULL AND last_hashed >= ?2",
                               backup_id, v.started_at);
    if (!read) return std::unexpected(read.error());
    v.read = read->value_or(0);
    return std::optional<Verification>(std::move(v));
}

// The insert gives way to a row that is already there, so an unfinished verification keeps its
// first start: begun at T1 and called again at T2, it still answers T1, and the files read since
// T1 stay done. Reading the row back, rather than building the answer from `now`, is what brings
// that older start to the caller.
std::expected<Verification, std::string> begin_verification(const Db::Guard& db,
                                                            std::string_view backup_id,
                                                            std::string_view now) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "INSERT INTO verifications (backup_id, started_at) VALUES (?1, ?2) ON CONFLICT "
        "(backup_id) DO NOTHING");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id).bind(2, now);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    auto loaded = load_verification(db, backup_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(std::string("backup not found"));
    return std::move(**loaded);
}

// An UPDATE that matches no row is not an error: without a verification under way this succeeds
// and stores nothing.
std::expected<void, std::string> note_verification_files(const Db::Guard& db,
                                                         std::string_view backup_id,
                                                         std::int64_t files) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(), "UPDATE verifications SET files = ?2 WHERE backup_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id).bind(2, files);
    return stmt->run();
}

std::expected<Coverage, std::string> load_coverage(const Db::Guard& db,
                                                   std::string_view backup_id) {
    Coverage c;
    // idx_checks_backup walks the backup's checks newest first.
    auto files = single_integer(db,
                                "SELECT files_scanned FROM checks WHERE backup_id = ?1 AND "
                                "files_scanned > 0 ORDER BY started_at DESC LIMIT 1",
                                backup_id);
    if (!files) return std::unexpected(files.error());
    c.files = *files;
    // These three read idx_file_hashes_read alone.
    auto rows = single_integer(
        db, "SELECT count(*) FROM file_hashes WHERE backup_id = ?1 AND vanished_at IS NULL",
        backup_id);
    if (!rows) return std::unexpected(rows.error());
    c.fingerprinted = rows->value_or(0);
    // Only asks whether there is such a row: LIMIT 1 stops at the first, and an answer without a
    // row means that every present file has a last read.
    auto never = single_integer(db,
                                "SELECT 1 FROM file_hashes WHERE backup_id = ?1 AND vanished_at "
                                "IS NULL AND last_hashed IS NULL LIMIT 1",
                                backup_id);
    if (!never) return std::unexpected(never.error());
    // Has to be loaded before `found` is worked out, which falls back on its file count.
    auto verification = load_verification(db, backup_id);
    if (!verification) return std::unexpected(verification.error());
    c.verification = std::move(*verification);
    // A file found without a row was never read, so no date is true of all of them. Before
    // any check has counted the files, a verification's walk has.
    const std::int64_t found =
        c.files ? *c.files : (c.verification ? c.verification->files : std::int64_t{0});
    // With 100 files found and 98 rows, two files have no row and the date stays none; with 100
    // rows it is looked up. With neither a check nor a verification, `found` is 0 and one row is
    // enough.
    if (c.fingerprinted > 0 && !*never && c.fingerprinted >= found) {
        // min() passes over NULLs, so without the `never` test above it would answer the earliest
        // date of the other rows and hide the files that were never read.
        auto stmt = sqlite::Statement::prepare(
            db.connection(),
            "SELECT min(last_hashed) FROM file_hashes WHERE backup_id = ?1 AND vanished_at IS "
            "NULL");
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind(1, backup_id);
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            // min() answers a row even when it has no value to give, and that value is then NULL;
            // text() would make an error of it.
            auto since = stmt->optional_text(0);
            if (!since) return std::unexpected(since.error());
            c.reread_since = std::move(*since);
        }
    }
    return c;
}

Json to_json(std::string_view backup_id, const Coverage& c) {
    Json out = Json::object();
    out["backup_id"] = backup_id;
    // Null says that no check has found files yet, which a 0 would not tell apart from a count.
    out["files"] = c.files ? Json(*c.files) : Json(nullptr);
    out["fingerprinted"] = c.fingerprinted;
    out["reread_since"] = c.reread_since ? Json(*c.reread_since) : Json(nullptr);
    if (c.verification)
        out["verification"] = Json{{"started_at", c.verification->started_at},
                                   {"files", c.verification->files},
                                   {"read", c.verification->read},
                                   {"elsewhere", c.verification->elsewhere}};
    else
        out["verification"] = nullptr;
    return out;
}

}  // namespace talmira
