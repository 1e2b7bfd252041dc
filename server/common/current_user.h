// The current-user globals of the module API (usrnum, usrptr, usaptr, the
// other user's othusn/othusp/othuap, nterms) and usroff/uacoff, defined in
// the lowest tier: the account store, the key tests, the password store and
// the message formatter read them as modules do, and stand below the engine
// that owns the channel table.  The engine hands its table's records here
// when it builds the table, and takes them back when it drops it.
#pragma once

#include <vector>

#include "module_api/records.h"

namespace karven::host {

// One record pair per channel, in channel order; the pointers stay valid
// until clear_channel_records (the engine's table never moves meanwhile).
// Sets nterms and forgets the current and the other user.
void set_channel_records(std::vector<channel_rec *> channels, std::vector<account_rec *> accounts);
void clear_channel_records();

}  // namespace karven::host
