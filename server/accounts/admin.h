// What the sysop's command-line tools read and change in host.db: accounts,
// classes, keys, who is on line.  Every change is one transaction together
// with its audit entry, which names the operating-system user who made it
// and what changed.  The account store must be open (accounts_open).
//
// Beside a running server.  The server reads accounts, classes and keys from
// host.db before each use, except the in-memory copy of an account that is on
// line; it records who is on line in host.db (sessions).  A change that the
// on-line copy would not see is refused for an account on line: the check and
// the change are one write transaction, and a logon reads the account again
// after it recorded the session, so neither can slip between the other.
// Errors are StartupError with one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/accounts/account_service.h"
#include "server/common/common.h"

namespace karven::host {

struct AccountView {
    account_rec rec{};  // as stored (its password field is always empty)
    long paid = 0, free = 0;
    std::vector<std::string> keys;  // the account's own keys, not its class's
    std::string language;           // the code it chose, "" for none
    std::optional<int> channel;     // on line on this channel (a running server)
};

// Every account in id order, or those of one class (any letter case).
std::vector<AccountView> list_accounts(const std::string &class_filter = {});
std::optional<AccountView> find_account(const std::string &id);

// What `user set` changes; a field left empty stays as it is.
struct AccountChange {
    std::optional<std::string> class_name;
    std::optional<long> paid_credits, free_credits;  // the new balances
    std::optional<long> days_left;
    std::vector<std::string> add_keys, remove_keys;
    std::optional<bool> suspended;
    std::optional<char> sex;
    std::optional<bool> ansi;
};
// Applies the change in one transaction with its audit entry; returns what
// changed ("class NEWUSER -> VIP"), empty when nothing did (then nothing is
// written).  server_runs: another process holds the data folder, so the
// sessions it recorded count.
std::vector<std::string> change_account(const std::string &id, const AccountChange &change, const std::string &actor,
                                        bool server_runs);
// Stores a new hash (made by hash_password) with its audit entry.
void change_password(const std::string &id, const std::string &hash, const std::string &actor);
// A refused row of an import: its index in the list, and the one line.
class ImportFault : public StartupError {
public:
    ImportFault(std::size_t at, const std::string &what) : StartupError(what), index(at) {}
    std::size_t index;
};
// Adds every account or none (ImportFault names the first refused), with one
// audit entry naming `source` and the count.  The hashes are made already
// (NewAccount::password_hash).  trial: the same checks, then everything is
// rolled back (a stand-in hash is taken for each account).
void import_accounts(const std::vector<NewAccount> &accounts, const std::string &source, const std::string &actor,
                     bool trial = false);
// The audit entry of an account's deletion by a tool (the deletion itself is
// the engine's, server/engine/engine.h).
void audit_tool_action(const std::string &what, const std::string &actor);

struct ClassView {
    class_rec rec{};
    std::vector<std::string> keys;
    std::string next_class;  // the class that follows when days run out ("" none)
    long members = 0;
};
std::vector<ClassView> list_classes();
std::optional<ClassView> find_class(const std::string &name);

// What `class add` and `class set` give a class; empty fields stay (a new
// class starts unlimited, with no flags, no keys and no class after it).
struct ClassChange {
    std::optional<std::string> description;
    std::optional<long> first_minute_limit, second_minute_limit, day_limit, credit_limit;
    std::optional<long> class_flags;
    std::vector<std::string> add_keys, remove_keys;
    std::optional<std::string> next_class;  // "" = none
};
// create: the class must not exist yet (class add), else it must (class set).
// Returns what changed, as change_account.
std::vector<std::string> change_class(const std::string &name, const ClassChange &change, bool create,
                                      const std::string &actor);

// Every key name held by an account or a class, in name order.
struct KeyHolders {
    std::string key;
    std::vector<std::string> classes;
    std::vector<std::string> accounts;
};
std::vector<KeyHolders> list_keys();

// Who is on line, as the running server records it.  session_started is
// called once the account is in the channel, session_ended when the session
// ends; sessions_clear at start (a server killed left its rows behind).
void session_started(const std::string &id, int chan);
void session_ended(const std::string &id);
void sessions_clear();

// "YYYY-MM-DD" of a host packed date, "-" for 0.
std::string packed_date_text(unsigned date);

}  // namespace karven::host
