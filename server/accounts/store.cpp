/*
 * Keeps the accounts of the running host in one SQLite database and keeps key answers, credit
 * balances and the copies of users on line in step with it. Store owns the connection and a cache
 * of prepared statements; it hands these out as Query objects, which bind, step and reset them.
 * Record writes fire triggers that call back into the SQL functions here, while SQLite's hooks
 * tell the Store when its remembered key answers are stale. The free functions at the end carry a
 * stored change over to the records and channel flags in memory.
 */
#include "server/accounts/store.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/records/record_table.h"

namespace karven::host::accounts {

// ---- Query ---------------------------------------------------------------------

Query::~Query()
{
    // Resetting ends the statement's read, which could otherwise hold a lock, and clearing the
    // bindings keeps one caller's values from reaching the next user of the same cached statement.
    if (st_ != nullptr) {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
}

Query &Query::bind(int i, std::string_view text)
{
    if (st_ != nullptr) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result
        // of id_of() may be bound. An invalid Query skips the bind, so a chain of calls runs
        // through to row() or run(), which then give false.
        sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
}

Query &Query::bind(int i, std::int64_t value)
{
    if (st_ != nullptr) sqlite3_bind_int64(st_, i, value);
    return *this;
}

Query &Query::bind_blob(int i, const void *data, std::size_t len)
{
    if (st_ != nullptr) {
        sqlite3_bind_blob(st_, i, data, static_cast<int>(len), SQLITE_TRANSIENT);
    }
    return *this;
}

bool Query::row()
{
    if (st_ == nullptr) return false;
    // The result is kept for done(), because false alone does not tell the end of the rows from an
    // error. An invalid Query leaves last_ at SQLITE_OK, so done() is false for it too.
    int rc = last_ = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
        spdlog::error("host.db: {} ({})", sqlite3_errmsg(sqlite3_db_handle(st_)), sqlite3_sql(st_));
    }
    return false;
}

bool Query::run()
{
    if (st_ == nullptr) return false;
    int rc = sqlite3_step(st_);
    // A row counts as success as well, for a statement that returns one. Failures are logged and
    // reported through note_failed_write(), which row() does not do.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    spdlog::error("host.db: {} ({})", sqlite3_errmsg(sqlite3_db_handle(st_)), sqlite3_sql(st_));
    note_failed_write();
    return false;
}

std::string Query::text(int col) const
{
    const unsigned char *t = sqlite3_column_text(st_, col);
    // The length comes from SQLite and not from a terminator, so text with a NUL inside stays
    // whole. SQL NULL becomes an empty string.
    return t ? std::string(reinterpret_cast<const char *>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
}

// ---- record bytes --------------------------------------------------------------

std::string field_text(const char *field, std::size_t size)
{
    // strnlen stops at size, so a field filled to its last byte without a NUL is still read within
    // its bounds.
    return std::string(field, strnlen(field, size));
}

std::string id_of(const account_rec &rec)
{
    return field_text(rec.user_id, sizeof rec.user_id);
}

void set_field(char *field, std::size_t size, std::string_view text)
{
    // The whole field is zeroed first, so no bytes of a longer old value stay behind the new one.
    // At most size - 1 bytes are copied: 20 characters into a field of 16 leave the first 15 and a
    // NUL. The size must be at least 1, or the subtraction wraps around.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

bool same_id(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which a plain char above 127
        // may have.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---- SQL functions behind the account triggers ---------------------------------
//
// Modules rewrite account records through the record file.  Two things in
// such a record are not theirs to set: the credit balance (kept in the
// credits table, so a stale copy written back cannot create or lose credits)
// and the password field (a new password a module writes there is hashed and
// the field cleared, so no secret rests in the record).

namespace {

constexpr int kPasswordOffset = offsetof(account_rec, password);
constexpr int kCreditsOffset = offsetof(account_rec, credits);
// One past the last credits byte. A blob shorter than this does not hold a whole credits value, so
// it is neither read nor patched there.
constexpr int kCreditsEnd = kCreditsOffset + static_cast<int>(sizeof(std::int32_t));

// Any byte of the field that is not zero counts, not just the first, so text left behind a leading
// NUL is found too. A record too short to hold the whole field has no secret.
bool has_secret(const unsigned char *data, int len)
{
    if (len < kPasswordOffset + PSWSIZ) return false;
    for (int i = 0; i < PSWSIZ; ++i) {
        if (data[kPasswordOffset + i] != 0) return true;
    }
    return false;
}

void sql_secret(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The blob is fetched before its byte count, the order SQLite asks for, since a conversion to
    // blob may change the length.
    auto *data = static_cast<const unsigned char *>(sqlite3_value_blob(argv[0]));
    sqlite3_result_int(ctx, has_secret(data, sqlite3_value_bytes(argv[0])) ? 1 : 0);
}

void sql_credits(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    auto *data = static_cast<const unsigned char *>(sqlite3_value_blob(argv[0]));
    if (sqlite3_value_bytes(argv[0]) < kCreditsEnd) {
        // NULL means that the record has no credits field. The insert trigger turns it into 0
        // through coalesce, and IS NOT in the triggers compares it without the result becoming
        // NULL.
        sqlite3_result_null(ctx);
        return;
    }
    std::int32_t credits;
    // Copied bytewise, because nothing promises that the blob is aligned for an int32.
    std::memcpy(&credits, data + kCreditsOffset, sizeof credits);
    sqlite3_result_int64(ctx, credits);
}

// karven_fix(key, data, balance): the record with its secret taken and its
// credits set to the balance (left alone when the balance is NULL).
void sql_fix(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *key = sqlite3_value_text(argv[0]);
    auto *data = static_cast<const unsigned char *>(sqlite3_value_blob(argv[1]));
    int len = sqlite3_value_bytes(argv[1]);
    // SQLite owns the argument's bytes and they must not be changed, so the work is done on a copy
    // of the same length.
    std::string rec(reinterpret_cast<const char *>(data), static_cast<std::size_t>(len));
    if (has_secret(data, len) && key != nullptr) {
        // The password must be handed over before the field is zeroed, since the pointer passed
        // leads into this same copy. With a NULL key there is no account to take it for, and the
        // field is left as it is.
        take_password_from_record(reinterpret_cast<const char *>(key), rec.data() + kPasswordOffset);
        std::memset(rec.data() + kPasswordOffset, 0, PSWSIZ);
    }
    if (len >= kCreditsEnd && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        std::int64_t balance = sqlite3_value_int64(argv[2]);
        auto credits = static_cast<std::int32_t>(balance);
        std::memcpy(rec.data() + kCreditsOffset, &credits, sizeof credits);
    }
    sqlite3_result_blob(ctx, rec.data(), len, SQLITE_TRANSIENT);
}

// Runs at every open; IF NOT EXISTS leaves existing tables and their rows alone, so an edit to a
// column here does not reach a database that already has the table. NOCASE makes "Bob" and "BOB"
// one row and also governs the comparisons in the triggers. Code that compares keys in memory has
// to fold case the same way, as append_folded does.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS passwords(
    user_id TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_keys(
    user_id TEXT NOT NULL COLLATE NOCASE, key TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY(user_id, key));
CREATE TABLE IF NOT EXISTS class_keys(
    class_name TEXT NOT NULL COLLATE NOCASE, key TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY(class_name, key));
CREATE TABLE IF NOT EXISTS credits(
    user_id TEXT PRIMARY KEY COLLATE NOCASE,
    paid INTEGER NOT NULL, free INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS account_languages(
    user_id TEXT PRIMARY KEY COLLATE NOCASE, code TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS class_next(
    class_name TEXT PRIMARY KEY COLLATE NOCASE, next_class TEXT NOT NULL COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS sessions(
    user_id TEXT PRIMARY KEY COLLATE NOCASE, channel INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS account_charsets(
    user_id TEXT PRIMARY KEY COLLATE NOCASE, charset TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS class_notices(
    user_id TEXT PRIMARY KEY COLLATE NOCASE, from_class TEXT NOT NULL, to_class TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS host_state(
    name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL, caption TEXT NOT NULL, detail TEXT NOT NULL);
)sql";

// TEMP: they live on this connection only, so the sqlite3 shell can still
// read and edit host.db without our functions.
const char *const kTriggers = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS karven_account_inserted AFTER INSERT ON accounts
BEGIN
    INSERT OR IGNORE INTO credits(user_id, paid, free)
        VALUES (NEW.key, coalesce(karven_credits(NEW.data), 0), 0);
    UPDATE accounts
        SET data = karven_fix(NEW.key, NEW.data,
                              (SELECT paid + free FROM credits WHERE user_id = NEW.key))
        WHERE pos = NEW.pos
          AND (karven_secret(NEW.data)
               OR karven_credits(NEW.data) IS NOT
                  (SELECT paid + free FROM credits WHERE user_id = NEW.key));
END;
CREATE TEMP TRIGGER IF NOT EXISTS karven_account_updated AFTER UPDATE OF data ON accounts
WHEN karven_secret(NEW.data)
     OR karven_credits(NEW.data) IS NOT (SELECT paid + free FROM credits WHERE user_id = NEW.key)
BEGIN
    UPDATE accounts
        SET data = karven_fix(NEW.key, NEW.data,
                              (SELECT paid + free FROM credits WHERE user_id = NEW.key))
        WHERE pos = NEW.pos;
END;
CREATE TEMP TRIGGER IF NOT EXISTS karven_account_deleted AFTER DELETE ON accounts
WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE key = OLD.key)
BEGIN
    DELETE FROM passwords WHERE user_id = OLD.key;
    DELETE FROM user_keys WHERE user_id = OLD.key;
    DELETE FROM credits WHERE user_id = OLD.key;
    DELETE FROM account_languages WHERE user_id = OLD.key;
    DELETE FROM account_charsets WHERE user_id = OLD.key;
    DELETE FROM class_notices WHERE user_id = OLD.key;
END;
CREATE TEMP TRIGGER IF NOT EXISTS karven_class_deleted AFTER DELETE ON classes
WHEN NOT EXISTS (SELECT 1 FROM classes WHERE key = OLD.key)
BEGIN
    DELETE FROM class_keys WHERE class_name = OLD.key;
    DELETE FROM class_next WHERE class_name = OLD.key;
END;
)sql";

}  // namespace

// ---- Store -----------------------------------------------------------------------

Store::Store(const std::filesystem::path &db_path, std::string master_key, std::string new_user_class)
    : path_(db_path), master_key_(std::move(master_key)), new_user_class_(std::move(new_user_class))
{
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use this
    // Store at the same time.
    int rc = sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. It carries the message and must
        // still be closed; closing a null handle does nothing.
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StartupError(db_path.string() + ": " + why);
    }
    // A statement that meets another connection's lock retries for up to two seconds before it
    // fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    char *err = nullptr;
    // FULL: a commit is on disk before a user is told it is done.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StartupError(db_path.string() + ": " + why);
    }
    try {
        // The record engine owns the layout of the record tables.
        RecordTable::open_in(db_, "accounts", sizeof(account_rec));
        RecordTable::open_in(db_, "classes", sizeof(class_rec));
        // The triggers are attached to accounts and classes, so both tables must exist by now.
        install_triggers();
        watch_key_tables();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Store::~Store()
{
    // Cached statements belong to the Store and not to the Query objects, so they are finalized
    // here, before the connection closes. No Query may outlive its Store.
    for (auto &[sql, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    if (db_ != nullptr) {
        // v2: a statement someone else left open keeps the handle until it
        // is finalized, instead of leaking it.
        if (sqlite3_close_v2(db_) != SQLITE_OK) {
            spdlog::error("{}: not closed cleanly: {}", path_.string(), sqlite3_errmsg(db_));
        }
    }
}

// Registers the SQL functions, then the triggers that call them. A new account's credits row
// starts from its record: 25 credits become paid 25, free 0, unless a row is already there. Later
// the row wins: with paid 30 and free 20, a record written back with 80 differs from 50 and
// karven_fix puts 50 into it. Without a credits row the balance is NULL and the record keeps its
// number. The delete triggers clear the side tables only when no other record with the same key is
// left.
void Store::install_triggers()
{
    struct Fn {
        const char *name;
        int args;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
        int flags;
    };
    const Fn fns[] = {
        {"karven_secret", 1, sql_secret, SQLITE_DETERMINISTIC},
        {"karven_credits", 1, sql_credits, SQLITE_DETERMINISTIC},
        {"karven_fix", 3, sql_fix, 0},  // takes the secret: never folded or repeated
    };
    for (const Fn &f : fns) {
        if (sqlite3_create_function(db_, f.name, f.args, SQLITE_UTF8 | f.flags, nullptr, f.fn, nullptr, nullptr) !=
            SQLITE_OK) {
            throw StartupError(path_.string() + ": " + sqlite3_errmsg(db_));
        }
    }
    char *err = nullptr;
    if (sqlite3_exec(db_, kTriggers, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw StartupError(path_.string() + ": " + why);
    }
}

void Store::log_error(const char *what) const
{
    spdlog::error("{}: {}: {}", path_.string(), what, sqlite3_errmsg(db_));
}

// Statements are cached by their full SQL text until the Store closes, so values should be bound
// and not written into the text, or the cache grows with each new one. Two live Query objects with
// the same text share one statement: stepping or destroying one disturbs the other. Do not run a
// query again from inside a loop over its own rows.
Query Store::query(const char *sql)
{
    auto it = cache_.find(std::string_view(sql));
    if (it != cache_.end()) return Query(it->second);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        log_error(sql);
        return Query(nullptr);
    }
    cache_.emplace(sql, st);
    return Query(st);
}

bool Store::exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    spdlog::error("{}: {}: {}", path_.string(), sql, err ? err : "");
    sqlite3_free(err);
    note_failed_write();
    return false;
}

// SQLite resolves a repeated savepoint name to the newest one, which is why every nesting level
// can use the same name. Transactions must therefore end in the reverse order of their opening.
// Only the release of the outermost one commits; an inner commit just merges its writes into the
// enclosing transaction.
Store::Transaction::Transaction(Store &s) : s_(s), open_(s.exec("SAVEPOINT karven_change")) {}

Store::Transaction::~Transaction()
{
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE has to follow to
    // close it.
    if (open_) {
        s_.exec("ROLLBACK TO karven_change");
        s_.exec("RELEASE karven_change");
    }
}

bool Store::Transaction::commit()
{
    // False here also tells the caller that the savepoint was never opened, in which case earlier
    // writes were not grouped.
    if (!open_) return false;
    // Cleared before the release so that the destructor does not act a second time, possibly on an
    // enclosing savepoint of the same name.
    open_ = false;
    if (s_.exec("RELEASE karven_change")) return true;
    // A failed release leaves the savepoint open, for instance when the outermost commit meets a
    // lock. The writes are undone and the savepoint closed, so false means that nothing of the
    // group was kept.
    s_.exec("ROLLBACK TO karven_change");
    s_.exec("RELEASE karven_change");
    return false;
}

bool Store::read_account(std::string_view id, account_rec &out, std::int64_t *pos)
{
    // Several records may share a key; the one at the lowest position is taken.
    Query q = query("SELECT pos, data FROM accounts WHERE key = ?1 ORDER BY pos LIMIT 1");
    q.bind(1, id);
    if (!q.row()) return false;
    // Zeroing first gives a defined tail when the stored blob is shorter than account_rec; a
    // longer blob is cut to the size of the struct.
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, q.blob(1), std::min<std::size_t>(static_cast<std::size_t>(q.bytes(1)), sizeof out));
    if (pos != nullptr) *pos = q.integer(0);
    return true;
}

bool Store::write_account_at(std::int64_t pos, const account_rec &rec)
{
    Query q = query("UPDATE accounts SET key = ?1, data = ?2 WHERE pos = ?3");
    // An UPDATE that matches no row still completes, so the change count is what shows that pos
    // exists. It must be read right after run(), before another write replaces it.
    return q.bind(1, id_of(rec)).bind_blob(2, &rec, sizeof rec).bind(3, pos).run() && sqlite3_changes(db_) > 0;
}

bool Store::account_exists(std::string_view id)
{
    return query("SELECT 1 FROM accounts WHERE key = ?1").bind(1, id).row();
}

bool Store::write_for_account(const char *sql, std::string_view id, std::string_view value)
{
    if (value.empty() || !account_exists(id)) return false;
    return query(sql).bind(1, id).bind(2, value).run();
}

bool Store::class_exists(std::string_view name)
{
    return query("SELECT 1 FROM classes WHERE key = ?1").bind(1, name).row();
}

bool Store::read_class(std::string_view name, class_rec &out)
{
    Query q = query("SELECT data FROM classes WHERE key = ?1 ORDER BY pos LIMIT 1");
    if (!q.bind(1, name).row()) return false;
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, q.blob(0), std::min<std::size_t>(static_cast<std::size_t>(q.bytes(0)), sizeof out));
    return true;
}

namespace {

// As the key tables' COLLATE NOCASE compares: ASCII letters only.
void append_folded(std::string &out, std::string_view text)
{
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only the key asked for; the list must have been folded with append_folded already.
bool folded_in(const std::vector<std::string> &keys, std::string_view key)
{
    std::string folded;
    append_folded(folded, key);
    return std::find(keys.begin(), keys.end(), folded) != keys.end();
}

}  // namespace

bool Store::holds_key(std::string_view id, std::string_view class_name, std::string_view key)
{
    if (key.empty()) key = master_key_;  // an empty key names nobody's key
    // Enough for a few keys of every user of a full board, so a who list
    // over 4,000 users does not clear what it has just learnt.
    constexpr std::size_t most_answers = 65536;
    // The update hook only raises the flag; the remembered answers are dropped here, at the next
    // question. Both maps go together, whichever reached the limit.
    if (keys_changed_ || key_answers_.size() >= most_answers || key_sets_.size() >= most_answers) {
        key_answers_.clear();
        key_sets_.clear();
        keys_changed_ = false;
    }
    // The tables compare without regard to case themselves, so nothing is folded here. Holding the
    // master key answers yes for whatever key was asked.
    auto ask_tables = [&] {
        Query q = query("SELECT 1 FROM user_keys WHERE user_id = ?1 AND key IN (?3, ?4) "
                        "UNION ALL SELECT 1 FROM class_keys WHERE class_name = ?2 AND key IN (?3, ?4) LIMIT 1");
        return q.bind(1, id).bind(2, class_name).bind(3, key).bind(4, master_key_).row();
    };
    // This comes before any look-up or storing, so an answer based on a change that may be undone
    // is neither used later nor remembered.
    if (keys_changed_in_transaction_) return ask_tables();
    std::string &memo = key_memo_;
    memo.clear();
    memo.append(id).append(1, '\0').append(class_name);
    // The NULs keep "ab" with "c" apart from "a" with "bc". For id "Bob", class "USER" and key
    // "EDIT" the text is "Bob\0USER\0EDIT", and the first 8 bytes, "Bob\0USER", name the holder in
    // key_sets_. Case is not folded, so "bob" gets an entry of its own with the same answer.
    const std::size_t holder_length = memo.size();
    memo.append(1, '\0').append(key);
    if (auto it = key_answers_.find(memo); it != key_answers_.end()) return it->second;
    // The first key asked of an account (a logon asks several, a who list
    // the colour keys of everybody) fetches all its keys and its class's:
    // one read, not one per key.
    const std::string_view holder(memo.data(), holder_length);
    // The holder is a view into key_memo_, so the memo must not change until the look-up and the
    // insertion below are finished.
    auto set = key_sets_.find(holder);
    if (set == key_sets_.end()) {
        std::vector<std::string> keys;
        Query q = query("SELECT key FROM user_keys WHERE user_id = ?1 UNION SELECT key FROM class_keys WHERE "
                        "class_name = ?2");
        q.bind(1, id).bind(2, class_name);
        while (q.row()) {
            keys.emplace_back();
            append_folded(keys.back(), q.text(0));
        }
        if (!q.done()) return ask_tables();  // not read whole: nothing kept
        set = key_sets_.emplace(std::string(holder), std::move(keys)).first;
    }
    const bool holds = folded_in(set->second, key) || folded_in(set->second, master_key_);
    // A "no" is remembered as well, so a repeated test for a key the account lacks costs a single
    // look-up.
    key_answers_.emplace(memo, holds);
    return holds;
}

// Looks at the accounts' own keys first and at classes only when more names are wanted. With most
// = 1, as MasterKeyKept asks, the first own key found ends the search without reading the accounts
// table.
std::vector<std::string> Store::master_key_holders(std::size_t most)
{
    std::vector<std::string> out;
    Query own = query("SELECT user_id FROM user_keys WHERE key = ?1");
    own.bind(1, master_key_);
    while (out.size() < most && own.row()) out.push_back(own.text(0));
    if (out.size() >= most) return out;
    std::vector<std::string> classes;
    Query giving = query("SELECT class_name FROM class_keys WHERE key = ?1");
    giving.bind(1, master_key_);
    while (giving.row()) classes.push_back(giving.text(0));
    if (classes.empty()) return out;
    // An account's class is held only inside its record, so finding the members of these classes
    // means reading every record.
    Query all = query("SELECT data FROM accounts");
    while (out.size() < most && all.row()) {
        account_rec rec;
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(&rec, all.blob(0), std::min<std::size_t>(static_cast<std::size_t>(all.bytes(0)), sizeof rec));
        const std::string id = id_of(rec);
        const std::string class_name = field_text(rec.class_name, KEYSIZ);
        if (std::none_of(classes.begin(), classes.end(), [&](const std::string &c) { return same_id(c, class_name); }))
            continue;
        // An account that holds the key itself and through its class is listed once.
        if (std::none_of(out.begin(), out.end(), [&](const std::string &o) { return same_id(o, id); }))
            out.push_back(id);
    }
    return out;
}

// Every change of user_keys and class_keys on this connection passes the
// update hook, also those of the deletion triggers (the key tables have
// rowids and are never emptied whole, which SQLite would do unseen).  A
// rollback to a savepoint restores rows without it: answers are not kept
// from a change to the end of its transaction.
namespace {

// One counter serves the whole process and each call gives a new number. The first is 1, so the 0
// a Store starts with is never handed out.
std::uint64_t next_key_version()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

void Store::watch_key_tables()
{
    key_version_ = next_key_version();
    // SQLite calls the hook in the middle of a write and forbids it to use the connection, so it
    // only sets flags and moves the version on. The hooks hold this Store's address, which is why
    // the object must stay where it is. A connection has room for one hook of each kind:
    // registering another would replace this one and leave old key answers in use.
    sqlite3_update_hook(
        db_,
        [](void *self, int, const char *, const char *table, sqlite3_int64) {
            auto *s = static_cast<Store *>(self);
            if (std::strcmp(table, "user_keys") != 0 && std::strcmp(table, "class_keys") != 0) return;
            s->keys_changed_ = true;
            s->keys_changed_in_transaction_ = true;
            s->key_version_ = next_key_version();
        },
        this);
    // Commit or rollback: the transaction is over, its changes seen.
    sqlite3_commit_hook(
        db_,
        [](void *self) {
            static_cast<Store *>(self)->keys_changed_in_transaction_ = false;
            // Zero lets the commit go ahead; any other value would turn it into a rollback.
            return 0;
        },
        this);
    // This fires when the whole transaction is rolled back, not for ROLLBACK TO. keys_changed_
    // stays set, so the next holds_key still starts with empty maps.
    sqlite3_rollback_hook(
        db_, [](void *self) { static_cast<Store *>(self)->keys_changed_in_transaction_ = false; }, this);
}

std::optional<Store::Balance> Store::balance(std::string_view id)
{
    Query q = query("SELECT paid, free FROM credits WHERE user_id = ?1");
    // No credits row gives nullopt, which callers can tell from a balance of zero.
    if (!q.bind(1, id).row()) return std::nullopt;
    return Balance{q.integer(0), q.integer(1)};
}

// ---- on-line copies --------------------------------------------------------------

void for_each_online_copy(std::string_view id, const std::function<void(account_rec &copy, int chan)> &fn)
{
    note_copies_changed(id);
    std::vector<account_rec *> visited;
    // Copies are told apart by address, since usaptr and othuap may point at a record already
    // reached through its channel; fn thus runs once for each copy. The id is compared again after
    // fn has run, so it must not be a view of bytes that fn changes.
    auto fresh_match = [&](account_rec *a) {
        return a != nullptr && same_id(id_of(*a), id) && std::find(visited.begin(), visited.end(), a) == visited.end();
    };
    for (int n = 0; n < nterms; ++n) {
        channel_rec *c = usroff(n);
        account_rec *a = uacoff(n);
        if (c == nullptr || c->channel_state < CHS_LOGON || !fresh_match(a)) continue;
        visited.push_back(a);
        fn(*a, n);
    }
    // The current and the other user's copies may also be records the caller
    // set up outside the channel table.
    for (account_rec *a : {usaptr, othuap}) {
        // A matching copy whose channel is still below CHS_LOGON was passed over by the loop
        // above. It is reached here if one of these pointers leads to it, and then fn gets -1 in
        // place of its channel.
        if (!fresh_match(a)) continue;
        visited.push_back(a);
        fn(*a, -1);
    }
}

void refresh_sysop_flag(std::string_view id)
{
    Store *s = store();
    if (s == nullptr) return;
    account_rec stored;
    // Without an open store or a stored record the flags stay as they are.
    if (!s->read_account(id, stored)) return;
    // The class comes from the stored record and not from a copy in memory, which may not show the
    // latest change yet. Call this after the new class or key has been written.
    bool sysop = s->holds_key(id, field_text(stored.class_name, KEYSIZ), s->master_key());
    for_each_online_copy(id, [&](account_rec &, int chan) {
        channel_rec *c = chan >= 0 ? usroff(chan) : nullptr;
        // A copy reported with -1 has no channel whose flag could be set.
        if (c == nullptr) return;
        if (sysop) {
            c->channel_flags |= CHF_SYSOP;
        } else {
            c->channel_flags &= ~CHF_SYSOP;
        }
    });
}

}  // namespace karven::host::accounts
