/*
 * Keeps the fingerprints of a backup's files in memory and writes the results of checks to SQLite.
 * load_fingerprints fills a Fingerprints table, with or without the contents, and load_contents
 * adds the contents of chosen rows later. Lookups go through a hash index built on the first find,
 * which stores row positions and so depends on rows staying where they are. record_batch commits
 * renames and saves on their own, while record_check puts the fingerprints, the history row, the
 * file names and the backup's last status into one transaction. load_check_files reads a recorded
 * check back.
 */
#include "core/fingerprint_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "core/row_reader.h"

namespace talmira {

// A row without marks has no RowMarks object, so a shared empty optional stands in and the caller
// gets a reference either way.
const std::optional<std::string>& StoredFingerprint::vanished_at() const {
    static const std::optional<std::string> none;
    return marks ? marks->vanished_at : none;
}

const std::optional<std::string>& StoredFingerprint::changed_hash() const {
    static const std::optional<std::string> none;
    return marks ? marks->changed_hash : none;
}

// Empty also when the row was loaded without contents, so load_contents has to come first wherever
// an absent hash would be taken for an answer.
const std::optional<Digest>& StoredFingerprint::hash() const {
    static const std::optional<Digest> none;
    return content ? content->hash : none;
}

const std::optional<ContentFacts>& StoredFingerprint::facts() const {
    static const std::optional<ContentFacts> none;
    return content ? content->facts : none;
}

// A new hash under an unchanged mtime is unexpected; under a new mtime it is so only for
// append_only. The row's content must be loaded: an empty optional differs from any digest, so a
// row without one would count as changed.
bool is_unexpected_change(const StoredFingerprint& stored, Instant mtime, const Digest& hash,
                          bool append_only) {
    return (append_only || stored.mtime == mtime) && stored.hash() != hash;
}

void Fingerprints::reserve(std::size_t rows) {
    rows_.reserve(rows);
}

void Fingerprints::index() const {
    // At most half the slots taken, so that a search ends soon at a free one; a power of two,
    // so that a mask takes a hash to a slot.
    if (2 * rows_.size() <= slots_.size()) return;
    // A slot holds a row's position plus one, which leaves 0 to mean free. For 100 rows, 200 is
    // rounded up to 256 slots, and that serves until there are more than 128 rows.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 2 * rows_.size())), 0);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        slots_[slot_of(rows_[i].key)] = static_cast<std::uint32_t>(i + 1);
}

// Linear probing: gives the slot that holds the key or, when it is absent, the free slot where it
// would go. The loop ends only because index and add_new keep at least half the slots free, and
// slots_ must not be empty, or the mask would be meaningless.
std::size_t Fingerprints::slot_of(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(key)&mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0 || rows_[slot - 1].key == key) return at;
    }
}

// Replaces a known key's row in place, so its position and its index slot stay right. The row
// takes over the old key, whose text keys_ already holds, instead of the caller's view.
void Fingerprints::add(std::string_view key, StoredFingerprint row) {
    if (const StoredFingerprint* old = find(key)) {
        row.key = old->key;
        rows_[position(*old)] = std::move(row);
        return;
    }
    add_new(key, std::move(row));
}

// The key must be new: nothing here looks for it, and a repeated one would leave two rows with
// only the later found. Pointers from an earlier find may dangle after this, as rows_ can move
// when it grows.
void Fingerprints::add_new(std::string_view key, StoredFingerprint row) {
    row.key = keys_.keep(key);
    rows_.push_back(std::move(row));
    // An index made already takes the row; otherwise the first find makes it with all rows.
    if (slots_.empty()) return;
    // The 129th row is too much for 256 slots (258 > 256): the index is dropped, and the next find
    // builds one of 512 slots for all the rows.
    if (2 * rows_.size() > slots_.size()) {
        slots_.clear();
        return;
    }
    // The size after push_back is already the new row's position plus one, the form slots_ keeps.
    slots_[slot_of(rows_.back().key)] = static_cast<std::uint32_t>(rows_.size());
}

// The row must be one of this table's own, since its position is what leads to the entry to
// change. Rows point into contents_, so its elements must keep their addresses while it grows. A
// content set before is left in contents_ and merely no longer pointed to.
void Fingerprints::set_content(const StoredFingerprint& row, StoredContent content) {
    rows_[position(row)].content = &contents_.emplace_back(content);
}

const StoredFingerprint* Fingerprints::find(std::string_view key) const {
    // Without rows index() makes no slots, and slot_of cannot search an empty array.
    if (rows_.empty()) return nullptr;
    index();
    const std::uint32_t slot = slots_[slot_of(key)];
    return slot == 0 ? nullptr : &rows_[slot - 1];
}

// For callers that read rows in about the order of the table: the guess costs one comparison, and
// a wrong or out-of-range one falls back to the index.
const StoredFingerprint* Fingerprints::find_near(std::size_t position, std::string_view key) const {
    if (position < rows_.size() && rows_[position].key == key) return &rows_[position];
    return find(key);
}

namespace {

// A null content_kind leaves facts empty, so a file whose kind was not recorded stays distinct
// from one with a code.
StoredContent content_of(std::string_view hash, std::optional<std::int64_t> kind) {
    StoredContent content{.hash = digest_from_hex(hash)};
    if (kind) content.facts = facts_from_code(*kind);
    return content;
}

}  // namespace

std::expected<Fingerprints, std::string> load_fingerprints(const Db::Guard& db,
                                                           std::string_view backup_id,
                                                           bool contents) {
    // Counted first: the rows' array is made once at its size, not grown through copies
    // that would hold it twice.
    auto count = sqlite::Statement::prepare(db.connection(),
                                            "SELECT (SELECT count(*) FROM file_hashes WHERE "
                                            "backup_id = ?1), (SELECT count(*) FROM file_hashes)");
    if (!count) return std::unexpected(count.error());
    count->bind(1, backup_id);
    if (auto row = count->step(); !row || !*row)
        return std::unexpected(row ? std::string("no count of fingerprints") : row.error());
    std::int64_t rows = 0, all_rows = 0;
    RowReader counted(*count);
    counted.integer(rows);
    counted.integer(all_rows);
    if (counted.error()) return std::unexpected(*counted.error());

    // A backup that holds most of the rows is read in one pass over the table, in half the
    // time of finding each row through the key's index; a smaller one through the index.
    // (The rows come in the order they were first saved, which is the order the walk found
    // their files in: the check finds most of them beside the one before.)
    const bool most = 2 * rows >= all_rows;
    std::string sql = "SELECT rel_path, size, mtime, last_hashed, vanished_at, changed_hash";
    if (contents) sql += ", hash, content_kind";
    // The unary plus keeps SQLite from using an index for that term, which forces the pass over
    // the table. With 600 of 1000 rows, 1200 >= 1000 takes the pass; with 400, 800 falls short and
    // the index is used.
    sql +=
        most ? " FROM file_hashes WHERE +backup_id = ?1" : " FROM file_hashes WHERE backup_id = ?1";
    auto stmt = sqlite::Statement::prepare(db.connection(), sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    Fingerprints out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        std::string_view path, mtime, hash;
        std::optional<std::string_view> last_hashed;
        StoredFingerprint stored;
        RowMarks marks;
        std::optional<std::int64_t> kind;
        // The columns are read by position, so these calls must follow the order of the SELECT;
        // hash and content_kind stand last because they are there only with contents. The views
        // are used up before the next step, when SQLite may reuse their memory.
        RowReader r(*stmt);
        r.text_view(path);
        r.integer(stored.size);
        r.text_view(mtime);
        r.optional_text_view(last_hashed);
        r.optional_text(marks.vanished_at);
        r.optional_text(marks.changed_hash);
        if (contents) {
            r.text_view(hash);
            r.optional_integer(kind);
        }
        if (r.error()) return std::unexpected(*r.error());
        stored.mtime = parse_stored_time(mtime);
        // Run starts are written as stored times; any other readable time still orders.
        if (last_hashed)
            if (auto at = parse_rfc3339(*last_hashed)) stored.last_hashed = *at;
        // Allocated only when there is a mark to hold, so that a row without marks costs one null
        // pointer.
        if (marks.vanished_at || marks.changed_hash)
            stored.marks = std::make_unique<const RowMarks>(std::move(marks));
        // add_new skips the search for a duplicate: a path occurs once per backup, as the upsert's
        // conflict target below requires.
        out.add_new(path, std::move(stored));
        if (contents) out.set_content(*(out.end() - 1), content_of(hash, kind));
    }
}

// Fills in the content of the rows named by `keys`; a key not in the table and a row that has its
// content already are passed over. With 1000 rows, 50 keys are looked up one by one (500 < 1000),
// while 100 keys take the single pass over the backup's rows.
std::expected<void, std::string> load_contents(const Db::Guard& db, std::string_view backup_id,
                                               Fingerprints& rows,
                                               std::span<const std::string_view> keys) {
    if (keys.empty()) return {};
    // One look up the key's index costs about what a tenth of a pass over every row does.
    if (keys.size() * 10 < rows.size()) {
        auto stmt = sqlite::Statement::prepare(
            db.connection(),
            "SELECT hash, content_kind FROM file_hashes WHERE backup_id = ?1 AND rel_path = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        for (const auto key : keys) {
            const StoredFingerprint* row = rows.find(key);
            if (!row || row->content) continue;
            stmt->reset().bind(1, backup_id).bind(2, key);
            auto found = stmt->step();
            if (!found) return std::unexpected(found.error());
            if (!*found) continue;  // not there: the row says nothing of a content
            std::string_view hash;
            std::optional<std::int64_t> kind;
            RowReader r(*stmt);
            r.text_view(hash);
            r.optional_integer(kind);
            if (r.error()) return std::unexpected(*r.error());
            rows.set_content(*row, content_of(hash, kind));
        }
        return {};
    }
    // Marks by position, which holds through the pass because set_content neither adds nor moves
    // rows.
    std::vector<bool> wanted(rows.size(), false);
    for (const auto key : keys)
        if (const StoredFingerprint* row = rows.find(key)) wanted[rows.position(*row)] = true;
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT rel_path, hash, content_kind FROM file_hashes WHERE +backup_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    // Where the next row is expected. The pass usually meets rows in the order they were loaded,
    // so each tends to follow the one found last; a path not in the table leaves the guess as it
    // was.
    std::size_t near = 0;
    for (;;) {
        auto found = stmt->step();
        if (!found) return std::unexpected(found.error());
        if (!*found) return {};
        std::string_view path, hash;
        std::optional<std::int64_t> kind;
        RowReader r(*stmt);
        r.text_view(path);
        r.text_view(hash);
        r.optional_integer(kind);
        if (r.error()) return std::unexpected(*r.error());
        const StoredFingerprint* row = rows.find_near(near, path);
        if (!row) continue;
        near = rows.position(*row) + 1;
        if (wanted[rows.position(*row)] && !row->content)
            rows.set_content(*row, content_of(hash, kind));
    }
}

namespace {

// Prepares `sql` once; each call binds its parameters anew and runs it.
class Reused {
  public:
    Reused(sqlite3* db, const char* sql) : db_(db), sql_(sql) {}

    template <class Bind>
    std::expected<void, std::string> run(const Bind& bind) {
        // Prepared at the first run, not in the constructor, so a write whose list is empty costs
        // no statement.
        if (!stmt_) {
            auto prepared = sqlite::Statement::prepare(db_, sql_);
            if (!prepared) return std::unexpected(prepared.error());
            stmt_.emplace(std::move(*prepared));
        }
        bind(stmt_->reset());
        return stmt_->run();
    }

  private:
    sqlite3* db_;
    // Only the pointer is kept: the text must live until the first run, as a literal does.
    const char* sql_;
    std::optional<sqlite::Statement> stmt_;
};

// Applies the lists in a fixed order and stops at the first failure, so the caller must hold a
// transaction and not commit it then. Renames come first, so a save under the new path updates the
// moved row instead of inserting another. They run in the order given, and a path still taken
// makes one fail: with a to b and b to c, the second has to come first.
std::expected<void, std::string> write_fingerprints(sqlite3* db, std::string_view backup_id,
                                                    const FingerprintWrites& w) {
    Reused rename(db,
                  "UPDATE file_hashes SET rel_path = ?3 WHERE backup_id = ?1 AND rel_path = ?2");
    for (const auto& [from, to] : w.renames)
        if (auto r = rename.run(
                [&](sqlite::Statement& s) { s.bind(1, backup_id).bind(2, from).bind(3, to); });
            !r)
            return r;
    // A row marked replaced keeps the fingerprint it had when its new content comes; one
    // already kept stays, so a file changed twice keeps the content from before the wave.
    Reused save(db,
                "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen, "
                "last_hashed, content_kind, replaced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, "
                "CASE WHEN ?8 THEN ?6 END) ON CONFLICT(backup_id, rel_path) DO UPDATE SET size = "
                "excluded.size, mtime = excluded.mtime, hash = excluded.hash, last_seen = "
                "excluded.last_seen, last_hashed = excluded.last_hashed, vanished_at = NULL, "
                "changed_hash = NULL, content_kind = excluded.content_kind, previous_hash = CASE "
                "WHEN (?8 OR replaced_at IS NOT NULL) AND previous_hash IS NULL AND hash != "
                "excluded.hash THEN hash ELSE previous_hash END, replaced_at = CASE WHEN ?8 THEN "
                "coalesce(replaced_at, excluded.last_seen) ELSE replaced_at END");
    // Most saves confirm the content the row has: written without naming the fingerprint or
    // the marks, they leave the content index (idx_file_hashes_content) alone, which SQLite
    // would otherwise rewrite for each of them.
    Reused confirm(db,
                   "UPDATE file_hashes SET size = ?3, mtime = ?4, last_seen = ?6, last_hashed = "
                   "?6, content_kind = ?7 WHERE backup_id = ?1 AND rel_path = ?2 AND hash = ?5 "
                   "AND vanished_at IS NULL AND changed_hash IS NULL AND ?8 = 0");
    // (?8, whether the previous fingerprint is kept, is named so that both statements bind
    // alike: a save that keeps one never merely confirms.)
    for (const auto* values : {&w.saves, &w.replacements})
        for (const auto& v : *values) {
            // SQLite integers are signed 64-bit, so a larger size would turn negative in the cast
            // below. One such size fails the whole write.
            if (v.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(std::string("file size out of range"));
            // Both statements take the same parameters.
            const auto bind = [&](sqlite::Statement& s) {
                s.bind(1, backup_id)
                    .bind(2, v.rel_path)
                    .bind(3, static_cast<std::int64_t>(v.size))
                    .bind(4, v.mtime)
                    .bind(5, v.hash)
                    .bind(6, w.seen_at)
                    .bind(7, facts_code(v.facts))
                    .bind(8, static_cast<std::int64_t>(v.keep_previous));
            };
            // The UPDATE matches no row when the hash differs, a mark is set, the previous
            // fingerprint is to be kept or the row is missing; the full save then follows.
            // sqlite3_changes tells of the latest statement only, so it has to be read right after
            // the run.
            if (v.confirms) {
                if (auto confirmed = confirm.run(bind); !confirmed) return confirmed;
                if (sqlite3_changes(db) > 0) continue;
            }
            // In the DO UPDATE part a plain column name is the row's old value and `excluded` the
            // new one. With keep_previous, a stored hash A and a saved B leave hash B and
            // previous_hash A; a later C leaves hash C and still A. Saving A over A keeps no
            // previous hash, as nothing was replaced. The save also clears both marks, since the
            // file was seen with a content now accepted.
            if (auto r = save.run(bind); !r) return r;
        }
    // After the saves, so a path in both lists ends up deleted. Deleting a path that has no row is
    // no error.
    Reused remove(db, "DELETE FROM file_hashes WHERE backup_id = ?1 AND rel_path = ?2");
    for (auto key : w.deletes)
        if (auto r = remove.run([&](sqlite::Statement& s) { s.bind(1, backup_id).bind(2, key); });
            !r)
            return r;
    // The differing hash goes to changed_hash while hash, size and mtime stay, so the row still
    // holds the accepted content to compare with. A file found changed exists, hence the cleared
    // vanished_at.
    Reused changed(db,
                   "UPDATE file_hashes SET changed_hash = ?3, vanished_at = NULL, last_seen = ?4, "
                   "last_hashed = ?4 WHERE backup_id = ?1 AND rel_path = ?2");
    for (const auto& c : w.changed)
        if (auto r = changed.run([&](sqlite::Statement& s) {
                s.bind(1, backup_id).bind(2, c.rel_path).bind(3, c.changed_hash).bind(4, w.seen_at);
            });
            !r)
            return r;
    // Rows marked with the run's start, each once: vanished, then reached by a wave of changes.
    for (const auto& [sql, keys] :
         {std::pair{"UPDATE file_hashes SET vanished_at = ?3 WHERE backup_id = ?1 AND rel_path = "
                    "?2 AND vanished_at IS NULL",
                    &w.vanished},
          std::pair{"UPDATE file_hashes SET replaced_at = coalesce(replaced_at, ?3) WHERE "
                    "backup_id = ?1 AND rel_path = ?2",
                    &w.replaced}}) {
        // Both statements keep the time already there: a file missing in two runs in a row keeps
        // the start of the first.
        Reused mark(db, sql);
        for (auto key : *keys)
            if (auto r = mark.run([&](sqlite::Statement& s) {
                    s.bind(1, backup_id).bind(2, key).bind(3, w.seen_at);
                });
                !r)
                return r;
    }
    return {};
}

// The fingerprints kept from before a wave of changes, once they are older than they are
// kept. Through the index of marked rows: a check of a large backup pays nothing for it.
std::expected<void, std::string> expire_previous(sqlite3* db, std::string_view backup_id,
                                                 std::string_view seen_at) {
    // A time that cannot be read expires nothing and is not an error, so the check is still
    // recorded.
    const auto at = parse_rfc3339(seen_at);
    if (!at) return {};
    auto stmt = sqlite::Statement::prepare(
        db,
        "UPDATE file_hashes SET previous_hash = NULL, replaced_at = NULL WHERE backup_id = ?1 AND "
        "replaced_at IS NOT NULL AND replaced_at < ?2");
    if (!stmt) return std::unexpected(stmt.error());
    // The comparison is between texts, so it follows time only while replaced_at, written from
    // seen_at, has the form format_rfc3339 gives. Clearing replaced_at also ends the keeping: a
    // later change of content no longer saves the old hash unless asked to.
    stmt->bind(1, backup_id)
        .bind(2, format_rfc3339(Instant{at->seconds - kPreviousKeptSeconds, at->nanos}));
    return stmt->run();
}

// The first kFileNamesPerKind names of each kind, in path order.
std::expected<void, std::string> write_file_names(sqlite3* db, std::int64_t check_id,
                                                  const CheckOutcome& o) {
    Reused insert(db,
                  "INSERT INTO check_files (check_id, kind, rel_path, moved_from) VALUES (?1, ?2, "
                  "?3, ?4)");
    // (name, where it moved from) of one kind; only moved files have the second.
    using Named = std::pair<std::string_view, std::optional<std::string_view>>;
    // Takes the list by value because partial_sort reorders it. Only the first n places get
    // sorted: were the limit 3, the names d, a, c, b would give a, b, c. The totals stand in the
    // checks row, so they may exceed the number of names.
    const auto write_kind = [&](const char* kind,
                                std::vector<Named> kept) -> std::expected<void, std::string> {
        const auto n = std::min(kept.size(), kFileNamesPerKind);
        std::ranges::partial_sort(kept, kept.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            if (auto r = insert.run([&](sqlite::Statement& s) {
                    s.bind(1, check_id).bind(2, kind).bind(3, kept[i].first);
                    // A parameter left unbound is NULL in SQLite, which is what moved_from holds
                    // for the other kinds.
                    if (kept[i].second) s.bind(4, *kept[i].second);
                });
                !r)
                return r;
        return {};
    };
    for (const auto& [kind, names] : {std::pair{"changed", &o.changed_files},
                                      {"missing", &o.missing_files},
                                      {"unreadable", &o.unreadable_files},
                                      {"replaced", &o.replaced_files},
                                      {"encrypted", &o.encrypted_files}}) {
        std::vector<Named> kept;
        kept.reserve(names->size());
        for (const auto& name : *names) kept.emplace_back(name, std::nullopt);
        if (auto r = write_kind(kind, std::move(kept)); !r) return r;
    }
    // The new path comes first in the pair, so moved files are ordered and cut off by where they
    // are now.
    std::vector<Named> moved;
    moved.reserve(o.moved_files.size());
    for (const auto& [to, from] : o.moved_files) moved.emplace_back(to, from);
    return write_kind("moved", std::move(moved));
}

// Adds the history row and its file names, then copies the result to the backup's own row. A
// failed check is recorded too. The steps rely on the caller's transaction to appear together.
std::expected<std::int64_t, std::string> write_record(sqlite3* db, const CheckOutcome& o,
                                                      const Backup& backup) {
    const CheckRun& row = o.run;
    const auto status = to_text(row.status);
    Reused history(
        db,
        "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
        "files_scanned, files_sampled, files_changed_unexpectedly, files_missing, "
        "newest_file_at, files_unreadable, files_moved, reasons, kind, files_healed, "
        "files_date_changed, files_known, files_encrypted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    const std::string reasons = reasons_text(row.reasons);
    auto r = history.run([&](sqlite::Statement& s) {
        s.bind(1, row.backup_id)
            .bind(2, row.started_at)
            .bind(3, row.finished_at)
            .bind(4, status)
            .bind(5, row.message)
            .bind(6, row.files_scanned)
            .bind(7, row.files_sampled)
            .bind(8, row.files_changed_unexpectedly)
            .bind(9, row.files_missing)
            .bind(10, row.newest_file_at)
            .bind(11, row.files_unreadable)
            .bind(12, row.files_moved)
            .bind(13, reasons)
            .bind(14, to_text(row.kind))
            .bind(15, row.files_healed)
            .bind(18, row.files_encrypted);
        // Left NULL when the run did not establish the number, which keeps unknown apart from
        // zero.
        if (row.files_date_changed) s.bind(16, *row.files_date_changed);
        if (row.files_known) s.bind(17, *row.files_known);
    });
    if (!r) return std::unexpected(r.error());
    // Read before the file names are written, because each insert into check_files may change the
    // last rowid.
    const std::int64_t check_id = sqlite3_last_insert_rowid(db);
    if (r = write_file_names(db, check_id, o); !r) return std::unexpected(r.error());
    Reused verdict(
        db,
        "UPDATE backups SET last_check_at = ?1, last_status = ?2, last_message = ?3, "
        "last_reasons = ?7, root_volume = CASE WHEN path = ?6 THEN coalesce(?5, root_volume) ELSE "
        "root_volume END WHERE id = ?4");
    // The volume belongs to the folder the run looked at: once the user has pointed the
    // backup at another folder, it says nothing about that one.
    r = verdict.run([&](sqlite::Statement& s) {
        s.bind(1, row.finished_at).bind(2, status).bind(3, row.message).bind(4, backup.id);
        // Unbound, ?5 is NULL, and coalesce then keeps the volume stored before.
        if (o.root_volume) s.bind(5, *o.root_volume);
        s.bind(6, backup.path).bind(7, reasons);
    });
    if (!r) return std::unexpected(r.error());
    // Only a full run that ended without a failure removes the backup's verifications rows; after
    // any other they stay.
    if (!o.full || o.failure) return check_id;
    Reused ended(db, "DELETE FROM verifications WHERE backup_id = ?1");
    r = ended.run([&](sqlite::Statement& s) { s.bind(1, backup.id); });
    if (!r) return std::unexpected(r.error());
    return check_id;
}

}  // namespace

// An unknown backup gives none, not an error, just as one without a recorded volume does.
std::expected<std::optional<std::string>, std::string> load_root_volume(
    const Db::Guard& db, std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(db.connection(),
                                           "SELECT root_volume FROM backups WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return stmt->optional_text(0);
}

// The fingerprints go by outcome.run.backup_id and the last status by backup.id, so both must name
// the same backup. An early return leaves the transaction uncommitted, so no fingerprint changes
// without the check that explains it.
std::expected<std::int64_t, std::string> record_check(const Db::Guard& db,
                                                      const CheckOutcome& outcome,
                                                      const Backup& backup,
                                                      const FingerprintWrites& writes) {
    sqlite3* c = db.connection();
    auto tx = sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = write_fingerprints(c, outcome.run.backup_id, writes); !r)
        return std::unexpected(r.error());
    if (auto r = expire_previous(c, outcome.run.backup_id, writes.seen_at); !r)
        return std::unexpected(r.error());
    auto check_id = write_record(c, outcome, backup);
    if (!check_id) return check_id;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return check_id;
}

std::expected<void, std::string> record_batch(const Db::Guard& db, std::string_view backup_id,
                                              const FingerprintWrites& writes) {
    // The rest of `writes` belongs to the run's record: a file found changed is marked only
    // with the record that names it.
    const FingerprintWrites batch{
        .seen_at = writes.seen_at, .renames = writes.renames, .saves = writes.saves};
    // Committed by itself, so these saves remain even if the run never reaches record_check.
    sqlite3* c = db.connection();
    auto tx = sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = write_fingerprints(c, backup_id, batch); !r) return r;
    return tx->commit();
}

// An id with no check gives an empty optional, while a check without named files gives every group
// with empty paths.
std::expected<std::optional<std::vector<CheckFileNames>>, std::string> load_check_files(
    const Db::Guard& db, std::int64_t check_id) {
    auto totals = sqlite::Statement::prepare(
        db.connection(),
        "SELECT files_changed_unexpectedly, files_missing, files_unreadable, files_moved, "
        "files_healed, coalesce(files_date_changed, 0), files_encrypted, reasons FROM checks "
        "WHERE id = ?1");
    if (!totals) return std::unexpected(totals.error());
    totals->bind(1, check_id);
    auto found = totals->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<std::vector<CheckFileNames>>();
    // The order of the groups is the order of the count columns in the SELECT above, because the
    // loop below fills the totals by position. A group with `from` set gets an old path beside
    // each path.
    std::vector<CheckFileNames> files{{.kind = "changed"},
                                      {.kind = "missing"},
                                      {.kind = "unreadable"},
                                      {.kind = "moved", .from = std::vector<std::string>()},
                                      {.kind = "healed", .from = std::vector<std::string>()},
                                      {.kind = "replaced"},
                                      {.kind = "encrypted"}};
    RowReader counts(*totals);
    for (auto& group : files) counts.integer(group.total);
    std::string reasons;
    counts.text(reasons);
    if (counts.error()) return std::unexpected(*counts.error());
    // Files whose date changed are named only when they were a wave of changes.
    if (!reasons_from_text(reasons).has(Reason::mass_change))
        for (auto& group : files)
            if (group.kind == "replaced") group.total = 0;

    auto names = sqlite::Statement::prepare(
        db.connection(),
        "SELECT kind, rel_path, moved_from FROM check_files WHERE check_id = ?1 ORDER BY kind, "
        "rel_path");
    if (!names) return std::unexpected(names.error());
    names->bind(1, check_id);
    for (;;) {
        auto row = names->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::vector<CheckFileNames>>(std::move(files));
        std::string kind, path;
        std::optional<std::string> from;
        RowReader r(*names);
        r.text(kind);
        r.text(path);
        r.optional_text(from);
        if (r.error()) return std::unexpected(*r.error());
        // A kind that matches no group is skipped. The break is needed, since path and from have
        // been moved out by then.
        for (auto& group : files) {
            if (group.kind != kind) continue;
            group.paths.push_back(std::move(path));
            // A missing origin is stored as an empty string so that from[i] keeps belonging to
            // paths[i].
            if (group.from) group.from->push_back(std::move(from).value_or(""));
            break;
        }
    }
}

}  // namespace talmira
