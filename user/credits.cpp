// XF, CD and DC: giving credits to another user, and buying or selling days
// of the user's class for credits at the rates of the conversion table.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/accounts.h"
#include "core/amounts.h"
#include "core/karven.h"
#include "core/messages.h"
#include "core/options.h"
#include "user/user_commands.h"

namespace {

bool class_refuses_transfers(const char *class_name)
{
    for (const char *excluded : transfer_classes) {
        if (excluded != nullptr && sameas(excluded, class_name)) {
            return true;
        }
    }
    return false;
}

const conversion_row *conversion_for(const char *class_name)
{
    for (const conversion_row &row : conversion_rows) {
        if (row.name != nullptr && sameas(row.name, class_name)) {
            return &row;
        }
    }
    return nullptr;
}

// The price or refund (`pay`) and the new days of the user's class as one
// change: days change only with the credits, and both are stored or neither.
template <typename Pay>
bool book_days(const char *class_name, unsigned days, Pay pay)
{
    return store_together([&] { return pay() && swtcls(usaptr, 1, class_name, 1, static_cast<long>(days)) != 0; });
}

void answer(int msgnum)
{
    prfmsg(msgnum);
    outprf(usrnum);
}

// Debit, credit and audit entry as one host transaction: a crash or a failed
// write at any step leaves both balances and the audit trail as they were.
// The sender can pay (tested before), so a debit that fails did not store.
// True when the transfer is stored; otherwise the sender has been told why.
bool move_credits(const char *recipient, long amount, const char *amount_text)
{
    if (!bgntrx()) {
        answer(msg::xf_not_stored);
        return false;
    }
    if (!rdedcrd(amount, 1)) {
        rbktrx();
        answer(msg::xf_not_stored);
        return false;
    }
    const int credited = crdusr(recipient, amount_text, 0, 0);
    if (credited < 0) {
        rbktrx();
        if (credited == CRD_NOT_STORED) {
            answer(msg::xf_not_stored);
        } else {
            prfmsg(msg::xf_refused, recipient);
            outprf(usrnum);
        }
        return false;
    }
    shocst("USER CREDIT TRANSFER", "%s->%s (%s credits)", usaptr->user_id, recipient, amount_text);
    if (!cmttrx()) {
        answer(msg::xf_not_stored);
        return false;
    }
    return true;
}

}  // namespace

int transfer_cred()
{
    if (usrptr->channel_flags & CHF_INVISIBLE) {
        prfmsg(msg::xf_invisible);
        outprf(usrnum);
        return 1;
    }
    if (margc < 3) {
        return item_help(margv[0]);
    }
    long typed = 0;
    if (!karven::core::typed_amount(margv[1], karven::core::least_credits, karven::core::most_credits, typed)) {
        return item_help(margv[0]);
    }
    const int32_t amount = static_cast<int32_t>(typed);
    if (!(transfer_tests_all ? tstcrd(amount) : rtstcrd(amount))) {
        prfmsg(msg::xf_cannot_pay);
        outprf(usrnum);
        return 1;
    }
    if (amount < min_transfer) {
        prfmsg(msg::xf_below_minimum, l2as(min_transfer));
        outprf(usrnum);
        return 1;
    }
    char id[UIDSIZ];
    if (!joined_target(2, id)) {
        return 1;
    }
    account_rec recipient;
    if (!read_named_account(id, recipient)) {
        outprf(usrnum);
        return 1;
    }
    char class_name[KEYSIZ + 1];
    b2ccpy(class_name, recipient.class_name, sizeof class_name);
    if (class_refuses_transfers(class_name)) {
        prfmsg(msg::xf_class_excluded);
        outprf(usrnum);
        return 1;
    }
    char amount_text[16];
    stzcpy(amount_text, l2as(amount), sizeof amount_text);
    if (!move_credits(recipient.user_id, amount, amount_text)) return 1;
    if (onsys(recipient.user_id)) {
        prfmlt(msg::xf_received, usaptr->user_id, amount_text);
        if (!deliver_to_other()) {
            clrmlt();
        }
    }
    prfmsg(msg::xf_done);
    outprf(usrnum);
    return 1;
}

int Creds2Days()
{
    if (margc < 2) {
        return item_help(margv[0]);
    }
    char class_name[KEYSIZ + 1];
    b2ccpy(class_name, usaptr->class_name, sizeof class_name);
    const conversion_row *row = conversion_for(class_name);
    if (row == nullptr) {
        prfmsg(msg::no_conversion);
        outprf(usrnum);
        return 1;
    }
    const bool buying = sameas(margv[0] + 1, "cd");
    const long refund_per_day = row->first;
    const long price_per_day = row->second;
    if (sameas(margv[1], "?")) {
        prfmsg(buying ? msg::cd_price : msg::dc_refund, l2as(buying ? price_per_day : refund_per_day));
        outprf(usrnum);
        return 1;
    }
    long typed = 0;
    if (!karven::core::typed_amount(margv[1], 0, karven::core::most_days, typed)) {
        return item_help(margv[0]);
    }
    unsigned days = static_cast<unsigned>(typed);
    const unsigned days_left = usaptr->days_left;
    if (buying) {
        // The host holds at most 65535 days: only the days that fit are
        // bought and paid for, so no credit buys a day that is cut away.
        days = std::min(days, 0xFFFFu - days_left);
        // Worked out in 64 bits: a product past the largest balance the host
        // can hold is more than anybody can pay, never a wrapped small price.
        const int64_t cost = static_cast<int64_t>(days) * price_per_day;
        if (cost > INT32_MAX || !rtstcrd(static_cast<long>(cost))) {
            prfmsg(msg::cd_not_enough);
        } else if (!book_days(class_name, days_left + days, [&] { return rdedcrd(static_cast<long>(cost), 1) != 0; })) {
            prfmsg(msg::conversion_not_booked);
        }
    } else if (days < days_left) {
        // At least one day always stays.
        char credits_text[24];
        stzcpy(credits_text, l2as(static_cast<long>(static_cast<int64_t>(days) * refund_per_day)), sizeof credits_text);
        if (book_days(class_name, days_left - days, [&] { return addcrd(usaptr->user_id, credits_text, 1) != 0; })) {
            // The host reports a posting to the other user: that is the caller here.
            point_other_at(usrnum);
            saycrd(credits_text, 1);
        } else {
            prfmsg(msg::conversion_not_booked);
        }
    } else {
        prfmsg(msg::dc_too_many_days);
    }
    outprf(usrnum);
    return 1;
}
