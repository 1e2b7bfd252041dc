// The rules of credit transfers and day conversions, one set for the XF, CD
// and DC commands and for the client requests that do the same: the
// conversion rows, the classes that receive nothing, the amount a transfer
// must reach, and the bookings themselves as one host transaction each.
// A transfer's outcome has one message (say_transfer), which each caller
// sends its own way; the conversions format nothing.
#pragma once

#include <cstdint>

#include "core/options.h"
#include "module_api/host.h"

namespace karven::core {

// The first row of the day-conversion table whose class name equals
// class_name, or nullptr: such a class cannot convert.
const conversion_row *conversion_for(const char *class_name);

// Whether class_name is one of the classes transfers may not reach.
bool class_refuses_transfers(const char *class_name);

// Whether the current user may give `amount` credits away, by the host test
// the option chooses.
bool may_transfer(int32_t amount);

enum class booking { done, not_stored, recipient_refused };

// Debit of the current user, credit of `recipient` and the audit entry as
// one host transaction: a crash or a failed write at any step leaves both
// balances and the audit trail as they were.  The user must be able to pay
// (may_transfer).  recipient_refused: the host would not credit him, or he
// is the current user.
booking move_credits(const char *recipient, int32_t amount);

enum class transfer { done, cannot_pay, below_minimum, no_account, class_excluded, not_stored, refused };

// Whether the current user may give `amount` away: he can pay it and it
// reaches the smallest transfer (so it is more than nothing).  done when
// the transfer may go on.
transfer check_transfer_amount(int32_t amount);

// The rest of a transfer of a checked amount to the account named `id`: the
// account read (no_account: read_named_account has formatted why), its
// class, the booking (move_credits) and, once it is committed, the notice to
// the recipient if he is on line.  recipient_id gets the account's own
// spelling of the id ("" when there is none).
transfer transfer_credits(int32_t amount, const char *id, char (&recipient_id)[UIDSIZ]);

// Formats the current user's message about the outcome (xf_done when it is
// done); for no_account it is formatted already.
void say_transfer(transfer outcome, const char *recipient_id);

enum class conversion { done, cannot_pay, keeps_one_day, not_stored };

// Buys `days` days of the current user's class at the row's price, or
// (selling) gives them back at its refund, always keeping one day; days and
// credits are stored together or not at all.  Bought days stop where the
// host's 16-bit count of days ends, and only those are paid for.
conversion buy_days(const conversion_row &row, unsigned days);
conversion sell_days(const conversion_row &row, unsigned days);

// The price (credits per day) of buying, and the refund of selling.
inline long day_price(const conversion_row &row)
{
    return row.second;
}
inline long day_refund(const conversion_row &row)
{
    return row.first;
}

}  // namespace karven::core
