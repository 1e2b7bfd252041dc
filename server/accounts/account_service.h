// Accounts, classes, keys, credits and the audit trail, kept in host.db of the
// data folder.  Host-side API (the module-facing part is module_api/services.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module_api/records.h"
#include "server/common/export.h"
#include "server/common/settings.h"
#include "server/text/charset.h"

namespace karven::host {

// Opens (creating when missing) host.db of data_dir(): schema, the account
// and class record files accbb/clsbb, the master key and the class of new
// accounts as the settings had them at start-up (a host.toml edited since
// counts from the next start).  Throws StartupError naming the path and the
// reason.
KARVEN_HOST_EXPORT void accounts_open(const std::string &master_key,
                                      const std::string &new_user_class = HostSettings{}.new_user_class);
KARVEN_HOST_EXPORT void accounts_close();
// A host transaction (bgntrx) a module left open when its call returned is
// undone, with an error in the log.  Called by the engine after each call.
void end_abandoned_host_transaction();
sqlite3 *host_db();  // for other host families that keep a table there

// Creates a new data folder: the embedded default files, host.db with the
// default classes ("NEWUSER" and "SYSOP", both holding the key "USER") and
// the account "Sysop" in class SYSOP holding the master key.  Returns the
// Sysop's password: sysop_password, or a generated one when that is empty.
// Throws StartupError when the folder already holds a host.db or the
// password is not a valid one (then nothing is created).  A folder it creates is
// mode 0700.
KARVEN_HOST_EXPORT std::string initialise_data_folder(const std::filesystem::path &dir,
                                                      const std::string &sysop_password);

// Throws StartupError (one line) when `password` is not 3 to 9 printable
// characters.
KARVEN_HOST_EXPORT void validate_password(const std::string &password);

struct NewAccount {
    std::string id;          // 1..29 characters, blanks allowed
    std::string password;    // 3..9 characters
    std::string class_name;  // "" = the settings' class for new users
    std::vector<std::string> keys;
    long paid_credits = 0;  // 0..2147483647, and with free_credits at most that
    long free_credits = 0;
    char sex = 'M';
    bool ansi = false;
    unsigned days_left = 0;
    unsigned account_flags = 0;
    // A hash_password() result made off the main loop; when set, it is
    // stored and `password` is not used (add_account then does not block).
    std::string password_hash;
};
// Adds an account; throws StartupError with one line (bad or taken id, bad
// password, unknown class).
KARVEN_HOST_EXPORT void add_account(const NewAccount &account);
bool load_account(const std::string &id, account_rec &out);
bool store_account(const account_rec &account);  // rewrite by user id
// Reads the stored record, lets `change` alter it and writes it back where
// it was: one read, where load_account and store_account make two.
enum class RecordChange { done, missing, not_written };
RecordChange change_account(const std::string &id, const std::function<void(account_rec &)> &change);
// Keys, hash, credits, language too.  False, and nothing deleted, for the
// last account that holds the master key (last_master_key_holder).
bool delete_account(const std::string &id);
// The only account that holds the master key: nobody may delete it, take
// the key from it or move it out of a class that gives it, or the board
// would have no sysop left to run it.
bool last_master_key_holder(const std::string &id);
// The one line that refuses such a change ("nothing deleted").
std::string last_master_key_refusal(const std::string &id, const char *nothing_done);
std::vector<std::string> accounts_tagged_for_deletion();

// The language an account chose, kept between calls as its code in the
// settings' list ("de"), so a reordered list still finds it: "" when it never
// chose one.  set_account_language is false when the account does not exist
// or host.db refused the write.
std::string account_language(const std::string &id);
bool set_account_language(const std::string &id, const std::string &code);

// The character set of the account's telnet terminal: UTF-8 until it chose
// one.  set_account_charset is false when the account does not exist or
// host.db refused the write.
Charset account_charset(const std::string &id);
bool set_account_charset(const std::string &id, Charset charset);

// Passwords exist only as Argon2id hashes.  hash_password and verify_password
// take about 0.1 s and 64 MiB: call them on the password pool
// (password_pool.h), never on the main loop.  New hashes are made with the
// cost of host.toml (set_password_cost; as shipped libsodium's interactive
// limits, 64 MiB and 2 passes); the in-process test host asks for the
// minimal ones (set_password_limits, server/accounts/test_seams.h) so that
// its many test users cost nothing.  A hash keeps the limits it was made with: verify_password
// honours them.
std::optional<std::string> password_hash(const std::string &id);  // main loop: what is stored now
bool set_password_hash(const std::string &id, const std::string &hash);
std::string hash_password(const std::string &password);                      // any thread
// password_hash_mib and password_passes: what new hashes cost.  Main loop,
// while the pool is idle (start-up).
void set_password_cost(int memory_mib, int passes);
bool verify_password(const std::string &hash, const std::string &password);  // any thread

// A module changes a password by writing it into the password field of an
// account record; the store takes it out (the field is cleared in the record
// and in every on-line copy) and hashes it on the password pool.  The hash is
// stored from the main loop when it is made; then the channel whose call
// wrote the record gets the status event STS_PASSWORD_STORED or
// STS_PASSWORD_NOT_STORED (module_api/services.h).  While the pool's queue is
// full the change is not made and that channel gets STS_PASSWORD_BUSY.
//
// A logon must check against the newest password: when_password_settled runs
// fn on the main loop once no change of the account is queued or being
// hashed (at once when none is).  finish_password_changes waits for every
// pending change and stores it (closing the accounts only).
void when_password_settled(const std::string &id, std::function<void()> fn);
void finish_password_changes();  // blocks while hashes are made

// Does the account (on line or not) hold the key, through itself, its class
// or the master key?
bool account_holds_key(const std::string &id, const std::string &key);
bool holds_master_key(const std::string &id);
// The same for the record in hand, read from the store a moment ago: its id
// and class as they stand, without reading it again.
bool holds_master_key(const account_rec &account);
// The accounts in host.db; nullopt when it is not open or cannot be read.
std::optional<std::int64_t> count_accounts();
bool class_exists(const std::string &name);

// The two balances behind account_rec.credits (their sum); nullopt when the
// account does not exist.
struct CreditBalance {
    long paid = 0;
    long free = 0;
};
std::optional<CreditBalance> credit_balance(const std::string &id);

// What a user on line is told when credits are posted to him (crdusr with
// notify, saycrd), after his on-line copies show the new balance.  The
// engine, which owns the channels and the host's texts, installs it when it
// starts and removes it when it stops; without one nobody is told.
using CreditNotice = std::function<void(int chan, std::int64_t amount, bool paid)>;
void set_credit_notice(CreditNotice notice);
// How the password store tells a channel that its new password was stored
// or not: a status event (btuinj), installed by the engine as the notice
// above; without one nobody is told.
using PasswordEvent = int (*)(int chan, int status_code);
void set_password_event(PasswordEvent event);

void add_class(const std::string &name, unsigned class_flags, const std::vector<std::string> &keys);

// ---- classes at work (server/accounts/class_days.cpp) ------------------------------

// A class flag of the host's own: its members are held to no time limit and
// pay no charge per minute (the master key exempts the same way).
inline constexpr unsigned class_flag_exempt = 0x01;

// The days an account gets when it enters the class: its day limit, 0 for a
// class without one.
unsigned entry_days(const class_rec &cls);

// An account whose days in a class ran out and that moved to the class's
// next class at a daily cleanup.
struct ClassMove {
    std::string id, from, to;
    unsigned days = 0;  // its days in the new class
};
// The daily cleanup's work on accounts, `days` days after the last one (0:
// none counted, only the day's time reset): every account's time_used
// back to 0; days_left counted down by `days` for every account whose class
// has a day limit (day_limit other than -1) and who does not hold the master
// key; one at 0 moves to its class's next class with that class's entry
// days, an audit entry of the host's own and a notice for its next logon.
// An account without a next class stays with 0 days.  All of it, and `date`
// as the last cleanup's (host_state "last_cleanup"), is one transaction;
// the on-line copies follow once it is stored.  nullopt when it was not
// stored (logged).
std::optional<std::vector<ClassMove>> count_class_days(int days, const std::string &date);
// The move the account has not been told of yet (taken: told once).
std::optional<ClassMove> take_class_notice(const std::string &id);
// Small named values the host keeps between starts in host.db ("" unset).
std::string host_state(const std::string &name);
bool set_host_state(const std::string &name, const std::string &value);

struct AuditRow {
    std::string time;  // "YYYY-MM-DD HH:MM:SS" host clock
    std::string caption;
    std::string detail;
};
// False, logged, when host.db did not store the entry.
bool audit_write(const std::string &caption, const std::string &detail);
KARVEN_HOST_EXPORT std::vector<AuditRow> audit_read();  // oldest first

}  // namespace karven::host
