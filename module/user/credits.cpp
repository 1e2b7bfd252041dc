// XF, CD and DC: giving credits to another user, and buying or selling days
// of the user's class for credits at the rates of the conversion table.
#include <cstdint>
#include <cstring>

#include "core/accounts.h"
#include "core/amounts.h"
#include "core/command_help.h"
#include "core/credit_rules.h"
#include "core/messages.h"
#include "core/options.h"
#include "module_api/host.h"
#include "user/user_commands.h"

using karven::core::conversion;
using karven::core::transfer;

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
    transfer outcome = karven::core::check_transfer_amount(amount);
    char recipient[UIDSIZ] = "";
    if (outcome == transfer::done) {
        char id[UIDSIZ];
        if (!joined_target(2, id)) {
            return 1;
        }
        outcome = karven::core::transfer_credits(amount, id, recipient);
    }
    karven::core::say_transfer(outcome, recipient);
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
    const conversion_row *row = karven::core::conversion_for(class_name);
    if (row == nullptr) {
        prfmsg(msg::no_conversion);
        outprf(usrnum);
        return 1;
    }
    const bool buying = sameas(margv[0] + 1, "cd");
    if (sameas(margv[1], "?")) {
        prfmsg(buying ? msg::cd_price : msg::dc_refund,
               l2as(buying ? karven::core::day_price(*row) : karven::core::day_refund(*row)));
        outprf(usrnum);
        return 1;
    }
    long typed = 0;
    if (!karven::core::typed_amount(margv[1], 0, karven::core::most_days, typed)) {
        return item_help(margv[0]);
    }
    const unsigned days = static_cast<unsigned>(typed);
    switch (buying ? karven::core::buy_days(*row, days) : karven::core::sell_days(*row, days)) {
    case conversion::done:
        break;
    case conversion::cannot_pay:
        prfmsg(msg::cd_not_enough);
        break;
    case conversion::keeps_one_day:
        prfmsg(msg::dc_too_many_days);
        break;
    case conversion::not_stored:
        prfmsg(msg::conversion_not_booked);
        break;
    }
    outprf(usrnum);
    return 1;
}
