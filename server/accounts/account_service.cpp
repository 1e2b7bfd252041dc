// The account store: opening host.db, a new data folder, accounts and
// classes as the host's own code sees them, and the audit trail.
#include "server/accounts/account_service.h"
#include "server/accounts/accounts_state.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "module_api/services.h"
#include "server/accounts/store.h"
#include "server/common/common.h"
#include "server/common/embedded_data.h"
#include "server/common/settings.h"
#include "server/records/record_file.h"
#include "server/text/text.h"

// accbb and clsbb are defined with the record files (record_file.cpp),
// which close them.

namespace karven::host {

using namespace accounts;

namespace {

// ---- validation ------------------------------------------------------------------

bool printable(std::string_view s)
{
    // Passes only the ASCII bytes 0x20 to 0x7E, so a UTF-8 "é" (0xC3 0xA9) fails at its first
    // byte. The blank passes and so does an empty string; callers that mind either must test for
    // it themselves.
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Throws at the first rule the id breaks and returns nothing otherwise. The order matters: the
// blank and '&' tests call front() and back(), which need the non-empty string the first test
// guarantees, and the database is asked last.
void check_user_id(Store &s, const std::string &id)
{
    if (id.empty() || id.size() >= UIDSIZ) {
        throw StartupError("User-ID \"" + id + "\": must be 1 to 29 characters");
    }
    if (!printable(id)) {
        throw StartupError("User-ID \"" + id + "\": only printable characters are allowed");
    }
    if (id.front() == ' ' || id.back() == ' ') {
        throw StartupError("User-ID \"" + id + "\": may not begin or end with a blank");
    }
    // "&NAME" names a class in key lists.
    if (id.front() == '&') {
        throw StartupError("User-ID \"" + id + "\": may not begin with '&'");
    }
    if (s.account_exists(id)) {
        throw StartupError("User-ID \"" + id + "\": already taken");
    }
}

void check_password(const std::string &password)
{
    // The length counts bytes, which equals characters once the printable test below has passed.
    // The upper bound PSWSIZ - 1 is also the length generate_password() makes, so a generated
    // password passes here.
    if (password.size() < 3 || password.size() >= PSWSIZ) {
        throw StartupError("password: must be 3 to 9 characters");
    }
    if (!printable(password)) {
        throw StartupError("password: only printable characters are allowed");
    }
}

// The argument what is the word that opens the message, such as "class" or "key"; the rule itself
// is in valid_name().
void check_name(const char *what, const std::string &name)
{
    if (!valid_name(name)) {
        throw StartupError(std::string(what) + " \"" + name + "\": must be one word of 1 to 15 printable characters");
    }
}

// ---- the work, on a given store ----------------------------------------------------

void add_class_to(Store &s, const std::string &name, unsigned class_flags, const std::vector<std::string> &keys)
{
    // The name, the keys and the flags are all checked before the transaction opens, so a refused
    // argument has touched no row.
    check_name("class", name);
    for (const std::string &k : keys) check_name("key", k);
    if (class_flags > 0xFF) throw StartupError("class \"" + name + "\": flags must be 0 to 255");

    Store::Transaction tx(s);
    class_rec rec;
    // For a class already stored, rec now holds its record. Only the flags are replaced below, so
    // limits set earlier survive a second call with the same name.
    bool exists = s.read_class(name, rec);
    if (!exists) {
        // The whole struct is stored as raw bytes, so it is cleared first: padding and fields not
        // set here would otherwise carry stack contents into the database.
        std::memset(&rec, 0, sizeof rec);
        set_field(rec.name, sizeof rec.name, name);
        rec.first_minute_limit = -1;
        rec.second_minute_limit = -1;
        rec.day_limit = -1;
        // Never below zero until the sysop allows debts: with no limit a
        // member could give away credits he does not have.
        rec.credit_limit = 0;
    }
    // The cast loses nothing, since flags above 0xFF were refused at the top.
    rec.class_flags = static_cast<std::uint8_t>(class_flags);
    bool ok =
        exists
            ? s.query("UPDATE classes SET data = ?2 WHERE key = ?1").bind(1, name).bind_blob(2, &rec, sizeof rec).run()
            : s.query("INSERT INTO classes(key, data) VALUES (?1, ?2)")
                  .bind(1, name)
                  .bind_blob(2, &rec, sizeof rec)
                  .run();
    // Keys are only added: one the class holds but the list lacks stays. OR IGNORE keeps a pair
    // already stored from counting as a failure, and once ok is false no further statement runs.
    for (const std::string &k : keys) {
        ok =
            ok &&
            s.query("INSERT OR IGNORE INTO class_keys(class_name, key) VALUES (?1, ?2)").bind(1, name).bind(2, k).run();
    }
    // The commit is tried only when each statement succeeded. On a failure the throw leaves the
    // transaction uncommitted, so the class is not stored with part of its keys.
    if (!ok || !tx.commit()) throw StartupError(s.path().string() + ": class \"" + name + "\" not stored");
}

// Works on a store passed in, so it serves both the open account store and the one
// initialise_data_folder() makes for itself. Checks come first, then the record and the hash are
// built, and only then does the transaction start.
void add_account_to(Store &s, const NewAccount &a)
{
    check_user_id(s, a.id);
    // A ready-made hash wins: the plain password is then neither checked nor used. Of the hash
    // only the Argon2id prefix is tested here.
    if (a.password_hash.empty()) {
        check_password(a.password);
    } else if (a.password_hash.rfind("$argon2id$", 0) != 0) {
        throw StartupError("password hash: not an Argon2id hash");
    }
    const std::string class_name = a.class_name.empty() ? s.new_user_class() : a.class_name;
    if (!s.class_exists(class_name)) {
        throw StartupError("class \"" + class_name + "\" does not exist");
    }
    for (const std::string &k : a.keys) check_name("key", k);
    // The balance the module sees is their sum in 32 bits.
    constexpr long most = std::numeric_limits<std::int32_t>::max();
    // paid is tested first so that most - paid below cannot be negative. With paid 2,000,000,000
    // the most that free may be is 147,483,647. Subtracting avoids adding the two, which could
    // overflow where long has 32 bits.
    if (a.paid_credits < 0 || a.paid_credits > most)
        throw StartupError("paid credits " + std::to_string(a.paid_credits) + ": must be 0 to " + std::to_string(most));
    if (a.free_credits < 0 || a.free_credits > most - a.paid_credits)
        throw StartupError("free credits " + std::to_string(a.free_credits) +
                           ": paid and free credits together must be 0 to " + std::to_string(most));
    if (a.days_left > 0xFFFF) throw StartupError("days left: must be 0 to 65535");
    if (a.account_flags > 0xFFFF) throw StartupError("account flags: must be 0 to 65535");
    // toupper() needs a value in the range of unsigned char, hence the inner cast. 'm' and 'f' are
    // accepted and stored as capitals.
    char sex = static_cast<char>(std::toupper(static_cast<unsigned char>(a.sex)));
    if (sex != 'M' && sex != 'F') throw StartupError("sex: must be M or F");

    account_rec rec;
    std::memset(&rec, 0, sizeof rec);
    set_field(rec.user_id, sizeof rec.user_id, a.id);
    set_field(rec.class_name, sizeof rec.class_name, class_name);
    rec.ansi_mode = a.ansi ? ANSI_ON : ANSI_OFF;
    rec.screen_width = 80;
    rec.page_length = 24;
    rec.screen_height = 24;
    rec.sex = sex;
    rec.created_date = static_cast<std::uint16_t>(today());
    rec.last_use_date = rec.created_date;
    rec.account_flags = static_cast<std::uint16_t>(a.account_flags);
    rec.days_left = static_cast<std::uint16_t>(a.days_left);
    // A new member of a class with days starts with the class's days.
    class_rec cls{};
    // Zero days in the request means "take the class's": a request for 30 stays 30, one for 0 gets
    // entry_days(cls). If the class cannot be read, the zero stands.
    if (a.days_left == 0 && s.read_class(class_name, cls)) rec.days_left = static_cast<std::uint16_t>(entry_days(cls));
    // The sum fits in 32 bits because of the two credit checks above.
    rec.credits = static_cast<std::int32_t>(a.paid_credits + a.free_credits);

    // The hash is made before the transaction opens, so the time it takes is not spent inside one.
    // A failure is rethrown as StartupError with the account named, the type the other refusals
    // here use.
    std::string hash = a.password_hash;
    if (hash.empty()) {
        try {
            hash = hash_password(a.password);
        } catch (const std::runtime_error &e) {
            throw StartupError("account \"" + a.id + "\": " + e.what());
        }
    }

    // Balance, hash, keys and record go into four tables in one transaction, so a failure part-way
    // does not leave an account lacking some of them.
    Store::Transaction tx(s);
    // The balance first: the account trigger reads it when the record lands.
    bool ok = s.query("INSERT OR REPLACE INTO credits(user_id, paid, free) VALUES (?1, ?2, ?3)")
                  .bind(1, a.id)
                  .bind(2, static_cast<std::int64_t>(a.paid_credits))
                  .bind(3, static_cast<std::int64_t>(a.free_credits))
                  .run();
    ok = ok &&
         s.query("INSERT OR REPLACE INTO passwords(user_id, hash) VALUES (?1, ?2)").bind(1, a.id).bind(2, hash).run();
    for (const std::string &k : a.keys) {
        ok = ok &&
             s.query("INSERT OR IGNORE INTO user_keys(user_id, key) VALUES (?1, ?2)").bind(1, a.id).bind(2, k).run();
    }
    // Goes in last and only if the rows before it were stored, so whatever the insert sets off
    // finds the balance, hash and keys in place.
    ok = ok &&
         s.query("INSERT INTO accounts(key, data) VALUES (?1, ?2)").bind(1, a.id).bind_blob(2, &rec, sizeof rec).run();
    if (!ok || !tx.commit()) {
        throw StartupError(s.path().string() + ": account \"" + a.id + "\" not stored");
    }
}

std::string generate_password()
{
    // No look-alikes (0/O, 1/l/I): the sysop copies it from a console.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure and repeated calls are fine.
    if (sodium_init() < 0) throw StartupError("libsodium cannot be initialised");
    std::string out;
    for (int i = 0; i < PSWSIZ - 1; ++i) {
        // sizeof counts the closing zero of the literal, hence the - 1: 57 characters, index 0 to
        // 56. randombytes_uniform() picks each with equal chance, which a plain remainder of a
        // random number would not.
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    }
    return out;
}

void write_embedded_files(const std::filesystem::path &dir)
{
    // The table ends at an entry whose name is null, not at a count.
    for (const EmbeddedFile *f = embedded_files; f->name != nullptr; ++f) {
        std::filesystem::path name(f->name);
        // Only a bare name is accepted: "sub/file" or an absolute path throws, because joining it
        // to dir could place the file elsewhere.
        if (name.empty() || name.is_absolute() || name.has_parent_path()) {
            throw StartupError(std::string("embedded file \"") + f->name + "\": not a plain file name");
        }
        std::filesystem::path target = dir / name;
        // A file already there was put there on purpose: keep it.
        if (std::filesystem::exists(target)) continue;
        std::ofstream out(target, std::ios::binary);
        out.write(f->bytes, static_cast<std::streamsize>(f->size));
        // Closing flushes what is still buffered, so a full disk may show only here. The stream is
        // therefore tested after the close, not after the write.
        out.close();
        if (!out) throw StartupError(target.string() + ": cannot be written");
    }
}

// The folder holds password hashes: only its owner may look in (0700).  An
// existing folder keeps the modes its owner gave it.
void create_data_folder(const std::filesystem::path &dir)
{
    std::error_code ec;
    // An error in this test is not reported: exists() then gives false, and create_directories()
    // sets ec afresh.
    if (std::filesystem::exists(dir, ec)) return;
    std::filesystem::create_directories(dir, ec);
    // Parent folders may be created as well, but only dir itself gets the owner-only mode. The
    // single test below covers both steps, as this one runs only when the first left no error.
    if (!ec) std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) throw StartupError(dir.string() + ": " + ec.message());
}

// Points data_dir() at another folder while it lives.
class DataDirSwap {
public:
    // old_ is initialised before the body runs, so it keeps the folder in force before the switch.
    explicit DataDirSwap(const std::filesystem::path &dir) : old_(data_dir()) { set_data_dir(dir); }
    // Runs on an exception too, so a failing load_settings() cannot leave the process pointed at
    // the new folder.
    ~DataDirSwap() { set_data_dir(old_); }
    // A copy would set the old folder back a second time, perhaps after someone else had changed
    // it.
    DataDirSwap(const DataDirSwap &) = delete;
    DataDirSwap &operator=(const DataDirSwap &) = delete;

private:
    std::filesystem::path old_;
};

// Removes SQLite's write-ahead log and shared-memory files with the database, since a leftover log
// does not belong to the next host.db. Errors are ignored: a file that is not there is no failure.
// The database must be closed first.
void remove_database(const std::filesystem::path &db)
{
    std::error_code ec;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(db.string() + suffix, ec);
    }
}

}  // namespace

namespace accounts {

bool valid_name(std::string_view name)
{
    // printable() lets a blank through, so the search for one is what enforces "one word": "NEW
    // USER" fails. Unlike a User-ID, a name may begin with '&'.
    return !name.empty() && name.size() < KEYSIZ && printable(name) && name.find(' ') == std::string_view::npos;
}

Store *store()
{
    // Null while the store is closed, with nothing logged; for callers that throw or word their
    // own message. The pointer is borrowed and dies with accounts_close().
    return accounts_state().store.get();
}

Store *store_for(const char *caller)
{
    // Logs under the caller's name and still returns null, so each caller must test the result
    // before using it.
    if (!accounts_state().store) spdlog::error("{}: the account store is not open", caller);
    return accounts_state().store.get();
}

}  // namespace accounts

// ---- open and close ---------------------------------------------------------------

void accounts_open(const std::string &master_key, const std::string &new_user_class)
{
    // Whatever is open is closed before the arguments are checked, so a refused master key leaves
    // the accounts closed, not open as they were.
    accounts_close();
    if (!valid_name(master_key)) {
        throw StartupError("master key \"" + master_key + "\": must be one word of 1 to 15 printable characters");
    }
    // Stays local until both record files are open. If anything fails before that, store() goes on
    // returning null.
    auto s = std::make_unique<Store>(data_dir() / "host.db", master_key, new_user_class);
    // Tests each handle because the first may be open when the second fails. Both must be cleared
    // here: accounts_close() returns at once when no store is set and would not clean them up.
    auto close_files = [] {
        if (accbb != nullptr) dfaClose(accbb);
        if (clsbb != nullptr) dfaClose(clsbb);
        accbb = clsbb = nullptr;
    };
    try {
        accbb = dfa_open_in(s->db(), "accounts", sizeof(account_rec));
        clsbb = dfa_open_in(s->db(), "classes", sizeof(class_rec));
    } catch (...) {
        close_files();  // none may outlive the database they read
        throw;
    }
    // An open that returns null is treated like one that throws, and the files are closed before s
    // goes out of scope with its database.
    if (accbb == nullptr || clsbb == nullptr) {
        close_files();
        throw StartupError((data_dir() / "host.db").string() + ": account and class files cannot be opened");
    }
    accounts_state().store = std::move(s);
}

void accounts_close()
{
    // Makes a second close, or one before any open, do nothing.
    if (!accounts_state().store) return;
    // An unfinished transaction and pending password changes are dealt with while the store is
    // still there. The record files close next and the store goes last, because they read its
    // database.
    end_abandoned_host_transaction();
    finish_password_changes();  // no change made before the close is lost
    if (accbb != nullptr) dfaClose(accbb);
    if (clsbb != nullptr) dfaClose(clsbb);
    accbb = clsbb = nullptr;
    accounts_state().store.reset();
}

sqlite3 *host_db()
{
    // The connection still belongs to the store: callers must not close it or keep it past
    // accounts_close().
    return accounts_state().store ? accounts_state().store->db() : nullptr;
}

std::string initialise_data_folder(const std::filesystem::path &dir, const std::string &sysop_password)
{
    const std::filesystem::path db = dir / "host.db";
    // Tested before anything is created, so a folder in use is left exactly as it was.
    if (std::filesystem::exists(db)) {
        throw StartupError(db.string() + ": already exists; the data folder is initialised");
    }
    std::string password = sysop_password.empty() ? generate_password() : sysop_password;
    // Checked before the folder is made, so a password refused here leaves nothing on disk.
    check_password(password);
    create_data_folder(dir);
    write_embedded_files(dir);
    HostSettings settings;
    {
        // The settings are loaded with data_dir() pointing at the new folder, after the embedded
        // files have been written there. The inner block ends the switch as soon as they are read.
        DataDirSwap swap(dir);
        settings = load_settings();
    }
    try {
        // A local store, not the one store() returns, so setting up a folder does not depend on
        // accounts_open().
        Store s(db, settings.master_key, settings.new_user_class);
        // Both classes must come before the account, which is refused if its class does not exist.
        // Should the two settings name the same class, the second call just updates it.
        add_class_to(s, settings.new_user_class, 0, {"USER"});
        add_class_to(s, settings.sysop_class, 0, {"USER"});
        NewAccount sysop;
        sysop.id = "Sysop";
        sysop.password = password;
        sysop.class_name = settings.sysop_class;
        sysop.keys = {settings.master_key};
        add_account_to(s, sysop);
    } catch (...) {
        // Half a database would make the next attempt refuse the folder.
        remove_database(db);
        throw;
    }
    // Returned so that the caller can show a generated password; only its hash was given to the
    // store.
    return password;
}

// ---- accounts ------------------------------------------------------------------------

void add_account(const NewAccount &account)
{
    Store *s = store();
    if (s == nullptr) throw StartupError("accounts: host.db is not open");
    add_account_to(*s, account);
}

bool load_account(const std::string &id, account_rec &out)
{
    Store *s = store_for("load_account");
    // False means either no such account or a closed store; only the second is logged.
    return s != nullptr && s->read_account(id, out);
}

bool store_account(const account_rec &account)
{
    Store *s = store_for("store_account");
    std::int64_t pos = 0;
    account_rec old;
    // The record is read only for its position; old is not used otherwise. The id inside account
    // picks the row, so this changes an existing account and does not add one.
    if (s == nullptr || !s->read_account(id_of(account), old, &pos)) return false;
    // The account triggers keep the balance and take a new password.
    return s->write_account_at(pos, account);
}

RecordChange change_account(const std::string &id, const std::function<void(account_rec &)> &change)
{
    Store *s = store_for("change_account");
    std::int64_t pos = 0;
    account_rec rec;
    // A closed store is reported as missing too, with the log telling the two apart.
    if (s == nullptr || !s->read_account(id, rec, &pos)) return RecordChange::missing;
    // Works on a copy in memory, called once and only if the account was found. If it throws,
    // nothing has been written.
    change(rec);
    // The account triggers keep the balance and take a new password.
    return s->write_account_at(pos, rec) ? RecordChange::done : RecordChange::not_written;
}

bool last_master_key_holder(const std::string &id)
{
    Store *s = store_for("last_master_key_holder");
    if (s == nullptr) return false;
    // Two holders are enough to decide, so no more are asked for. One holder equal to id gives
    // true; two holders, or none, give false.
    const std::vector<std::string> holders = s->master_key_holders(2);
    return holders.size() == 1 && same_id(holders.front(), id);
}

std::string last_master_key_refusal(const std::string &id, const char *nothing_done)
{
    // Uses the quiet store(), since the sentence can be built without a store; it then just lacks
    // the key's name.
    const Store *s = store();
    return "account \"" + id + "\" is the last that holds the master key " + (s ? s->master_key() : "") + "; " +
           nothing_done + " (give the key to another account first)";
}

bool delete_account(const std::string &id)
{
    Store *s = store_for("delete_account");
    if (s == nullptr) return false;
    // Without this stop the deletion could leave no account that holds the master key.
    if (last_master_key_holder(id)) {
        spdlog::error("{}", last_master_key_refusal(id, "nothing deleted"));
        return false;
    }
    // The delete trigger removes the keys, the hash and the balance with it.
    if (!s->query("DELETE FROM accounts WHERE key = ?1").bind(1, id).run()) return false;
    // A DELETE that matches no row still succeeds in SQL, so the row count tells whether the
    // account existed. SQLite leaves rows removed by triggers out of this count.
    return sqlite3_changes(s->db()) > 0;
}

std::vector<std::string> accounts_tagged_for_deletion()
{
    std::vector<std::string> out;
    Store *s = store_for("accounts_tagged_for_deletion");
    if (s == nullptr) return out;
    Query q = s->query("SELECT data FROM accounts ORDER BY key, pos");
    while (q.row()) {
        account_rec rec;
        std::memset(&rec, 0, sizeof rec);
        // Copies the smaller of the two sizes: a short blob leaves the rest of rec zero, a long
        // one is cut, and neither runs past a buffer.
        std::memcpy(&rec, q.blob(0), std::min<std::size_t>(static_cast<std::size_t>(q.bytes(0)), sizeof rec));
        if (rec.account_flags & ACF_TAGGED) out.push_back(id_of(rec));
    }
    return out;
}

std::string account_language(const std::string &id)
{
    Store *s = store_for("account_language");
    if (s == nullptr) return {};
    Query q = s->query("SELECT code FROM account_languages WHERE user_id = ?1");
    // An account with no language stored gives the same empty string as a closed store.
    return q.bind(1, id).row() ? q.text(0) : std::string();
}

bool set_account_language(const std::string &id, const std::string &code)
{
    Store *s = store_for("set_account_language");
    return s != nullptr &&
           s->write_for_account("INSERT OR REPLACE INTO account_languages(user_id, code) VALUES (?1, ?2)", id, code);
}

Charset account_charset(const std::string &id)
{
    Store *s = store_for("account_charset");
    if (s == nullptr) return Charset::utf8;
    Query q = s->query("SELECT charset FROM account_charsets WHERE user_id = ?1");
    if (!q.bind(1, id).row()) return Charset::utf8;
    // UTF-8 is the answer in three cases: the store is closed, the account has no row, or the
    // stored name is not a known charset.
    return charset_from_name(q.text(0)).value_or(Charset::utf8);
}

bool set_account_charset(const std::string &id, Charset charset)
{
    Store *s = store_for("set_account_charset");
    // The charset is stored by name, the form account_charset() turns back with
    // charset_from_name().
    return s != nullptr &&
           s->write_for_account("INSERT OR REPLACE INTO account_charsets(user_id, charset) VALUES (?1, ?2)", id,
                                std::string(charset_name(charset)));
}

bool account_holds_key(const std::string &id, const std::string &key)
{
    Store *s = store_for("account_holds_key");
    account_rec rec;
    // The record is needed for its class name, because the key is looked up for the account and
    // its class together. An account that does not exist holds no key.
    if (s == nullptr || !s->read_account(id, rec)) return false;
    return s->holds_key(id, field_text(rec.class_name, KEYSIZ), key);
}

void validate_password(const std::string &password)
{
    // Gives code outside this file the same rules add_account() applies to a plain password; it
    // throws StartupError when one is broken.
    check_password(password);
}

bool class_exists(const std::string &name)
{
    Store *s = store_for("class_exists");
    return s != nullptr && s->class_exists(name);
}

bool holds_master_key(const std::string &id)
{
    Store *s = store_for("holds_master_key");
    return s != nullptr && account_holds_key(id, s->master_key());
}

bool holds_master_key(const account_rec &account)
{
    Store *s = store_for("holds_master_key");
    // Works from the record in hand without reading the stored one, so a class changed in memory
    // but not yet written is the one that counts. The overload taking an id uses the stored class.
    return s != nullptr && s->holds_key(field_text(account.user_id, UIDSIZ), field_text(account.class_name, KEYSIZ),
                                        s->master_key());
}

std::optional<std::int64_t> count_accounts()
{
    Store *s = store_for("count_accounts");
    // No value means the count could not be had, which a caller can tell from a true count of 0.
    if (s == nullptr) return std::nullopt;
    Query q = s->query("SELECT count(*) FROM accounts");
    if (!q.row()) return std::nullopt;
    return q.integer(0);
}

void add_class(const std::string &name, unsigned class_flags, const std::vector<std::string> &keys)
{
    Store *s = store();
    if (s == nullptr) throw StartupError("classes: host.db is not open");
    add_class_to(*s, name, class_flags, keys);
}

// ---- audit trail ------------------------------------------------------------------------

bool audit_write(const std::string &caption, const std::string &detail)
{
    Store *s = store_for("audit_write");
    if (s == nullptr) return false;
    std::tm t = clock_local();
    char when[32];
    // Local time as text, 19 characters and a closing zero for a four-digit year, which fits in
    // the 32 bytes.
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
    if (s->query("INSERT INTO audit(time, caption, detail) VALUES (?1, ?2, ?3)")
            .bind(1, when)
            .bind(2, caption)
            .bind(3, detail)
            .run())
        return true;
    // The entry's text goes to the log, so it is not lost when the insert fails. With the store
    // closed, only the message from store_for() appears.
    spdlog::error("audit trail: entry \"{}\" not stored: {}", log_text(caption), log_text(detail));
    return false;
}

std::vector<AuditRow> audit_read()
{
    std::vector<AuditRow> out;
    Store *s = store_for("audit_read");
    if (s == nullptr) return out;
    // Ordered by id, not by time: local time can step back, for instance when summer time ends.
    Query q = s->query("SELECT time, caption, detail FROM audit ORDER BY id");
    while (q.row()) out.push_back({q.text(0), q.text(1), q.text(2)});
    return out;
}

}  // namespace karven::host

// Has C linkage and takes a printf-style format. Nothing is returned, so the caller does not learn
// whether the entry was stored.
extern "C" void shocst(const char *caption, const char *fmt, ...)
{
    std::string detail;
    // A null format gives an empty detail and a null caption an empty caption; the entry is
    // written all the same.
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        detail = karven::host::vformat_text(fmt, args);
        va_end(args);
    }
    // Copied into a string because the lambda below may run later, when the caller's buffer could
    // be gone; it captures cap and detail by value for the same reason.
    const std::string cap = caption != nullptr ? caption : "";
    // Inside a host transaction the entry may still be undone with the rest:
    // the console shows it once it is stored.
    if (karven::host::audit_write(cap, detail))
        karven::host::accounts::after_commit(
            [cap, detail] { spdlog::info("{}: {}", karven::host::log_text(cap), karven::host::log_text(detail)); });
}
