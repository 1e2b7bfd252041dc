/*
 * Keeps the current-user globals and looks up channel and account records by channel number.
 * Setting or clearing the table also resets the globals, so no current pointer outlives the table
 * it came from. The table holds bare pointers, and nothing here frees the records.
 */
#include "server/common/current_user.h"

#include <cstddef>
#include <utility>

#include "module_api/services.h"
#include "server/common/common_state.h"

extern "C" {
int usrnum = -1;
struct channel_rec *usrptr = nullptr;
struct account_rec *usaptr = nullptr;
int othusn = -1;
struct channel_rec *othusp = nullptr;
struct account_rec *othuap = nullptr;
int nterms = 0;
}

namespace {

karven::host::CommonState::ChannelRecords &records()
{
    return karven::host::common_state().records;
}

void forget_users()
{
    // usroff and uacoff answer nullptr for -1, so it can stand for no channel.
    usrnum = othusn = -1;
    usrptr = othusp = nullptr;
    usaptr = othuap = nullptr;
}

}  // namespace

namespace karven::host {

void set_channel_records(std::vector<channel_rec *> channels, std::vector<account_rec *> accounts)
{
    records() = {std::move(channels), std::move(accounts)};
    // Counted from the stored table, because the parameter has been moved from.
    nterms = static_cast<int>(records().channels.size());
    forget_users();
}

void clear_channel_records()
{
    records() = {};
    nterms = 0;
    forget_users();
}

}  // namespace karven::host

extern "C" {

struct channel_rec *usroff(int chan)
{
    if (chan < 0 || static_cast<std::size_t>(chan) >= records().channels.size()) return nullptr;
    return records().channels[static_cast<std::size_t>(chan)];
}

struct account_rec *uacoff(int chan)
{
    if (chan < 0 || static_cast<std::size_t>(chan) >= records().accounts.size()) return nullptr;
    return records().accounts[static_cast<std::size_t>(chan)];
}

}  // extern "C"
