#include "core/credit_rules.h"

#include <algorithm>
#include <cstring>

#include "core/accounts.h"
#include "core/host_globals.h"
#include "core/lifecycle.h"
#include "core/messages.h"
#include "module_api/host.h"

namespace karven::core {

namespace {

// The current user's class name as text.
struct OwnClass {
    char name[KEYSIZ + 1];
    OwnClass() { b2ccpy(name, usaptr->class_name, sizeof name); }
};

// The price or refund (`pay`) and the new days of the user's class as one
// change: days change only with the credits, and both are stored or neither.
template <typename Pay>
bool book_days(unsigned days, Pay pay)
{
    OwnClass own;
    return store_together([&] { return pay() && swtcls(usaptr, 1, own.name, 1, static_cast<long>(days)) != 0; });
}

}  // namespace

const conversion_row *conversion_for(const char *class_name)
{
    for (const conversion_row &row : conversion_rows) {
        if (row.name != nullptr && sameas(row.name, class_name)) {
            return &row;
        }
    }
    return nullptr;
}

bool class_refuses_transfers(const char *class_name)
{
    for (const char *excluded : transfer_classes) {
        if (excluded != nullptr && sameas(excluded, class_name)) {
            return true;
        }
    }
    return false;
}

bool may_transfer(int32_t amount)
{
    return (transfer_tests_all ? tstcrd(amount) : rtstcrd(amount)) != 0;
}

booking move_credits(const char *recipient, int32_t amount)
{
    // Credits given to oneself come back as free credits: paid ones would
    // turn into free ones at no cost.
    if (sameas(recipient, usaptr->user_id)) return booking::recipient_refused;
    char amount_text[16];
    stzcpy(amount_text, l2as(amount), sizeof amount_text);
    if (!bgntrx()) return booking::not_stored;
    // The sender can pay (tested before), so a debit that fails did not store.
    if (!rdedcrd(amount, 1)) {
        rbktrx();
        return booking::not_stored;
    }
    const int credited = crdusr(recipient, amount_text, 0, 0);
    if (credited < 0) {
        rbktrx();
        return credited == CRD_NOT_STORED ? booking::not_stored : booking::recipient_refused;
    }
    shocst("USER CREDIT TRANSFER", "%s->%s (%s credits)", usaptr->user_id, recipient, amount_text);
    return cmttrx() ? booking::done : booking::not_stored;
}

transfer check_transfer_amount(int32_t amount)
{
    if (!may_transfer(amount)) return transfer::cannot_pay;
    // The smallest transfer is at least 1 (option 65's range): nothing and
    // negative amounts, which would take from the recipient, are below it.
    return amount < min_transfer ? transfer::below_minimum : transfer::done;
}

transfer transfer_credits(int32_t amount, const char *id, char (&recipient_id)[UIDSIZ])
{
    recipient_id[0] = '\0';
    account_rec recipient;
    if (!read_named_account(id, recipient)) return transfer::no_account;
    stzcpy(recipient_id, recipient.user_id, sizeof recipient_id);
    char class_name[KEYSIZ + 1];
    b2ccpy(class_name, recipient.class_name, sizeof class_name);
    if (class_refuses_transfers(class_name)) return transfer::class_excluded;
    switch (move_credits(recipient.user_id, amount)) {
    case booking::done:
        break;
    case booking::not_stored:
        return transfer::not_stored;
    case booking::recipient_refused:
        return transfer::refused;
    }
    if (onsys(recipient.user_id)) {
        char amount_text[16];
        stzcpy(amount_text, l2as(amount), sizeof amount_text);
        prfmlt(msg::xf_received, usaptr->user_id, amount_text);
        if (!deliver_to_other()) clrmlt();
    }
    return transfer::done;
}

void say_transfer(transfer outcome, const char *recipient_id)
{
    switch (outcome) {
    case transfer::done:
        prfmsg(msg::xf_done);
        break;
    case transfer::cannot_pay:
        prfmsg(msg::xf_cannot_pay);
        break;
    case transfer::below_minimum:
        prfmsg(msg::xf_below_minimum, l2as(min_transfer));
        break;
    case transfer::no_account:
        break;
    case transfer::class_excluded:
        prfmsg(msg::xf_class_excluded);
        break;
    case transfer::not_stored:
        prfmsg(msg::xf_not_stored);
        break;
    case transfer::refused:
        prfmsg(msg::xf_refused, recipient_id);
        break;
    }
}

conversion buy_days(const conversion_row &row, unsigned days)
{
    const unsigned days_left = usaptr->days_left;
    days = std::min(days, 0xFFFFu - days_left);
    // Worked out in 64 bits: a product past the largest balance the host can
    // hold is more than anybody can pay, never a wrapped small price.
    const int64_t cost = static_cast<int64_t>(days) * day_price(row);
    if (cost > INT32_MAX || !rtstcrd(static_cast<long>(cost))) return conversion::cannot_pay;
    return book_days(days_left + days, [&] { return rdedcrd(static_cast<long>(cost), 1) != 0; })
               ? conversion::done
               : conversion::not_stored;
}

conversion sell_days(const conversion_row &row, unsigned days)
{
    const unsigned days_left = usaptr->days_left;
    if (days >= days_left) return conversion::keeps_one_day;
    char credits_text[24];
    stzcpy(credits_text, l2as(static_cast<long>(static_cast<int64_t>(days) * day_refund(row))), sizeof credits_text);
    if (!book_days(days_left - days, [&] { return addcrd(usaptr->user_id, credits_text, 1) != 0; }))
        return conversion::not_stored;
    // The host reports a posting to the other user: that is the caller here.
    point_other_at(usrnum);
    saycrd(credits_text, 1);
    return conversion::done;
}

}  // namespace karven::core
