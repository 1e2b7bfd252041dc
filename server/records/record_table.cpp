/*
 * Stores fixed-maximum-length records as rows of an SQLite table and walks them with a cursor.
 * Opening goes through SetupStmt and prepare_schema, which throw; after that, statement() prepares
 * each query on first use and find(), take_row() and run_write() execute it, logging failures.
 * Reads and inserts place the cursor (cursor_key_, cursor_pos_), and the relative seeks, update
 * and remove start from it, so one of them must have succeeded first. placed_ and has_record_ are
 * separate so that a deleted record still marks a place in key order.
 */
#include "server/records/record_table.h"

#include <spdlog/spdlog.h>

#include <cassert>
#include <cctype>
#include <cstring>

#include "server/common/common.h"

namespace karven::host {

namespace {

// Marks a database file as one of our record files, so that opening some
// other SQLite file by mistake is refused instead of being written into.
constexpr int record_file_application_id = 0x4b52564e;

// Must run before another call on db, since the message belongs to the latest one. db is null when
// SQLite could not even allocate a handle; then only the result code can be explained.
std::string describe(sqlite3 *db, int rc)
{
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) {
        if (int e = sqlite3_system_errno(db); e != 0) reason += std::string(" (") + std::strerror(e) + ")";
    }
    return reason;
}

// Statements used while opening; a failure throws StartupError for `label`.
class SetupStmt {
public:
    // If this throws, the destructor does not run, but nothing leaks: SQLite sets st_ to null when
    // preparing fails.
    SetupStmt(sqlite3 *db, const std::string &sql, const std::string &label) : db_(db)
    {
        if (int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); rc != SQLITE_OK)
            throw StartupError(label + ": " + describe(db, rc));
    }
    ~SetupStmt() { sqlite3_finalize(st_); }
    SetupStmt(const SetupStmt &) = delete;
    SetupStmt &operator=(const SetupStmt &) = delete;

    SetupStmt &bind(int i, const std::string &text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be passed.
        sqlite3_bind_text(st_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    SetupStmt &bind(int i, sqlite3_int64 v)
    {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // True on a row (column 0 then in value), false when done.
    bool step(const std::string &label, sqlite3_int64 *value = nullptr)
    {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) {
            if (value) *value = sqlite3_column_int64(st_, 0);
            return true;
        }
        if (rc != SQLITE_DONE) throw StartupError(label + ": " + describe(db_, rc));
        return false;
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

void setup_exec(sqlite3 *db, const std::string &sql, const std::string &label)
{
    SetupStmt st(db, sql, label);
    while (st.step(label)) {
    }
}

// The result stays 0 when the query yields no row.
sqlite3_int64 setup_scalar(sqlite3 *db, const std::string &sql, const std::string &label)
{
    SetupStmt st(db, sql, label);
    sqlite3_int64 v = 0;
    st.step(label, &v);
    return v;
}

// A table name cannot be bound as a parameter and is pasted into the SQL between double quotes, so
// only ASCII-style identifier characters pass and no quote can end the identifier early. dfa_meta
// is the bookkeeping table, and SQLite reserves the sqlite_ prefix.
bool valid_table_name(const std::string &t)
{
    if (t.empty() || std::isdigit(static_cast<unsigned char>(t[0]))) return false;
    for (char c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return t != "dfa_meta" && t.rfind("sqlite_", 0) != 0;
}

}  // namespace

// For example, the 8 bytes "ANNA", NUL, "xyz" give "ANNA"; 4 bytes "ANNA" without a NUL give all
// four.
std::string record_key(const void *data, unsigned len)
{
    const char *p = static_cast<const char *>(data);
    const void *nul = std::memchr(p, '\0', len);
    return std::string(p, nul ? static_cast<const char *>(nul) - p : len);
}

RecordTable::RecordTable(sqlite3 *db, bool owns_db, std::string table, std::string name, unsigned reclen)
    : db_(db), owns_db_(owns_db), table_(std::move(table)), name_(std::move(name)), reclen_(reclen)
{
}

// Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones. Slots never prepared are null, which finalize ignores.
RecordTable::~RecordTable()
{
    for (sqlite3_stmt *st : stmts_) sqlite3_finalize(st);
    if (owns_db_) sqlite3_close(db_);
}

std::unique_ptr<RecordTable> RecordTable::open_file(const std::filesystem::path &path, std::string name,
                                                    unsigned reclen)
{
    const std::string label = path.string();
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(label.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The reason is copied out before the close, because SQLite usually returns a handle even
        // when opening fails, and that handle holds the message and must still be closed.
        std::string reason = describe(db, rc);
        sqlite3_close(db);
        throw StartupError(label + ": " + reason);
    }
    // From here the table owns db and closes it if opening fails.
    std::unique_ptr<RecordTable> t(new RecordTable(db, true, "records", std::move(name), reclen));
    if (reclen == 0) throw StartupError(label + ": record length 0");
    sqlite3_extended_result_codes(db, 1);
    // Another connection's lock is waited for up to 2 seconds before a statement fails as busy.
    sqlite3_busy_timeout(db, 2000);

    // The first statement reads the header: a file that is no database fails here.
    const bool fresh = setup_scalar(db, "SELECT count(*) FROM sqlite_schema", label) == 0;
    if (!fresh && setup_scalar(db, "PRAGMA application_id", label) != record_file_application_id)
        throw StartupError(label + ": a database that is not a record file of this host");
    if (sqlite3_db_readonly(db, "main") == 1) throw StartupError(label + ": the file is read-only");
    setup_exec(db, "PRAGMA journal_mode=WAL", label);
    // Every call commits, and a user may be told at once that what he did is
    // stored: FULL syncs the log at each commit, so not even a power cut
    // takes back a write that was acknowledged.
    setup_exec(db, "PRAGMA synchronous=FULL", label);
    // If opening stops between this and the creation of the tables, the file still has an empty
    // schema, counts as fresh next time and is stamped again.
    if (fresh) setup_exec(db, "PRAGMA application_id=" + std::to_string(record_file_application_id), label);
    t->prepare_schema(label);
    return t;
}

std::unique_ptr<RecordTable> RecordTable::open_in(sqlite3 *db, const std::string &table, unsigned reclen)
{
    // The file name is empty for an in-memory or temporary database; the label then starts with
    // "(database)".
    const char *file = db ? sqlite3_db_filename(db, "main") : nullptr;
    const std::string label = std::string(file && *file ? file : "(database)") + " table " + table;
    if (!db) throw StartupError(label + ": no database");
    if (!valid_table_name(table)) throw StartupError(label + ": not a usable table name");
    if (reclen == 0) throw StartupError(label + ": record length 0");
    std::unique_ptr<RecordTable> t(new RecordTable(db, false, table, table, reclen));
    t->prepare_schema(label);
    return t;
}

// Creates the table on first use and checks the record length it was made
// with.  A savepoint, so it also works inside a caller's open transaction.
void RecordTable::prepare_schema(const std::string &label)
{
    // Outside the try block on purpose: if the savepoint cannot be made, there is nothing to roll
    // back.
    setup_exec(db_, "SAVEPOINT dfa_open", label);
    try {
        const std::string q = "\"" + table_ + "\"";
        setup_exec(db_, "CREATE TABLE IF NOT EXISTS dfa_meta(name TEXT PRIMARY KEY, reclen INTEGER NOT NULL)", label);
        sqlite3_int64 stored = 0;
        // The temporary statement is finalized at the end of this expression, so no read is left
        // pending when the savepoint is released or rolled back.
        bool known =
            SetupStmt(db_, "SELECT reclen FROM dfa_meta WHERE name = ?1", label).bind(1, table_).step(label, &stored);
        if (!known) {
            // Checked before the CREATE below, whose IF NOT EXISTS would silently accept a table
            // that somebody else made under this name.
            bool exists = SetupStmt(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", label)
                              .bind(1, table_)
                              .step(label);
            if (exists) throw StartupError(label + ": a table that is not a record file");
            SetupStmt(db_, "INSERT INTO dfa_meta(name, reclen) VALUES (?1, ?2)", label)
                .bind(1, table_)
                .bind(2, static_cast<sqlite3_int64>(reclen_))
                .step(label);
        } else if (stored != reclen_) {
            // A table made with length 128 and opened with 256 ends here; the stored length is
            // never changed to fit.
            throw StartupError(label + ": opened with record length " + std::to_string(reclen_) +
                               ", but its records are " + std::to_string(stored) + " bytes long");
        }
        // AUTOINCREMENT keeps a deleted highest pos from being handed out again, so a position
        // held by a caller cannot come to mean a newer record. NOCASE on the column applies to the
        // comparisons and the index alike, and folds ASCII letters only.
        setup_exec(db_,
                   "CREATE TABLE IF NOT EXISTS " + q +
                       "(pos INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL COLLATE NOCASE,"
                       " data BLOB NOT NULL)",
                   label);
        // Matches the ORDER BY of the seek statements, so each finds its row by an index search
        // without sorting.
        setup_exec(db_, "CREATE INDEX IF NOT EXISTS \"" + table_ + "_key\" ON " + q + "(key, pos)", label);
        setup_exec(db_, "RELEASE dfa_open", label);
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then removes it. The
        // result is ignored so that the original exception reaches the caller.
        sqlite3_exec(db_, "ROLLBACK TO dfa_open; RELEASE dfa_open", nullptr, nullptr, nullptr);
        throw;
    }
}

// Returns the cached statement or prepares it now. On failure the slot stays null, so callers must
// test for null, and the next call tries again.
sqlite3_stmt *RecordTable::statement(Stmt which)
{
    if (stmts_[which]) return stmts_[which];
    const std::string t = "\"" + table_ + "\"";
    const std::string sel = "SELECT pos, key, data FROM " + t;
    const std::string up = " ORDER BY key, pos LIMIT 1";
    // Both columns are reversed, so going down enters a group of duplicates at its newest record.
    const std::string down = " ORDER BY key DESC, pos DESC LIMIT 1";
    std::string sql;
    switch (which) {
    case s_equal:
        sql = sel + " WHERE key = ?1" + up;
        break;
    case s_greater:
        sql = sel + " WHERE key > ?1" + up;
        break;
    case s_gte:
        sql = sel + " WHERE key >= ?1" + up;
        break;
    case s_first:
        sql = sel + up;
        break;
    case s_last:
        sql = sel + down;
        break;
    case s_less:
        sql = sel + " WHERE key < ?1" + down;
        break;
    case s_next_same:
        sql = sel + " WHERE key = ?1 AND pos > ?2" + up;
        break;
    case s_previous_same:
        sql = sel + " WHERE key = ?1 AND pos < ?2" + down;
        break;
    case s_at:
        sql = sel + " WHERE pos = ?1";
        break;
    case s_insert:
        sql = "INSERT INTO " + t + "(key, data) VALUES (?1, ?2)";
        break;
    case s_update:
        // The key is rewritten together with the data so the index follows the record; pos stays
        // the same.
        sql = "UPDATE " + t + " SET key = ?1, data = ?2 WHERE pos = ?3";
        break;
    case s_delete:
        sql = "DELETE FROM " + t + " WHERE pos = ?1";
        break;
    case s_count:
        assert(false);
        return nullptr;
    }
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmts_[which], nullptr) != SQLITE_OK) {
        log_sqlite("prepare");
        stmts_[which] = nullptr;
    }
    return stmts_[which];
}

void RecordTable::log_sqlite(const char *what) const
{
    spdlog::error("{}: {} failed: {}", name_, what, sqlite3_errmsg(db_));
}

// Without buf the record becomes current but its data is not examined, and last_len_ keeps its old
// value.
bool RecordTable::take_row(sqlite3_stmt *st, void *buf)
{
    bool found = false;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        found = true;
        if (buf) {
            const void *blob = sqlite3_column_blob(st, 2);
            int len = sqlite3_column_bytes(st, 2);
            // Only our own writes are length-checked; a row written some other
            // way must not overrun a buffer sized for this file.
            if (len <= 0 || static_cast<unsigned>(len) > reclen_) {
                spdlog::error("{}: stored record at position {} has {} bytes, expected 1 to {}", name_,
                              sqlite3_column_int64(st, 0), len, reclen_);
                found = false;
            } else {
                std::memcpy(buf, blob, static_cast<std::size_t>(len));
                last_len_ = static_cast<unsigned>(len);
            }
        }
        if (found) {
            // Set only after the length check, so a rejected row or a failed read leaves the
            // cursor where it was.
            cursor_pos_ = sqlite3_column_int64(st, 0);
            cursor_key_.assign(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
            placed_ = has_record_ = true;
        }
    } else if (rc != SQLITE_DONE) {
        log_sqlite("read");
    }
    // The reset ends the read; a statement left on its row would keep a read transaction open.
    // Clearing the bindings frees the copied key.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return found;
}

bool RecordTable::find(Stmt which, const std::string *key, const std::int64_t *pos, void *buf)
{
    sqlite3_stmt *st = statement(which);
    if (!st) return false;
    // Transient copies: a found row replaces cursor_key_ while st still runs.
    if (key) sqlite3_bind_text(st, 1, key->data(), static_cast<int>(key->size()), SQLITE_TRANSIENT);
    // The position is ?2 when a key is bound as well and ?1 when it stands alone, as in s_at.
    if (pos) sqlite3_bind_int64(st, key ? 2 : 1, *pos);
    return take_row(st, buf);
}

bool RecordTable::seek(Seek how, const std::string &key, void *buf)
{
    switch (how) {
    case Seek::equal:
        return find(s_equal, &key, nullptr, buf);
    case Seek::greater:
        return find(s_greater, &key, nullptr, buf);
    case Seek::gte:
        return find(s_gte, &key, nullptr, buf);
    case Seek::first:
        return find(s_first, nullptr, nullptr, buf);
    case Seek::last:
        return find(s_last, nullptr, nullptr, buf);
    default:
        break;
    }
    // Tests placed_ rather than has_record_, so that moving on still works after remove().
    if (!placed_) return false;
    // Two exact index seeks (within the key, then beyond it) rather than one
    // range that would scan every duplicate of the key.
    switch (how) {
    case Seek::next:
        // With anna at 1, bob at 2 and ANNA at 4, next from anna finds ANNA at 4; from there the
        // first search finds nothing, leaves the cursor alone, and the second finds bob.
        return find(s_next_same, &cursor_key_, &cursor_pos_, buf) || find(s_greater, &cursor_key_, nullptr, buf);
    case Seek::previous:
        return find(s_previous_same, &cursor_key_, &cursor_pos_, buf) || find(s_less, &cursor_key_, nullptr, buf);
    case Seek::next_same:
        return find(s_next_same, &cursor_key_, &cursor_pos_, buf);
    case Seek::previous_same:
        return find(s_previous_same, &cursor_key_, &cursor_pos_, buf);
    default:
        return false;
    }
}

bool RecordTable::seek_position(std::int64_t pos, void *buf)
{
    // Positions start at 1; 0 is what current_position() gives for no record.
    return pos > 0 && find(s_at, nullptr, &pos, buf);
}

bool RecordTable::run_write(sqlite3_stmt *st, const char *what)
{
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        // Logged before the reset, while the connection's message still describes this failure.
        log_sqlite(what);
        note_failed_write();
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

bool RecordTable::insert(const void *data, unsigned len)
{
    sqlite3_stmt *st = statement(s_insert);
    if (!st) return false;
    std::string key = record_key(data, len);
    // SQLITE_STATIC avoids a copy: key and data outlive the step, and run_write clears the
    // bindings before key is moved away below.
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, data, static_cast<int>(len), SQLITE_STATIC);
    if (!run_write(st, "insert")) return false;
    cursor_key_ = std::move(key);
    // The rowid is kept per connection, so it must be read before anything else inserts through
    // db_.
    cursor_pos_ = sqlite3_last_insert_rowid(db_);
    placed_ = has_record_ = true;
    return true;
}

// Replaces the whole blob of the current record, so a smaller len leaves a shorter record. The key
// may change too; next and previous then go on from the new key's place.
bool RecordTable::update(const void *data, unsigned len)
{
    if (!has_record_) {
        spdlog::error("{}: update without a current record", name_);
        return false;
    }
    sqlite3_stmt *st = statement(s_update);
    if (!st) return false;
    std::string key = record_key(data, len);
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, data, static_cast<int>(len), SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, cursor_pos_);
    if (!run_write(st, "update")) return false;
    // An UPDATE that matches no row still succeeds in SQLite, so a record deleted behind the
    // cursor shows only in the change count.
    if (sqlite3_changes(db_) == 0) {
        spdlog::error("{}: update of position {}: the record no longer exists", name_, cursor_pos_);
        note_failed_write();
        has_record_ = false;
        return false;
    }
    cursor_key_ = std::move(key);
    return true;
}

bool RecordTable::remove()
{
    if (!has_record_) {
        spdlog::error("{}: delete without a current record", name_);
        return false;
    }
    sqlite3_stmt *st = statement(s_delete);
    if (!st) return false;
    sqlite3_bind_int64(st, 1, cursor_pos_);
    if (!run_write(st, "delete")) return false;
    // placed_ and the cursor's key and position stay, which is what next and previous need
    // afterwards.
    has_record_ = false;
    // False when the row was already gone, although the statement itself succeeded.
    return sqlite3_changes(db_) > 0;
}

}  // namespace karven::host
