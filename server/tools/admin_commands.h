// The sysop's subcommands of karven-host on accounts, classes and keys
// (user list|show|passwd|set|delete|import, class list|show|add|set, key
// list).  Each works on data_dir(), prints its result on standard output and
// throws StartupError (one line) on any fault; nothing is stored then.
//
// Beside a running server (another process holds the data folder's lock):
// the listings, user passwd, user set, user import, class add and class set
// run, since the server reads what they change before each use (user set
// refuses, for an account on line, what its session would not see); user
// delete refuses, since the modules' deletion routines must run in the
// process that holds the modules' files.  A command that runs with no server
// holds the lock itself, so none starts under it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/accounts/admin.h"
#include "server/common/export.h"

namespace karven::host::tools {

// Who made a change, for the audit trail: the operating-system user.
std::string os_user();

KARVEN_HOST_EXPORT void user_list(const std::string &class_filter, bool json);
KARVEN_HOST_EXPORT void user_show(const std::string &id, bool json);
// password: the --password of scripts; empty = read from standard input
// (one line), or, on a terminal, asked twice with no echo.
KARVEN_HOST_EXPORT void user_passwd(const std::string &id, const std::string &password);
KARVEN_HOST_EXPORT void user_set(const std::string &id, const AccountChange &change);
KARVEN_HOST_EXPORT void user_delete(const std::string &id);
// A CSV file with a header row (docs/running.md names the columns).
KARVEN_HOST_EXPORT void user_import(const std::string &file);

KARVEN_HOST_EXPORT void class_list();
KARVEN_HOST_EXPORT void class_show(const std::string &name);
KARVEN_HOST_EXPORT void class_change(const std::string &name, const ClassChange &change, bool create);

KARVEN_HOST_EXPORT void key_list();

}  // namespace karven::host::tools
