// Inside the account store: the host.db connection, statement helpers and
// the on-line copies of an account.  Only server/accounts/ includes this.
//
// Tables of host.db (besides the record tables "accounts" and "classes",
// whose schema is the record engine's):
//   passwords(user_id PK NOCASE, hash)          Argon2id strings
//   user_keys(user_id NOCASE, key NOCASE)       keys held by an account
//   class_keys(class_name NOCASE, key NOCASE)   keys held by every member
//   credits(user_id PK NOCASE, paid, free)      the balance; account_rec.credits
//                                               of the record is paid + free
//   account_languages(user_id PK NOCASE, code)  the language an account chose
//                                               (a code of host.toml's list)
//   class_next(class_name PK NOCASE, next_class) the class that follows when
//                                               days run out
//   class_notices(user_id PK NOCASE, from_class, to_class)  a move to the
//                                               next class the user is told of
//                                               at his next logon
//   host_state(name PK, value)                  "last_cleanup": the date (YYYY-MM-DD)
//                                               of the last daily cleanup
//   sessions(user_id PK NOCASE, channel)        who is on line on the running
//                                               server (server/accounts/admin.h)
//   audit(id PK, time, caption, detail)
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "module_api/records.h"

namespace karven::host::accounts {

// A prepared statement that is reset (and its bindings cleared) when the
// holder goes out of scope, so a cached statement is never left running.
class Query {
public:
    explicit Query(sqlite3_stmt *st) : st_(st) {}
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int i, std::string_view text);
    Query &bind(int i, std::int64_t value);
    Query &bind_blob(int i, const void *data, std::size_t len);
    // One step: true on a row.
    bool row();
    // The last row() passed the last row (false after an error).
    bool done() const { return last_ == SQLITE_DONE; }
    bool run();  // a write: true when it completed
    std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    std::string text(int col) const;
    const void *blob(int col) const { return sqlite3_column_blob(st_, col); }
    int bytes(int col) const { return sqlite3_column_bytes(st_, col); }
    bool valid() const { return st_ != nullptr; }

private:
    sqlite3_stmt *st_;
    int last_ = SQLITE_OK;
};

class Store {
public:
    // Opens (creating) the database file with our schema.  Throws StartupError.
    // new_user_class: the class of an account added without one.
    Store(const std::filesystem::path &db_path, std::string master_key, std::string new_user_class);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    sqlite3 *db() const { return db_; }
    const std::string &master_key() const { return master_key_; }
    const std::string &new_user_class() const { return new_user_class_; }
    const std::filesystem::path &path() const { return path_; }

    // A cached statement; logs and gives an invalid Query when it cannot be
    // prepared.
    Query query(const char *sql);
    bool exec(const char *sql);  // logs the failure
    void log_error(const char *what) const;

    // All-or-nothing groups of writes (nestable: savepoints).
    class Transaction {
    public:
        explicit Transaction(Store &s);
        ~Transaction();  // rolls back unless committed
        bool commit();

    private:
        Store &s_;
        bool open_;
    };

    // The stored record of an account and its position in the table.
    bool read_account(std::string_view id, account_rec &out, std::int64_t *pos = nullptr);
    bool write_account_at(std::int64_t pos, const account_rec &rec);
    bool account_exists(std::string_view id);
    // One row of a side table keyed by user id (passwords, account_languages):
    // `sql` writes it binding ?1 the id and ?2 the value.  False for an empty
    // value or an account that does not exist, so no row outlives its account.
    bool write_for_account(const char *sql, std::string_view id, std::string_view value);
    bool class_exists(std::string_view name);
    bool read_class(std::string_view name, class_rec &out);
    // Answered from memory until this connection next changes a key of an
    // account or a class: a who's-online list tests keys for every user it
    // shows, and every logon writes host.db.  Inside a transaction that
    // changed keys it asks the tables, since a rollback to a savepoint may
    // take the change back unseen.
    bool holds_key(std::string_view id, std::string_view class_name, std::string_view key);
    // Moves on with every change of a key table, and no two stores share a
    // value: an answer of holds_key kept elsewhere is current while this is
    // what it was.  Inside a transaction that changed keys no answer may be
    // kept (keys_changing), as holds_key keeps none.
    std::uint64_t key_version() const { return key_version_; }
    bool keys_changing() const { return keys_changed_in_transaction_; }

    // Accounts that hold the master key, by a key of their own or their
    // class's: the first `most` found (in no order).
    std::vector<std::string> master_key_holders(std::size_t most);

    struct Balance {
        std::int64_t paid = 0;
        std::int64_t free = 0;
    };
    std::optional<Balance> balance(std::string_view id);

private:
    void install_triggers();

    sqlite3 *db_ = nullptr;
    std::filesystem::path path_;
    std::string master_key_;
    std::string new_user_class_;
    // Looked up on every statement and every key test (for each user a list
    // or notice passes): hashed, so a look-up costs one comparison, not a
    // walk down a tree of long SQL texts.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
    TextMap<sqlite3_stmt *> cache_;
    void watch_key_tables();

    TextMap<bool> key_answers_;
    // By "id\0class": every key the account and its class hold, folded as
    // the tables compare them.  Kept and let go with key_answers_.
    TextMap<std::vector<std::string>> key_sets_;
    std::string key_memo_;  // the look-up key of holds_key, kept for its room
    // Set by SQLite's hooks (on this connection's thread): a key table
    // changed, and whether the transaction open now changed one.
    bool keys_changed_ = false;
    bool keys_changed_in_transaction_ = false;
    std::uint64_t key_version_ = 0;
};

// A board with nobody who holds the master key cannot be run from inside:
// no change takes it from its last holder.  Taken before a change in an open
// transaction; lost() after it tells whether the change did (the caller
// then rolls it back).  A store where nobody held it stays free to change.
class MasterKeyKept {
public:
    explicit MasterKeyKept(Store &s) : s_(s), held_(!s.master_key_holders(1).empty()) {}
    bool lost() const { return held_ && s_.master_key_holders(1).empty(); }

private:
    Store &s_;
    bool held_;
};

// The open store of the running host; nullptr when accounts are closed.
Store *store();
// store(), or a logged refusal naming the caller when accounts are closed.
Store *store_for(const char *caller);

// ---- on-line copies ---------------------------------------------------------

// Calls fn for every in-memory copy of the account: the copy of each channel
// a user with this id is on (state 4 or more), and usaptr and othuap when
// they hold this id.  chan is the channel, or -1 for a copy not found
// through the channel table.
void for_each_online_copy(std::string_view id, const std::function<void(account_rec &copy, int chan)> &fn);
// Inside an open host transaction (bgntrx) every copy for_each_online_copy
// reaches is noted, so undoing the transaction can read it back.
void note_copies_changed(std::string_view id);
// Runs fn once the open host transaction is stored, and never when it is
// undone; at once when none is open.  For what must not be seen of a change
// that may still be undone (its console line).
void after_commit(std::function<void()> fn);
// Sets or clears the sysop flag of each channel the account is on.
void refresh_sysop_flag(std::string_view id);

// ---- record bytes -----------------------------------------------------------

std::string id_of(const account_rec &rec);  // user_id up to its NUL
std::string field_text(const char *field, std::size_t size);
void set_field(char *field, std::size_t size, std::string_view text);
bool same_id(std::string_view a, std::string_view b);  // ignoring ASCII case

// Key and class names: one word of 1 to 15 printable characters (key lists
// are separated by blanks).
bool valid_name(std::string_view name);

// A plain-text password a module wrote into the password field, taken
// for hashing off the main loop; every copy's field is cleared.
void take_password_from_record(const std::string &id, const char *field);

}  // namespace karven::host::accounts
