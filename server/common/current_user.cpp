#include "server/common/current_user.h"

#include <cstddef>
#include <utility>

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

struct ChannelRecords {
    std::vector<channel_rec *> channels;
    std::vector<account_rec *> accounts;
};
ChannelRecords g_records;

void forget_users()
{
    usrnum = othusn = -1;
    usrptr = othusp = nullptr;
    usaptr = othuap = nullptr;
}

}  // namespace

namespace karven::host {

void set_channel_records(std::vector<channel_rec *> channels, std::vector<account_rec *> accounts)
{
    g_records = {std::move(channels), std::move(accounts)};
    nterms = static_cast<int>(g_records.channels.size());
    forget_users();
}

void clear_channel_records()
{
    g_records = {};
    nterms = 0;
    forget_users();
}

}  // namespace karven::host

extern "C" {

struct channel_rec *usroff(int chan)
{
    if (chan < 0 || static_cast<std::size_t>(chan) >= g_records.channels.size()) return nullptr;
    return g_records.channels[static_cast<std::size_t>(chan)];
}

struct account_rec *uacoff(int chan)
{
    if (chan < 0 || static_cast<std::size_t>(chan) >= g_records.accounts.size()) return nullptr;
    return g_records.accounts[static_cast<std::size_t>(chan)];
}

}  // extern "C"
