// The credit and password requests: the day-conversion rate, buying and
// selling days, transfers and the password change, by the rules of XF, CD,
// DC and PW (core/credit_rules.h, core/accounts.h).
#include <cstring>
#include <vector>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "core/accounts.h"
#include "core/amounts.h"
#include "core/credit_rules.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "module_api/host.h"

using karven::agent::error_text;
using karven::agent::payload_text;
using karven::agent::write_text;
using karven::core::conversion;
using karven::core::transfer;

namespace {

constexpr char transfer_complete[] = "Transfer complete";
// The recipient's id follows the 32-bit amount of a transfer record.
constexpr size_t transfer_recipient_at = 4;
constexpr size_t transfer_recipient_size = 30;
// Room for a typed amount and a little more, so that a longer text is seen
// and refused rather than cut to a valid number.
constexpr size_t amount_text_size = 24;
// One more than a password may have, for the same reason.
constexpr size_t password_text_size = 11;

int conversion_key(int direction)
{
    return direction == 1 ? opt::key_days_to_credits : opt::key_credits_to_days;
}

const conversion_row *own_conversion()
{
    char class_name[KEYSIZ + 1];
    b2ccpy(class_name, usaptr->class_name, sizeof class_name);
    return karven::core::conversion_for(class_name);
}

int write_message(int status, int msgnum)
{
    prfmsg(msgnum);
    return r2wprf(status);
}

// How the host's storing of a client's new password ended, per channel
// (0 while it is not over); the wait answers the request from it.
std::vector<int> password_outcome;

bool password_event(int status_code)
{
    if (status_code != STS_PASSWORD_STORED && status_code != STS_PASSWORD_NOT_STORED &&
        status_code != STS_PASSWORD_BUSY)
        return false;
    password_outcome[usrnum] = status_code;
    return true;
}

// A graphical client types no lines; anything that arrives waits too.
int line_while_storing()
{
    return 1;
}

int password_wait()
{
    if (password_outcome[usrnum] == 0) return cycleme(password_wait);
    cycleme(nullptr);
    const int outcome = password_outcome[usrnum];
    password_outcome[usrnum] = 0;
    return_to_previous_module();
    MessageScope messages;
    switch (outcome) {
    case STS_PASSWORD_STORED:
        return write_message(1, msg::password_changed);
    case STS_PASSWORD_BUSY:
        return write_message(0, msg::password_busy);
    default:
        return write_message(0, msg::password_not_stored);
    }
}

}  // namespace

void register_client_password_wait()
{
    password_outcome.assign(static_cast<size_t>(nterms), 0);
    register_continuation(substate::client_password_storing, line_while_storing, nullptr, password_event);
}

const fda_entry cs_transfer_record_fda[] = {
    {CS_FDA_INT32, 1, 0, 0}, {CS_FDA_CHAR, transfer_recipient_size, transfer_recipient_at, 0}, {CS_FDA_END, 0, 0, 0}};
const cs_field cs_transfer_record_fields[] = {
    {.name = "to", .kind = CS_FIELD_TEXT, .offset = transfer_recipient_at, .size = UIDSIZ - 1},
    {.name = "amount", .kind = CS_FIELD_INT, .offset = 0, .size = 4, .min = 0, .max = INT32_MAX},
    {}};

int cs_xferamt(int direction)
{
    if (!hasmkey(conversion_key(direction))) return rejectreq();
    const conversion_row *row = own_conversion();
    // What CD ? and DC ? answer at the terminal, not a bare "Error".
    if (row == nullptr) {
        prfmsg(msg::no_conversion);
        return r2rprf(nullptr);
    }
    if (direction == 0)
        prfmsg(msg::cd_price, l2as(karven::core::day_price(*row)));
    else
        prfmsg(msg::dc_refund, l2as(karven::core::day_refund(*row)));
    return r2rprf(nullptr);
}

int cs_Creds2Days(int direction, const char *payload, unsigned length)
{
    if (!hasmkey(conversion_key(direction))) return rejectreq();
    const conversion_row *row = own_conversion();
    if (row == nullptr) return write_message(0, msg::no_conversion);
    char text[amount_text_size];
    payload_text(payload, length, 0, text, sizeof text);
    long days = 0;
    // The days typed after CD and DC and those a client sends obey one rule;
    // none or fewer is no conversion.
    if (!karven::core::typed_amount(text, 1, karven::core::most_days, days)) return write_text(0, error_text);
    const conversion outcome = direction == 0 ? karven::core::buy_days(*row, static_cast<unsigned>(days))
                                              : karven::core::sell_days(*row, static_cast<unsigned>(days));
    switch (outcome) {
    case conversion::done:
        // What the host formatted about the posting is the terminal's; the
        // client reads the reply.
        clrprf();
        return write_text(1, transfer_complete);
    case conversion::cannot_pay:
        return write_message(0, msg::cd_not_enough);
    case conversion::keeps_one_day:
        return write_message(0, msg::dc_too_many_days);
    case conversion::not_stored:
        break;
    }
    return write_message(0, msg::conversion_not_booked);
}

int cs_xfer(const void *payload, unsigned length)
{
    if (!hasmkey(opt::key_transfer)) return rejectreq();
    int32_t amount = 0;
    if (payload == nullptr || length < sizeof amount) return write_text(0, error_text);
    std::memcpy(&amount, payload, sizeof amount);
    transfer outcome = karven::core::check_transfer_amount(amount);
    char recipient[UIDSIZ] = "";
    if (outcome == transfer::done) {
        char id[transfer_recipient_size + 1];
        payload_text(payload, length, transfer_recipient_at, id, sizeof id);
        if (std::strlen(id) >= UIDSIZ) return write_message(0, msg::no_such_user);
        outcome = karven::core::transfer_credits(amount, id, recipient);
    }
    karven::core::say_transfer(outcome, recipient);
    return r2wprf(outcome == transfer::done ? 1 : 0);
}

int cs_password_change(const char *payload, unsigned length)
{
    if (!hasmkey(opt::key_password)) return rejectreq();
    char password[password_text_size];
    payload_text(payload, length, 0, password, sizeof password);
    const bool valid = password_length_ok(password);
    const bool storing = valid && store_new_password(usaptr->user_id, password);
    std::memset(password, 0, sizeof password);
    if (!valid) return write_message(0, msg::password_bad_length);
    if (!storing) return write_message(0, msg::change_not_stored);
    // Changed only once the host says the hash is stored: until then the
    // request waits, and the channel takes the host's event.
    password_outcome[usrnum] = 0;
    enter_module_prompt(substate::client_password_storing);
    return cycleme(password_wait);
}
