// Message numbers of KARVEN1.MCV used by the sysop commands (account
// actions, lookup, keys and classes, invisibility, statistics, chat monitor)
// and the credit commands.  The numbers are the file's contract with sysops
// and translators: never renumber.  Each number is defined in one header of
// the module only.
#pragma once

namespace msg {
// ---- UB, and KL on a user who is not on line ------------------------------------
constexpr int unbusy_done = 144;  // %s user id as typed
constexpr int not_on_line = 145;  // %s user id as typed

// ---- IV -------------------------------------------------------------------------
constexpr int now_invisible = 163;
constexpr int now_visible = 164;

// ---- LU -------------------------------------------------------------------------
constexpr int lookup_heading = 182;     // %s user id
constexpr int lookup_fields = 183;      // 21 arguments, the age a %d
constexpr int lookup_class_keys = 184;  // between the user's and the class's keys
constexpr int lookup_tagged = 185;
constexpr int lookup_suspended = 186;

// ---- disconnection of an on-line target ---------------------------------------------
constexpr int disconnected_by_sysop = 190;  // to the target, then the line drops

// ---- CH -------------------------------------------------------------------------
constexpr int chat_monitor_heading = 193;
constexpr int chat_monitor_line = 194;  // %s user id, %d stored chat channel

// ---- DL, SU ---------------------------------------------------------------------
constexpr int account_untagged = 196;
constexpr int account_protected = 197;
constexpr int no_account = 198;  // DL, and SU, naming no account
constexpr int account_tagged = 199;
constexpr int account_reinstated = 200;
constexpr int account_suspended = 201;

// ---- KY, SW, PS, PD ---------------------------------------------------------------
constexpr int key_given = 202;       // %s user id, %s key name
constexpr int key_removed = 203;     // %s user id, %s key name
constexpr int class_switched = 204;  // %s user id, %s class name
constexpr int paid_posted = 205;     // %s user id, %s amount
constexpr int free_posted = 206;     // %s user id, %s amount
constexpr int days_posted = 207;     // %s user id, %d days

constexpr int target_disconnected = 222;  // to the caller: the target was dropped

constexpr int no_such_class = 259;  // %s class name

// ---- ST -------------------------------------------------------------------------
constexpr int usage_figures = 261;  // 7 texts, then 2 integers

// ---- CD, DC ---------------------------------------------------------------------
constexpr int conversion_not_booked = 260;  // the host refused the price or the refund; no days changed
constexpr int cd_not_enough = 283;
constexpr int dc_too_many_days = 284;
constexpr int no_conversion = 285;  // the user's class has no conversion row
constexpr int cd_price = 286;       // %s price per day
constexpr int dc_refund = 287;      // %s refund per day

// ---- XF -------------------------------------------------------------------------
constexpr int xf_cannot_pay = 294;
constexpr int xf_below_minimum = 295;  // %s smallest transfer
constexpr int xf_done = 296;
constexpr int xf_received = 297;  // to the recipient: %s sender, %s amount
constexpr int xf_class_excluded = 298;
constexpr int xf_invisible = 299;
constexpr int xf_refused = 300;  // %s recipient

// Every number above, for the check that the message file holds each one
// in every language.
inline constexpr int sysop_numbers[] = {
    unbusy_done,
    not_on_line,
    now_invisible,
    now_visible,
    lookup_heading,
    lookup_fields,
    lookup_class_keys,
    lookup_tagged,
    lookup_suspended,
    disconnected_by_sysop,
    chat_monitor_heading,
    chat_monitor_line,
    account_untagged,
    account_protected,
    no_account,
    account_tagged,
    account_reinstated,
    account_suspended,
    key_given,
    key_removed,
    class_switched,
    paid_posted,
    free_posted,
    days_posted,
    target_disconnected,
    no_such_class,
    usage_figures,
    conversion_not_booked,
    cd_not_enough,
    dc_too_many_days,
    no_conversion,
    cd_price,
    dc_refund,
    xf_cannot_pay,
    xf_below_minimum,
    xf_done,
    xf_received,
    xf_class_excluded,
    xf_invisible,
    xf_refused,
};

}  // namespace msg
