// Message numbers of KARVEN1.MCV used by the canned messages, the short
// commands (TD, X, PW, UR), the macros, the language and logon-message
// commands and the calendar.  The texts are in data/KARVEN1.MCV.d/50-misc.toml.
// The password prompts and the canned-message confirmation (289..293, 301)
// are the module core's, in core/messages.h; 401 and 402 are in
// user/user_messages.h.
#pragma once

namespace msg {

// ---- canned messages (G1..G5, GL) ---------------------------------------------
constexpr int canned_list = 151;  // GL: the five canned messages
constexpr int canned_no_credits = 152;
constexpr int canned_no_ansi = 153;  // the target has no ANSI, or is a graphical client
constexpr int canned_not_online = 154;
constexpr int canned_not_delivered = 155;  // the host refused the injection
constexpr int canned_invisible = 156;      // an invisible sender
constexpr int canned_charged = 187;        // %s cost
constexpr int canned_first = 302;          // 302..306: the messages, %s the sender's id

// ---- short commands --------------------------------------------------------------
constexpr int goodbye = 189;        // X, before the line is dropped
constexpr int time_and_date = 223;  // %s time, %s date

// ---- language -----------------------------------------------------------------------
constexpr int language_heading = 224;
constexpr int language_line = 225;  // %d number, %s name, %s description
constexpr int language_bad = 226;
constexpr int language_changing = 227;  // in the old language, before the switch

// ---- logon message ----------------------------------------------------------------
constexpr int logon_message_show = 228;  // %s the message
constexpr int logon_message_deleted = 229;
constexpr int logon_message_set = 230;

// ---- macros ---------------------------------------------------------------------------
constexpr int macro_heading = 278;
constexpr int macro_line = 279;     // %d slot, %s text
constexpr int macro_cleared = 280;  // %d slot
constexpr int macro_stored = 281;   // %d slot
constexpr int macro_refused = 282;  // the text begins with the command prefix

// ---- calendar ---------------------------------------------------------------------------
constexpr int calendar_heading = 403;   // %s month name, %d year
constexpr int calendar_day_name = 404;  // %s "SUN" .. "SAT"
constexpr int calendar_today = 405;     // %d date
constexpr int calendar_date = 406;      // %d date
constexpr int calendar_end = 407;

// Every number above, for the check that the message file holds each one
// in every language.
inline constexpr int misc_numbers[] = {
    canned_list,       canned_no_credits, canned_no_ansi,    canned_not_online,  canned_not_delivered,
    canned_invisible,  canned_charged,    canned_first,      canned_first + 1,   canned_first + 2,
    canned_first + 3,  canned_first + 4,  goodbye,           time_and_date,      language_heading,
    language_line,     language_bad,      language_changing, logon_message_show, logon_message_deleted,
    logon_message_set, macro_heading,     macro_line,        macro_cleared,      macro_stored,
    macro_refused,     calendar_heading,  calendar_day_name, calendar_today,     calendar_date,
    calendar_end,
};

}  // namespace msg
