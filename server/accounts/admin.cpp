/*
 * Reads and changes accounts, classes and keys directly in host.db for command-line use, also
 * beside a running server. A change checks its arguments, opens a WriteTransaction, reads the
 * stored record, writes what differs, adds an audit entry and commits; a StartupError thrown on
 * the way undoes it all. MasterKeyKept is made before the writes and asked after them, so no
 * change can leave the board without a holder of the master key. The session functions keep a
 * table of who is on line, which change_account consults before it touches an account a running
 * server has in memory.
 */
#include "server/accounts/admin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>

#include "server/accounts/store.h"
#include "server/common/common.h"
#include "server/text/text.h"

namespace karven::host {

using namespace accounts;

namespace {

constexpr const char *audit_caption = "Command Line";
constexpr long most_credits = std::numeric_limits<std::int32_t>::max();
// A paid balance may be negative, which is a debt. The two limits are those of 32 bits because the
// account record keeps the sum of both balances in a field of that size.
constexpr long least_credits = std::numeric_limits<std::int32_t>::min();

// Throws instead of returning null, so callers can use the store without a test. The session
// functions at the end use store_for instead and return quietly.
Store &open_store()
{
    Store *s = store();
    if (s == nullptr) throw StartupError("accounts: host.db is not open");
    return *s;
}

// A write transaction that takes host.db's write lock at once (a running
// server's commits are short: the busy timeout waits them out), so what it
// read cannot change under it before it writes.  Inside a transaction that
// is already open it is a savepoint of it.
class WriteTransaction {
public:
    // outer_ has to be read before BEGIN runs: autocommit is on while no transaction is open and
    // goes off with BEGIN. If the start fails, the constructor throws and the destructor does not
    // run, so nothing is rolled back that never began.
    explicit WriteTransaction(Store &s) : s_(s), outer_(sqlite3_get_autocommit(s.db()) != 0)
    {
        if (!s_.exec(outer_ ? "BEGIN IMMEDIATE" : "SAVEPOINT karven_tool"))
            throw StartupError(s_.path().string() + ": cannot start a change (the database is busy or read-only)");
    }
    ~WriteTransaction()
    {
        if (!open_) return;
        if (outer_) {
            s_.exec("ROLLBACK");
        } else {
            // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then removes it,
            // so the enclosing transaction continues as it was before.
            s_.exec("ROLLBACK TO karven_tool");
            s_.exec("RELEASE karven_tool");
        }
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    void commit()
    {
        // open_ stays true when this fails, so the destructor still rolls back after the throw.
        if (s_.exec(outer_ ? "COMMIT" : "RELEASE karven_tool")) {
            open_ = false;
            return;
        }
        throw StartupError(s_.path().string() + ": the change was not stored");
    }

private:
    Store &s_;
    bool outer_;
    bool open_ = true;
};

std::string upper(std::string s)
{
    // toupper is undefined for negative values, which a plain char holding a byte above 0x7F can
    // be; hence the cast.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void need_name(const char *what, const std::string &name)
{
    if (!valid_name(name))
        throw StartupError(std::string(what) + " \"" + name + "\": must be one word of 1 to 15 printable characters");
}

// Both bounds are allowed values. A days value of 70000 gives "days 70000: must be 0 to 65535".
void need_range(const char *what, long value, long low, long high)
{
    if (value < low || value > high)
        throw StartupError(std::string(what) + " " + std::to_string(value) + ": must be " + std::to_string(low) +
                           " to " + std::to_string(high));
}

// The changes in this file call it before their commit, so an entry that cannot be stored takes
// the change down with it.
void write_audit(const std::string &detail)
{
    if (!audit_write(audit_caption, detail)) throw StartupError("the audit entry was not stored; nothing changed");
}

std::string joined(const std::vector<std::string> &parts, const char *separator)
{
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

// The statement must take the owner as ?1 and give the key in its first column.
std::vector<std::string> keys_of(Store &s, const char *sql, const std::string &owner)
{
    std::vector<std::string> keys;
    Query q = s.query(sql);
    q.bind(1, owner);
    while (q.row()) keys.push_back(q.text(0));
    return keys;
}

std::vector<std::string> account_keys(Store &s, const std::string &id)
{
    return keys_of(s, "SELECT key FROM user_keys WHERE user_id = ?1 ORDER BY key", id);
}

std::vector<std::string> class_keys(Store &s, const std::string &name)
{
    return keys_of(s, "SELECT key FROM class_keys WHERE class_name = ?1 ORDER BY key", name);
}

// nullopt means no session row, which is how a user who is not on line looks. The rows come from
// session_started and session_ended.
std::optional<int> session_of(Store &s, const std::string &id)
{
    Query q = s.query("SELECT channel FROM sessions WHERE user_id = ?1");
    if (!q.bind(1, id).row()) return std::nullopt;
    return static_cast<int>(q.integer(0));
}

AccountView view_of(Store &s, const account_rec &rec)
{
    AccountView v;
    v.rec = rec;
    // The other tables are searched with the id as the record spells it. An account without a
    // credits row shows 0 for both balances.
    const std::string id = id_of(rec);
    const Store::Balance b = s.balance(id).value_or(Store::Balance{});
    v.paid = static_cast<long>(b.paid);
    v.free = static_cast<long>(b.free);
    v.keys = account_keys(s, id);
    Query q = s.query("SELECT code FROM account_languages WHERE user_id = ?1");
    if (q.bind(1, id).row()) v.language = q.text(0);
    v.channel = session_of(s, id);
    return v;
}

// Calls fn with a copy of each stored record. The copy is zeroed first, so a blob shorter than the
// struct leaves zeros in the remaining fields, and a longer one is cut at the struct's size. fn
// may run queries of its own while this one is still open.
template <typename Rec, typename Fn>
void each_record(Store &s, const char *sql, Fn fn)
{
    Query q = s.query(sql);
    while (q.row()) {
        Rec rec;
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(&rec, q.blob(0), std::min<std::size_t>(static_cast<std::size_t>(q.bytes(0)), sizeof rec));
        fn(rec);
    }
}

// Key changes of one owner: the keys upper case, as the board's KY gives them.
void change_keys(Store &s, const char *add_sql, const char *remove_sql, const std::string &owner,
                 const std::vector<std::string> &add, const std::vector<std::string> &remove,
                 std::vector<std::string> &changed)
{
    // Keys are added before others are removed, so a key named in both lists ends up removed.
    for (const std::string &k : add) {
        const std::string key = upper(k);
        if (!s.query(add_sql).bind(1, owner).bind(2, key).run())
            throw StartupError("key \"" + key + "\" not stored; nothing changed");
        // An insert ignored because the owner already has the key changes 0 rows and is not
        // reported. Callers rely on this: an empty list of changes means no commit and no audit
        // entry.
        if (sqlite3_changes(s.db()) > 0) changed.push_back("key " + key + " given");
    }
    for (const std::string &k : remove) {
        const std::string key = upper(k);
        if (!s.query(remove_sql).bind(1, owner).bind(2, key).run())
            throw StartupError("key \"" + key + "\" not removed; nothing changed");
        if (sqlite3_changes(s.db()) > 0) changed.push_back("key " + key + " removed");
    }
}

// Runs before the transaction is opened, so a bad key name is refused without taking the write
// lock.
void validate_keys(const std::vector<std::string> &add, const std::vector<std::string> &remove)
{
    for (const std::string &k : add) need_name("key", k);
    for (const std::string &k : remove) need_name("key", k);
}

// Returns the name as the class record spells it, not as it was typed, so that the text put into
// accounts and class_next matches the class.
std::string canonical_class(Store &s, const std::string &name)
{
    class_rec cls;
    if (!valid_name(name) || !s.read_class(name, cls)) throw StartupError("class \"" + name + "\" does not exist");
    return field_text(cls.name, KEYSIZ);
}

// An empty string stands for a class without a next class.
std::string next_class_of(Store &s, const std::string &name)
{
    Query q = s.query("SELECT next_class FROM class_next WHERE class_name = ?1");
    return q.bind(1, name).row() ? q.text(0) : std::string();
}

}  // namespace

// The date is packed as year since 1980 in bits 9 to 15, month in bits 5 to 8 and day in bits 0 to
// 4. 22639 is 44 * 512 + 3 * 32 + 15, which gives "2024-03-15". Zero means no date and would
// otherwise print as "1980-00-00".
std::string packed_date_text(unsigned date)
{
    if (date == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980 + ((date >> 9) & 0x7F), (date >> 5) & 0x0F, date & 0x1F);
    return text;
}

// ---- accounts ---------------------------------------------------------------------

std::vector<AccountView> list_accounts(const std::string &class_filter)
{
    Store &s = open_store();
    std::vector<AccountView> out;
    each_record<account_rec>(s, "SELECT data FROM accounts ORDER BY key COLLATE NOCASE, pos",
                             [&](const account_rec &r) {
                                 // An empty filter lets every account through.
                                 if (!class_filter.empty() && !same_id(field_text(r.class_name, KEYSIZ), class_filter))
                                     return;
                                 out.push_back(view_of(s, r));
                             });
    return out;
}

std::optional<AccountView> find_account(const std::string &id)
{
    Store &s = open_store();
    account_rec rec;
    // UIDSIZ has room for the ending zero, so an id of that length or more cannot be a stored one
    // and is turned away before the read.
    if (id.empty() || id.size() >= UIDSIZ || !s.read_account(id, rec)) return std::nullopt;
    return view_of(s, rec);
}

// Returns each change in words, the same words the audit entry gets. An empty result means the
// account already had the wanted values. Fields not set in c are left alone.
std::vector<std::string> change_account(const std::string &id, const AccountChange &c, const std::string &actor,
                                        bool server_runs)
{
    Store &s = open_store();
    validate_keys(c.add_keys, c.remove_keys);
    if (c.days_left) need_range("days", *c.days_left, 0, 0xFFFF);
    if (c.paid_credits) need_range("credits", *c.paid_credits, least_credits, most_credits);
    if (c.free_credits) need_range("free credits", *c.free_credits, 0, most_credits);
    if (c.sex && *c.sex != 'M' && *c.sex != 'F') throw StartupError("sex: must be M or F");

    WriteTransaction tx(s);
    account_rec rec;
    std::int64_t pos = 0;
    // pos remembers where the record was found, so write_account_at puts the new version back in
    // the same place.
    if (id.empty() || id.size() >= UIDSIZ || !s.read_account(id, rec, &pos))
        throw StartupError("account \"" + id + "\" does not exist");
    const std::string stored_id = id_of(rec);

    // The session's copy of the account would keep the old class, days,
    // credits and flags; only the keys are tested from host.db each time,
    // and the master key also marks the channel, so it is not among them.
    const bool only_keys =
        !c.class_name && !c.paid_credits && !c.free_credits && !c.days_left && !c.suspended && !c.sex && !c.ansi;
    auto is_master = [&](const std::string &k) { return same_id(k, s.master_key()); };
    const bool master = std::any_of(c.add_keys.begin(), c.add_keys.end(), is_master) ||
                        std::any_of(c.remove_keys.begin(), c.remove_keys.end(), is_master);
    // Session rows count only while a server runs, since one that stopped abruptly can leave rows
    // behind. With the write lock held, another process cannot add a session row between this test
    // and the commit.
    if (server_runs && (!only_keys || master)) {
        if (std::optional<int> chan = session_of(s, stored_id))
            throw StartupError("account \"" + stored_id + "\" is on line (channel " + std::to_string(*chan) +
                               "): its session would not see the change; use the board's sysop commands, or try "
                               "again when the user has left");
    }

    // Has to be made before the first write and asked after the last, so that a new class and key
    // changes in the same call are judged by their combined result.
    const MasterKeyKept master_key_kept(s);
    std::vector<std::string> changed;
    // rec stays as it was read; the comparisons below and the "old -> new" texts depend on it.
    account_rec now = rec;
    if (c.class_name) {
        const std::string name = canonical_class(s, *c.class_name);
        const std::string old = field_text(rec.class_name, KEYSIZ);
        if (name != old) {
            // The move leaves days_left as it was unless the call sets that too; the entry days of
            // the new class are not applied here.
            set_field(now.class_name, KEYSIZ, name);
            changed.push_back("class " + old + " -> " + name);
        }
    }
    if (c.days_left && *c.days_left != rec.days_left) {
        // The range check above keeps the value within 16 bits, so the cast loses nothing.
        now.days_left = static_cast<std::uint16_t>(*c.days_left);
        changed.push_back("days " + std::to_string(rec.days_left) + " -> " + std::to_string(*c.days_left));
    }
    if (c.suspended && *c.suspended != ((rec.account_flags & ACF_SUSPENDED) != 0)) {
        // Sets or clears this one bit and keeps the other account flags.
        now.account_flags = static_cast<std::uint16_t>(*c.suspended ? rec.account_flags | ACF_SUSPENDED
                                                                    : rec.account_flags & ~ACF_SUSPENDED);
        changed.push_back(*c.suspended ? "suspended" : "unsuspended");
    }
    if (c.sex && *c.sex != rec.sex) {
        now.sex = *c.sex;
        // A record whose sex is still zero is shown with a dash, as in "sex - -> F".
        changed.push_back(std::string("sex ") + (rec.sex ? rec.sex : '-') + " -> " + *c.sex);
    }
    if (c.ansi) {
        const std::uint8_t mode = *c.ansi ? ANSI_ON : ANSI_OFF;
        if (mode != rec.ansi_mode) {
            now.ansi_mode = mode;
            changed.push_back(*c.ansi ? "ANSI on" : "ANSI off");
        }
    }
    if (c.paid_credits || c.free_credits) {
        const Store::Balance b = s.balance(stored_id).value_or(Store::Balance{});
        // A balance the caller did not give keeps its stored value, so the sum must be checked
        // again although each given value passed its own range. With 2147483000 paid in store,
        // setting free credits to 1000 makes 2147484000, above 2147483647, and is refused.
        const std::int64_t paid = c.paid_credits ? *c.paid_credits : b.paid;
        const std::int64_t free = c.free_credits ? *c.free_credits : b.free;
        if (paid + free < least_credits || paid + free > most_credits)
            throw StartupError("credits: paid " + std::to_string(paid) + " and free " + std::to_string(free) +
                               " together must be " + std::to_string(least_credits) + " to " +
                               std::to_string(most_credits));
        if (paid != b.paid) changed.push_back("paid credits " + std::to_string(b.paid) + " -> " + std::to_string(paid));
        if (free != b.free) changed.push_back("free credits " + std::to_string(b.free) + " -> " + std::to_string(free));
        if (paid != b.paid || free != b.free) {
            if (!s.query("INSERT OR REPLACE INTO credits(user_id, paid, free) VALUES (?1, ?2, ?3)")
                     .bind(1, stored_id)
                     .bind(2, paid)
                     .bind(3, free)
                     .run())
                throw StartupError("credits of \"" + stored_id + "\" not stored; nothing changed");
            // The record carries the sum of the two balances and has to follow the credits row in
            // the same transaction. Paid -50 and free 20 are stored here as -30.
            now.credits = static_cast<std::int32_t>(paid + free);
        }
    }
    // The record is rewritten only when its bytes differ. Moving paid from 100 to 90 and free from
    // 0 to 10 keeps the sum at 100, so the credits row changes and the record does not.
    if (std::memcmp(&now, &rec, sizeof rec) != 0 && !s.write_account_at(pos, now))
        throw StartupError("account \"" + stored_id + "\" not stored; nothing changed");
    change_keys(s, "INSERT OR IGNORE INTO user_keys(user_id, key) VALUES (?1, ?2)",
                "DELETE FROM user_keys WHERE user_id = ?1 AND key = ?2", stored_id, c.add_keys, c.remove_keys, changed);
    // Asked after the class and the keys are written, because either can take the master key away.
    // The throw undoes both.
    if (master_key_kept.lost()) throw StartupError(last_master_key_refusal(stored_id, "nothing changed"));
    // Leaving without a commit rolls back a transaction that changed nothing, and the audit trail
    // gets no empty entry.
    if (changed.empty()) return changed;
    write_audit("User [" + stored_id + "] changed by [" + actor + "]: " + joined(changed, "; "));
    tx.commit();
    return changed;
}

// Takes a finished hash, so the slow hashing happens before the write lock is taken and a running
// server is not held up by it. The audit entry names the account and the actor, not the hash.
void change_password(const std::string &id, const std::string &hash, const std::string &actor)
{
    Store &s = open_store();
    WriteTransaction tx(s);
    account_rec rec;
    if (id.empty() || id.size() >= UIDSIZ || !s.read_account(id, rec))
        throw StartupError("account \"" + id + "\" does not exist");
    const std::string stored_id = id_of(rec);
    if (!s.write_for_account("INSERT OR REPLACE INTO passwords(user_id, hash) VALUES (?1, ?2)", stored_id, hash))
        throw StartupError("password of \"" + stored_id + "\" not stored");
    write_audit("Password of [" + stored_id + "] changed by [" + actor + "]");
    tx.commit();
}

// Adds all accounts or none: one transaction covers the whole list, so a bad account also undoes
// those added before it. A trial performs the same inserts to find such errors and then drops
// them.
void import_accounts(const std::vector<NewAccount> &accounts, const std::string &source, const std::string &actor,
                     bool trial)
{
    Store &s = open_store();
    WriteTransaction tx(s);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        try {
            if (!trial) {
                add_account(accounts[i]);
                continue;
            }
            NewAccount a = accounts[i];
            // With a hash set, add_account skips the hashing. At about 0.1 s each, a trial of 1000
            // accounts would otherwise spend some 100 s on it. The text goes away with the
            // rollback.
            a.password_hash = "$argon2id$trial";
            add_account(a);
        } catch (const StartupError &e) {
            // Adds the position in the list, counted from 0, so the caller can point to the entry
            // that was refused.
            throw ImportFault(i, e.what());
        }
    }
    // Returning without a commit makes the destructor of tx undo every insert.
    if (trial) return;
    write_audit(std::to_string(accounts.size()) + " accounts imported from [" + source + "] by [" + actor + "]");
    tx.commit();
}

void audit_tool_action(const std::string &what, const std::string &actor)
{
    // Called for its throw when host.db is not open; the returned store is not needed. The entry
    // is written without a WriteTransaction, as there is no change to tie it to.
    open_store();
    write_audit(what + " by [" + actor + "]");
}

// ---- classes ----------------------------------------------------------------------

std::vector<ClassView> list_classes()
{
    Store &s = open_store();
    // Members are counted in one pass over the accounts, before the classes are read. Lower-case
    // names as map keys make "Sysop" in an account count for class "SYSOP".
    std::map<std::string, long> members;
    each_record<account_rec>(s, "SELECT data FROM accounts",
                             [&](const account_rec &r) { ++members[lower_ascii(field_text(r.class_name, KEYSIZ))]; });
    std::vector<ClassView> out;
    each_record<class_rec>(s, "SELECT data FROM classes ORDER BY key COLLATE NOCASE, pos", [&](const class_rec &r) {
        ClassView v;
        v.rec = r;
        const std::string name = field_text(r.name, KEYSIZ);
        v.keys = class_keys(s, name);
        v.next_class = next_class_of(s, name);
        // A class no account is in has no map entry yet; operator[] makes one with 0.
        v.members = members[lower_ascii(name)];
        out.push_back(std::move(v));
    });
    return out;
}

std::optional<ClassView> find_class(const std::string &name)
{
    for (ClassView &v : list_classes())
        if (same_id(field_text(v.rec.name, KEYSIZ), name)) return std::move(v);
    return std::nullopt;
}

// Creates a class or changes an existing one, depending on create. Both go through the same steps
// after the record is prepared, and the result lists the changes as change_account does.
std::vector<std::string> change_class(const std::string &name, const ClassChange &c, bool create,
                                      const std::string &actor)
{
    Store &s = open_store();
    need_name("class", name);
    validate_keys(c.add_keys, c.remove_keys);
    constexpr long most_minutes = std::numeric_limits<std::int16_t>::max();
    // -1 is allowed as the value for no limit. The upper bound, 32767, is the largest number a
    // signed 16-bit field holds.
    if (c.first_minute_limit) need_range("first minute limit", *c.first_minute_limit, -1, most_minutes);
    if (c.second_minute_limit) need_range("second minute limit", *c.second_minute_limit, -1, most_minutes);
    if (c.day_limit) need_range("day limit", *c.day_limit, -1, most_minutes);
    if (c.credit_limit) need_range("credit limit", *c.credit_limit, -1, most_credits);
    if (c.class_flags) need_range("class flags", *c.class_flags, 0, 0xFF);
    if (c.description) {
        // The field needs one byte for the ending zero, so the longest text is one shorter than
        // its size.
        if (c.description->size() >= sizeof(class_rec::description))
            throw StartupError("description: at most " + std::to_string(sizeof(class_rec::description) - 1) +
                               " characters");
        // Reading the bytes as unsigned lets those from 0x80 up pass, such as accented letters. As
        // signed values they would be negative and fail the test against 0x20.
        for (unsigned char ch : *c.description)
            if (ch < 0x20 || ch == 0x7F) throw StartupError("description: only printable characters are allowed");
    }

    WriteTransaction tx(s);
    class_rec rec;
    // Read under the write lock, so no other process can create or remove the class between this
    // answer and the write below.
    const bool exists = s.read_class(name, rec);
    if (create && exists) throw StartupError("class \"" + field_text(rec.name, KEYSIZ) + "\" already exists");
    if (!create && !exists) throw StartupError("class \"" + name + "\" does not exist");
    const MasterKeyKept master_key_kept(s);
    std::vector<std::string> changed;
    if (create) {
        std::memset(&rec, 0, sizeof rec);
        set_field(rec.name, KEYSIZ, name);
        // A new class starts without time or day limits; the values in c are then applied on top.
        // Creating one with a day limit of 30 reports "created; day limit unlimited -> 30".
        rec.first_minute_limit = rec.second_minute_limit = rec.day_limit = -1;
        rec.credit_limit = 0;  // no debts unless the sysop allows them
        changed.push_back("created");
    }
    // From here on the stored spelling of the name is used, so the class's rows in the other
    // tables share one spelling.
    const std::string canonical = field_text(rec.name, KEYSIZ);
    class_rec now = rec;
    // In the words of class list and class show: -1 is "unlimited".
    auto limit_text = [](long v) { return v < 0 ? std::string("unlimited") : std::to_string(v); };
    // Sets a field when a value was given and differs, and notes it. field is a reference of the
    // member's own type, and the cast back to that type relies on the range checks made above.
    auto limit = [&](const char *what, const std::optional<long> &value, auto &field) {
        if (!value || *value == static_cast<long>(field)) return;
        changed.push_back(std::string(what) + " " + limit_text(static_cast<long>(field)) + " -> " + limit_text(*value));
        field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
    };
    limit("first minute limit", c.first_minute_limit, now.first_minute_limit);
    limit("second minute limit", c.second_minute_limit, now.second_minute_limit);
    limit("day limit", c.day_limit, now.day_limit);
    limit("credit limit", c.credit_limit, now.credit_limit);
    limit("flags", c.class_flags, now.class_flags);
    if (c.description && *c.description != field_text(rec.description, sizeof rec.description)) {
        set_field(now.description, sizeof now.description, *c.description);
        changed.push_back("description \"" + *c.description + "\"");
    }
    // An unchanged record counts as stored without an UPDATE, for instance when only keys or the
    // next class change.
    const bool stored =
        create ? s.query("INSERT INTO classes(key, data) VALUES (?1, ?2)")
                     .bind(1, canonical)
                     .bind_blob(2, &now, sizeof now)
                     .run()
               : std::memcmp(&now, &rec, sizeof rec) == 0 || s.query("UPDATE classes SET data = ?2 WHERE key = ?1")
                                                                 .bind(1, canonical)
                                                                 .bind_blob(2, &now, sizeof now)
                                                                 .run();
    if (!stored) throw StartupError("class \"" + canonical + "\" not stored; nothing changed");
    if (c.next_class) {
        // An empty name removes the next class, while an unset option leaves it as it is. Any
        // other name must be an existing class. A class being created is already inserted here, so
        // naming itself is met by the next test and not by "does not exist".
        const std::string next = c.next_class->empty() ? std::string() : canonical_class(s, *c.next_class);
        if (!next.empty() && same_id(next, canonical))
            throw StartupError("next class \"" + next + "\": must name another class");
        const std::string old = next_class_of(s, canonical);
        if (next != old) {
            const bool ok = next.empty()
                                ? s.query("DELETE FROM class_next WHERE class_name = ?1").bind(1, canonical).run()
                                : s.query("INSERT OR REPLACE INTO class_next(class_name, next_class) "
                                          "VALUES (?1, ?2)")
                                      .bind(1, canonical)
                                      .bind(2, next)
                                      .run();
            if (!ok) throw StartupError("class \"" + canonical + "\" not stored; nothing changed");
            changed.push_back("next class " + (old.empty() ? "-" : old) + " -> " + (next.empty() ? "-" : next));
        }
    }
    change_keys(s, "INSERT OR IGNORE INTO class_keys(class_name, key) VALUES (?1, ?2)",
                "DELETE FROM class_keys WHERE class_name = ?1 AND key = ?2", canonical, c.add_keys, c.remove_keys,
                changed);
    // Taking the master key from a class can strip it from several accounts at once, so this is
    // asked after change_keys has run.
    if (master_key_kept.lost())
        throw StartupError("class \"" + canonical + "\" gives the master key " + s.master_key() +
                           " to the last accounts that hold it; nothing changed (give the key to another account "
                           "first)");
    if (changed.empty()) return changed;
    write_audit("Class [" + canonical + "] changed by [" + actor + "]: " + joined(changed, "; "));
    tx.commit();
    return changed;
}

// ---- keys --------------------------------------------------------------------------

std::vector<KeyHolders> list_keys()
{
    Store &s = open_store();
    std::map<std::string, KeyHolders> by_key;
    // The second column tells the two halves apart: 1 for a class, 0 for an account. ORDER BY 3
    // sorts by owner name, so each holder list is filled in alphabetical order.
    Query q = s.query("SELECT key, 1, class_name FROM class_keys UNION ALL SELECT key, 0, user_id FROM user_keys "
                      "ORDER BY 3 COLLATE NOCASE");
    while (q.row()) {
        const std::string key = q.text(0);
        // Rows that differ in case, such as "user" and "USER", join in one upper-case entry, and
        // the map returns the keys sorted.
        KeyHolders &k = by_key[upper(key)];
        if (k.key.empty()) k.key = upper(key);
        (q.integer(1) ? k.classes : k.accounts).push_back(q.text(2));
    }
    std::vector<KeyHolders> out;
    for (auto &[name, holders] : by_key) out.push_back(std::move(holders));
    return out;
}

// ---- sessions ----------------------------------------------------------------------

void session_started(const std::string &id, int chan)
{
    Store *s = store_for("session_started");
    if (s == nullptr) return;
    // Replaces a row still there for the same user, so a leftover one does not block a new logon.
    // A failed write is not reported to the caller.
    s->query("INSERT OR REPLACE INTO sessions(user_id, channel) VALUES (?1, ?2)").bind(1, id).bind(2, chan).run();
}

void session_ended(const std::string &id)
{
    Store *s = store_for("session_ended");
    if (s != nullptr) s->query("DELETE FROM sessions WHERE user_id = ?1").bind(1, id).run();
}

// Rows that outlived their sessions would make change_account treat those users as on line and
// refuse changes while a server runs.
void sessions_clear()
{
    Store *s = store_for("sessions_clear");
    if (s != nullptr) s->exec("DELETE FROM sessions");
}

}  // namespace karven::host
