// KY, SW, PS and PD: keys, classes, credits and days of any account, on line
// or not, through the host's services.  Their audit entries are written only
// while option 104 asks for them.
#include <cctype>
#include <cstring>

#include "core/accounts.h"
#include "core/amounts.h"
#include "core/command_help.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"

namespace {

// Each command handler checks the typed words, reads the target account and passes the change to a
// store_ routine, whose result picks the message that outprf sends to the caller. The store_
// routines send no text, so other callers can use them and word their own answer. Each runs the
// host's change first and its audit entries after it inside one store_together call, and a change
// the host refuses ends that work before an entry is written. KY and SW explain a failed store
// through refused_or_not_stored, because both can take away a master key.
constexpr const char *posting_caption = "KARVEN AUDIT";

// The host refuses to take the master key from its last holder (by removing
// it or by a class without it): that is no failed write, and says so.
void refused_or_not_stored(bool may_lose_key, const char *id)
{
    // The flag is tested first, so giving a key is never answered with the last-holder message,
    // whoever holds the master key.
    if (may_lose_key && lastmk(id))
        prfmsg(msg::last_master_key_kept, id);
    else
        prfmsg(msg::change_not_stored);
}

}  // namespace

bool karven::sysop::store_key_change(const char *id, const char *shown_id, const char *key, bool removal)
{
    return store_together([&] {
        // Leaving here on a refusal keeps the audit from naming a key change that did not happen.
        if (!(removal ? rmvkey(id, key) : givkey(id, key))) return false;
        if (audit_postings) {
            // The change goes by id, the entry by shown_id, so a caller can log the id as the
            // account record spells it.
            shocst(posting_caption, removal ? "Key [%s] removed from [%s]" : "Key [%s] given to [%s]", key, shown_id);
            shocst(posting_caption, removal ? "Key [%s] removed by [%s]" : "Key [%s] added by [%s]", key,
                   karven::sysop::actor());
        }
        return true;
    });
}

bool karven::sysop::class_exists(const char *class_name)
{
    // The scope makes the class file current for the lookup and has to stay open until the lookup
    // has returned.
    FileScope classes(clsbb);
    return dfaAcqLock(nullptr, class_name, 0, DFA_EQUAL, 0) != 0;
}

bool karven::sysop::store_class_switch(account_rec &acct, const char *class_name, long days)
{
    return store_together([&] {
        // days is the count the account has after the switch, not an addition to what is left.
        if (!swtcls(&acct, 1, class_name, 1, days)) return false;
        if (audit_postings) {
            shocst(posting_caption, "User [%s] switched to class [%s]", acct.user_id, class_name);
            shocst(posting_caption, "User class switched by [%s]", karven::sysop::actor());
        }
        return true;
    });
}

bool karven::sysop::store_credit_posting(const char *id, const char *amount, bool paid)
{
    return store_together([&] {
        // The amount travels as decimal text; paid selects both the kind of credit here and the
        // wording of the entry below.
        if (!addcrd(id, amount, paid ? 1 : 0)) return false;
        if (audit_postings) {
            shocst(posting_caption, paid ? "PAID Credits posted by [%s]" : "FREE Credits posted by [%s]",
                   karven::sysop::actor());
        }
        return true;
    });
}

karven::sysop::DaysPosting karven::sysop::store_days_posting(account_rec &acct, int days)
{
    // The host would cut the sum to what days_left holds: the posting and
    // its audit entry would name days that were never posted.
    const long sum = static_cast<long>(days) + acct.days_left;
    // Both limits are allowed: with 10 days left, posting -10 gives 0 and is stored, while -11
    // gives -1 and returns before anything is written.
    if (sum < 0 || sum > karven::core::most_days) return DaysPosting::out_of_range;
    char class_name[KEYSIZ + 1];
    // The name is copied out so that the argument to swtcls does not point into the record handed
    // over with it.
    b2ccpy(class_name, acct.class_name, sizeof class_name);
    const bool stored = store_together([&] {
        // Days are posted by switching the account to the class it already has, with the new
        // total: 10 left and 5 posted passes 15, while the entries below name the 5.
        if (!swtcls(&acct, 1, class_name, 1, sum)) return false;
        if (audit_postings) {
            shocst(posting_caption, "User [%s] posted [%d] days", acct.user_id, days);
            shocst(posting_caption, "[%d] Days posted by [%s]", days, karven::sysop::actor());
        }
        return true;
    });
    return stored ? DaysPosting::stored : DaysPosting::not_stored;
}

int giveuser_key()
{
    // margc counts the command word too, so three words are the least that hold a command, a key
    // and a target.
    if (margc < 3) {
        return item_help(margv[0]);
    }
    // A leading minus asks for removal and is not part of the name: "-abc" removes the key ABC.
    const bool removal = margv[1][0] == '-';
    const char *name = removal ? margv[1] + 1 : margv[1];
    // A name the host's key field cannot hold would be cut into another key.
    if (name[0] == '\0' || strlen(name) > KEYSIZ - 1) {
        return item_help(margv[0]);
    }
    char key[KEYSIZ];
    // The loop runs through the terminator as well, which fits because the length test above
    // allows at most KEYSIZ - 1 characters.
    for (size_t i = 0; i <= strlen(name); ++i) {
        key[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    }
    char id[UIDSIZ];
    if (!joined_target(2, id)) {
        return 1;
    }
    account_rec acct;
    if (!read_named_account(id, acct)) {
        outprf(usrnum);
        return 1;
    }
    if (!karven::sysop::store_key_change(id, acct.user_id, key, removal))
        refused_or_not_stored(removal, acct.user_id);
    else
        prfmsg(removal ? msg::key_removed : msg::key_given, id, key);
    outprf(usrnum);
    return 1;
}

int switch_class()
{
    if (margc < 3) {
        return item_help(margv[0]);
    }
    // Without this test stzcpy would cut a long name, and the cut name could match another class.
    if (strlen(margv[1]) > KEYSIZ - 1) {
        return item_help(margv[0]);
    }
    char class_name[KEYSIZ];
    stzcpy(class_name, margv[1], sizeof class_name);
    char id[UIDSIZ];
    if (!joined_target(2, id)) {
        return 1;
    }
    // The class is looked up before the account is read, so an unknown class is reported even when
    // the id is unknown too.
    if (!karven::sysop::class_exists(class_name)) {
        prfmsg(msg::no_such_class, class_name);
        outprf(usrnum);
        return 1;
    }
    account_rec acct;
    if (read_named_account(id, acct)) {
        // With class_switch_mode set the account keeps its days, otherwise it starts at none: 30
        // days left become 30 or 0 in the new class.
        if (karven::sysop::store_class_switch(acct, class_name, class_switch_mode ? acct.days_left : 0))
            prfmsg(msg::class_switched, id, class_name);
        else
            refused_or_not_stored(true, acct.user_id);
    }
    outprf(usrnum);
    return 1;
}

int post_to_user()
{
    if (margc < 4) {
        return item_help(margv[0]);
    }
    long typed = 0;
    if (!karven::core::typed_amount(margv[1], karven::core::least_credits, karven::core::most_credits, typed)) {
        return item_help(margv[0]);
    }
    char amount[16];
    // The text is made again from the parsed number, so the posting and the messages carry exactly
    // the value that passed the range test.
    stzcpy(amount, l2as(typed), sizeof amount);
    char type[5];
    stzcpy(type, margv[2], sizeof type);
    char id[UIDSIZ];
    if (!joined_target(3, id)) {
        return 1;
    }
    // The account is tested before the type word: an unknown id answers so
    // even when the type word is wrong too.
    account_rec acct;
    if (!read_named_account(id, acct)) {
        outprf(usrnum);
        return 1;
    }
    int paid;
    if (sameas(type, "PAID") || sameas(type, "P")) {
        paid = 1;
    } else if (sameas(type, "FREE") || sameas(type, "F")) {
        paid = 0;
    } else {
        return item_help(margv[0]);
    }
    if (!karven::sysop::store_credit_posting(id, amount, paid != 0)) {
        prfmsg(msg::change_not_stored);
        outprf(usrnum);
        return 1;
    }
    // The target is told only once the credits are stored, and only if he is on line.
    if (onsys(id)) {
        saycrd(amount, paid);
    }
    prfmsg(paid ? msg::paid_posted : msg::free_posted, id, amount);
    outprf(usrnum);
    return 1;
}

int post_days_to_user()
{
    if (margc < 3) {
        return item_help(margv[0]);
    }
    long typed = 0;
    if (!karven::core::typed_amount(margv[1], -karven::core::most_days, karven::core::most_days, typed)) {
        return item_help(margv[0]);
    }
    // The range test has already bounded the value by most_days in both directions, so the
    // narrowing loses nothing.
    const int days = static_cast<int>(typed);
    char id[UIDSIZ];
    if (!joined_target(2, id)) {
        return 1;
    }
    account_rec acct;
    if (read_named_account(id, acct)) {
        switch (karven::sysop::store_days_posting(acct, days)) {
        case karven::sysop::DaysPosting::out_of_range:
            // An out-of-range posting returns before swtcls is called, so days_left is still the
            // count the account had.
            prfmsg(msg::days_out_of_range, id, static_cast<int>(acct.days_left));
            break;
        case karven::sysop::DaysPosting::stored:
            prfmsg(msg::days_posted, id, days);
            break;
        case karven::sysop::DaysPosting::not_stored:
            prfmsg(msg::change_not_stored);
            break;
        }
    }
    outprf(usrnum);
    return 1;
}
