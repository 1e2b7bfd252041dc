// DL, SU, KL and UB: the sysop's actions on another user's account or live
// channel, with their audit entries, and the target and audit helpers the
// other sysop commands share.
#include <cstring>

#include "core/accounts.h"
#include "core/command_help.h"
#include "core/messages.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

namespace {

constexpr const char *target_detail = "Userid ->%s";

// Sets `flag` in the on-line copy of the account onsys found, shows the
// target message 190 and drops his line, and tells the caller.  The host's
// current-user globals name the target only for the byenow call, so every
// later output still goes to the caller.
void disconnect_target(uint16_t flag)
{
    othuap->account_flags |= flag;
    const int caller = usrnum;
    channel_rec *const caller_channel = usrptr;
    account_rec *const caller_account = usaptr;
    usrnum = othusn;
    usrptr = othusp;
    usaptr = othuap;
    byenow(msg::disconnected_by_sysop);
    usrnum = caller;
    usrptr = caller_channel;
    usaptr = caller_account;
    prfmsg(msg::target_disconnected);
}

}  // namespace

namespace karven::sysop {

bool typed_target(char (&id)[UIDSIZ])
{
    char word[8];
    stzcpy(word, margc > 0 ? margv[0] : "", sizeof word);
    if (margc < 2) {
        item_help(word);
        return false;
    }
    // The id starts one separator after the command word; counting from the
    // word (not from the start of the buffer) keeps that true for a line
    // typed with leading blanks.
    const size_t start = static_cast<size_t>(margv[0] - input) + strlen(word) + 1;
    rstrin();
    const char *text = input + (start < strlen(input) ? start : strlen(input));
    if (strlen(text) > UIDSIZ - 1) {
        item_help(word);
        return false;
    }
    stzcpy(id, text, UIDSIZ);
    return true;
}

const char *actor()
{
    return usaptr->user_id;
}

void audit_pair(const char *caption, const char *target_format, const char *target)
{
    shocst(caption, target_format, target);
    shocst(caption, "Action by ->%s", actor());
}

}  // namespace karven::sysop

namespace {

struct FlagAction {
    uint16_t flag;
    int set_message;
    int cleared_message;
    const char *set_caption;
    const char *cleared_caption;
    // Deletion: refused for a protected account and for the last holder of
    // the master key (the daily cleanup would keep it anyway, unannounced).
    bool guards_account;
};

constexpr FlagAction deletion{ACF_TAGGED,        msg::account_tagged, msg::account_untagged,
                              "Account Deleted", "Account Undeleted", true};
constexpr FlagAction suspension{ACF_SUSPENDED,       msg::account_suspended, msg::account_reinstated,
                                "Account Suspended", "Account Unsuspended",  false};

karven::sysop::FlagChange toggle(const char *id, const FlagAction &a)
{
    account_rec acct;
    if (!read_account(id, acct)) {
        prfmsg(msg::no_account);
        return karven::sysop::FlagChange::no_account;
    }
    // The flag and its audit entries are stored together, or neither is.
    auto store = [&](const char *caption) {
        return store_together([&] {
            if (!rewrite_account(acct)) return false;
            karven::sysop::audit_pair(caption, target_detail, acct.user_id);
            return true;
        });
    };
    if (acct.account_flags & a.flag) {
        // Clearing touches the file only: a user on line keeps his copy.
        acct.account_flags &= ~a.flag;
        if (!store(a.cleared_caption)) {
            prfmsg(msg::change_not_stored);
            return karven::sysop::FlagChange::not_stored;
        }
        prfmsg(a.cleared_message);
        return karven::sysop::FlagChange::cleared;
    }
    // Both guard against tagging only: an untagging is always allowed.
    if (a.guards_account && (acct.account_flags & ACF_PROTECTED)) {
        prfmsg(msg::account_protected);
        return karven::sysop::FlagChange::refused;
    }
    if (a.guards_account && lastmk(acct.user_id)) {
        prfmsg(msg::last_master_key_kept, acct.user_id);
        return karven::sysop::FlagChange::refused;
    }
    acct.account_flags |= a.flag;
    if (!store(a.set_caption)) {
        prfmsg(msg::change_not_stored);
        return karven::sysop::FlagChange::not_stored;
    }
    if (onsys(id)) {
        disconnect_target(a.flag);
    }
    prfmsg(a.set_message);
    return karven::sysop::FlagChange::set;
}

}  // namespace

karven::sysop::FlagChange karven::sysop::toggle_deletion_tag(const char *id)
{
    return toggle(id, deletion);
}

karven::sysop::FlagChange karven::sysop::toggle_suspension(const char *id)
{
    return toggle(id, suspension);
}

int delete_user()
{
    char id[UIDSIZ];
    if (karven::sysop::typed_target(id)) {
        karven::sysop::toggle_deletion_tag(id);
        outprf(usrnum);
    }
    return 1;
}

int suspend_user()
{
    char id[UIDSIZ];
    if (karven::sysop::typed_target(id)) {
        karven::sysop::toggle_suspension(id);
        outprf(usrnum);
    }
    return 1;
}

bool karven::sysop::kill_on_line_user(const char *id)
{
    if (!onsysn(id, 1)) return false;
    btuinj(othusn, STS_DROP);
    // The id as typed: the channel was found by it, no account was read.
    // Both entries or neither: the drop itself cannot be taken back.
    store_together([&] {
        karven::sysop::audit_pair("Channel Killed", "User ->%s", id);
        return true;
    });
    prfmsg(msg::target_disconnected);
    return true;
}

bool karven::sysop::unbusy_on_line_user(const char *id)
{
    // Only the live mark: the stored busy preference comes back at the next logon.
    if (!onsys(id)) {
        prfmsg(msg::not_on_line, id);
        return false;
    }
    othusp->channel_flags &= ~CHF_BUSY;
    prfmsg(msg::unbusy_done, id);
    return true;
}

int kill_user()
{
    char id[UIDSIZ];
    if (!karven::sysop::typed_target(id)) {
        return 1;
    }
    if (!karven::sysop::kill_on_line_user(id)) prfmsg(msg::not_on_line, id);
    outprf(usrnum);
    return 1;
}

int UnbusyUser()
{
    char id[UIDSIZ];
    if (!karven::sysop::typed_target(id)) {
        return 1;
    }
    karven::sysop::unbusy_on_line_user(id);
    outprf(usrnum);
    return 1;
}
