#include "core/accounts.h"

#include <cstring>

#include "core/command_help.h"
#include "core/messages.h"
#include "core/selection_scopes.h"
#include "module_api/host.h"

bool joined_target(int first, char (&id)[UIDSIZ])
{
    if (margc <= first) {
        item_help(margv[0]);
        return false;
    }
    size_t len = 0;
    for (int i = first; i < margc; ++i) len += std::strlen(margv[i]) + (i > first ? 1 : 0);
    if (len > UIDSIZ - 1) {
        item_help(margv[0]);
        return false;
    }
    id[0] = '\0';
    for (int i = first; i < margc; ++i) {
        if (i > first) std::strcat(id, " ");
        std::strcat(id, margv[i]);
    }
    return true;
}

bool read_account(const char *userid, account_rec &acct)
{
    FileScope accounts(accbb);
    return dfaAcqLock(&acct, userid, 0, DFA_EQUAL, 0) != 0;
}

bool read_named_account(const char *userid, account_rec &acct)
{
    if (read_account(userid, acct)) return true;
    prfmsg(msg::no_such_user);
    return false;
}

bool rewrite_account(const account_rec &acct)
{
    FileScope accounts(accbb);
    return dfaUpdate(&acct) != 0;
}

namespace {
constexpr size_t password_min = 3;
constexpr size_t password_max = 9;
}  // namespace

bool password_length_ok(const char *password)
{
    const size_t len = std::strlen(password);
    return len >= password_min && len <= password_max;
}

bool store_new_password(const char *userid, const char *password)
{
    account_rec account;
    if (!read_account(userid, account)) return false;
    stzcpy(account.password, password, sizeof account.password);
    const bool stored = rewrite_account(account);
    std::memset(account.password, 0, sizeof account.password);
    return stored;
}
