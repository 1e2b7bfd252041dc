// Numbers of the host's own texts in data/HOST.MCV (host_text()), every one
// any host family shows.  A number is defined once here; the file holds the
// `en` and `de` form of each.
//
// Ranges: 1..199 the logon dialogue, the top-level menu and the telnet layer;
// 200..219 the accounts' credit postings; 220..239 the engine; 240..259 the
// "/r" reply; 260..279 the engine's screen pause; 280..299 full-screen forms;
// 300..319 the class's limits and days.  A family that needs texts
// of its own takes the next free range and adds them to data/HOST.MCV with
// both languages.
#pragma once

namespace karven::host::hostmsg {

// ---- telnet layer ---------------------------------------------------------------
inline constexpr int all_lines_busy = 1;

// ---- logon dialogue --------------------------------------------------------------
inline constexpr int greeting = 10;
inline constexpr int signup_hint = 11;
inline constexpr int userid_prompt = 12;
inline constexpr int password_prompt = 13;
inline constexpr int logon_refused = 14;  // a wrong pair, re-prompt follows
inline constexpr int logon_wait = 15;     // a line typed during the delay
inline constexpr int account_suspended = 16;
inline constexpr int too_many_attempts = 17;  // the line is then hung up
inline constexpr int logon_welcome = 18;      // %s user id
inline constexpr int take_over_prompt = 19;   // %s user id
inline constexpr int taken_over = 20;         // to the session taken over; then hung up
inline constexpr int logon_timed_out = 21;    // then hung up
inline constexpr int too_many_from_address = 22;
inline constexpr int password_work_busy = 23;
inline constexpr int password_check_unanswered = 24;  // the User-ID prompt follows

// ---- new-user sign-up ------------------------------------------------------------
inline constexpr int new_id_prompt = 30;
inline constexpr int new_id_bad = 31;
inline constexpr int new_id_taken = 32;  // %s user id
inline constexpr int new_password_prompt = 33;
inline constexpr int new_password_again = 34;
inline constexpr int new_password_bad = 35;
inline constexpr int new_password_mismatch = 36;
inline constexpr int signup_done = 37;  // %s user id
inline constexpr int signup_failed = 38;
inline constexpr int signup_charset_prompt = 39;  // after the list of charset_list

// ---- top-level menu --------------------------------------------------------------
inline constexpr int top_menu = 50;
inline constexpr int top_prompt = 51;
inline constexpr int top_unknown = 52;  // %s the line
inline constexpr int who_header = 53;
inline constexpr int who_line = 54;    // %X channel (as the module's lists show it), %s user id, %s where
inline constexpr int who_footer = 55;  // %d users
inline constexpr int where_top = 56;
inline constexpr int where_logon = 57;
inline constexpr int language_header = 58;
inline constexpr int language_line = 59;    // %d number, %s name, %s description
inline constexpr int language_prompt = 60;  // %s current language
inline constexpr int language_set = 61;     // %s language name
inline constexpr int language_bad = 62;
inline constexpr int module_list = 63;          // %s names, comma separated
inline constexpr int module_unknown = 64;       // %s the name typed
inline constexpr int module_entered = 65;       // %s module name
inline constexpr int module_prompt = 66;        // %s module name
inline constexpr int goodbye = 67;              // %s user id
inline constexpr int module_ambiguous = 68;     // %s the name typed
inline constexpr int language_not_stored = 69;  // %s language name, in use for this call
inline constexpr int charset_list = 70;
inline constexpr int charset_prompt = 71;  // %s current character set
inline constexpr int charset_set = 72;     // %s character set name
inline constexpr int charset_bad = 73;
inline constexpr int charset_not_stored = 74;   // %s character set name, in use for this call
inline constexpr int charset_fixed = 75;        // %s character set stored for telnet calls
inline constexpr int module_unknown_line = 90;  // %s the first word of a line a module left alone

// ---- credit postings (saycrd) ----------------------------------------------------
inline constexpr int paid_credits_posted = 200;  // %s amount
inline constexpr int free_credits_posted = 201;  // %s amount

// ---- engine ------------------------------------------------------------------------
inline constexpr int idle_hangup = 220;      // %d minutes without input (2 or more)
inline constexpr int idle_hangup_one = 221;  // after one minute without input
inline constexpr int idle_warning = 222;     // %d seconds left before the idle hang-up
inline constexpr int shutting_down = 223;    // to every user on line when the host stops

// ---- the class's limits and days (server/engine/class_rules.cpp) -------------------
inline constexpr int call_minutes_left = 300;    // %d minutes left of this call (2 to 5)
inline constexpr int call_minute_left = 301;     // one minute left of this call
inline constexpr int day_minutes_left = 302;     // %d minutes left of today's time (2 to 5)
inline constexpr int day_minute_left = 303;      // one minute left of today's time
inline constexpr int credit_minutes_left = 304;  // %d minutes the credits still pay for (2 to 5)
inline constexpr int credit_minute_left = 305;   // the credits pay for one more minute
inline constexpr int call_time_up = 306;         // then logged off
inline constexpr int day_time_up = 307;          // then logged off
inline constexpr int credits_used_up = 308;      // then logged off
inline constexpr int logon_no_call_time = 309;   // the class allows no time per call
inline constexpr int logon_day_used_up = 310;    // today's time is used up
inline constexpr int logon_no_credits = 311;     // %d credits a minute costs
inline constexpr int class_moved = 312;          // %s class left, %s class now
inline constexpr int class_days_ran_out = 313;   // %s class (no next class)

// ---- "/r" reply --------------------------------------------------------------------
inline constexpr int reply_nobody = 240;   // nobody injected since logon
inline constexpr int reply_gone = 241;     // %s the last sender's id
inline constexpr int reply_usage = 242;    // %s the last sender's id
inline constexpr int reply_text = 243;     // to the receiver: %s sender, %s text
inline constexpr int reply_sent = 244;     // %s receiver
inline constexpr int reply_busy = 245;     // %s receiver
inline constexpr int reply_no_room = 246;  // %s receiver

// ---- screen pause ------------------------------------------------------------------
inline constexpr int more_prompt = 260;

// ---- full-screen forms ------------------------------------------------------------
inline constexpr int form_refused = 280;  // an answer the field's checks refuse
inline constexpr int form_locked = 281;   // a key typed into a locked field

}  // namespace karven::host::hostmsg
