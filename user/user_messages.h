// Message numbers of KARVEN1.MCV used by the user commands (chat, toggles,
// quick notes, user information, paging).  Texts in data/KARVEN1.MCV.d/
// 30-user.toml.  Never renumber; a number is defined in one header only
// (core/messages.h holds those the core shares, such as chat_line).
#pragma once

namespace msg {
// ---- preference toggles ------------------------------------------------------
constexpr int ansi_on = 157;
constexpr int ansi_off = 158;
constexpr int busy_on = 159;
constexpr int busy_off = 160;
constexpr int ibm_on = 161;
constexpr int ibm_off = 162;
constexpr int echo_on = 165;
constexpr int echo_off = 166;
constexpr int logoff_notices_on = 167;
constexpr int logoff_notices_off = 168;
constexpr int logon_notices_on = 169;
constexpr int logon_notices_off = 170;
constexpr int screen_pause_on = 171;
constexpr int screen_pause_off = 172;
constexpr int chat_channel_usage = 209;
constexpr int notes_refused = 250;
constexpr int notes_accepted = 251;
constexpr int handle_set = 276;
constexpr int handle_removed = 277;

// ---- account information (AI) ---------------------------------------------------
constexpr int account_heading = 173;
constexpr int account_limits = 174;  // %s first limit, %s second limit, %s days
constexpr int account_time = 175;    // %s total time, %s this call
constexpr int credits_buy = 176;     // %s hours, %s minutes
constexpr int credits_owed = 177;    // %s credits owed
constexpr int credit_limit = 178;    // %s limit or "No Limit"
constexpr int class_flag_note = 179;

// ---- another user (I) ---------------------------------------------------------------
// 180: %s id, %s handle, %s created, %s last on, %s class, %s total time,
//      %c sex, %s this call, %s module, %s rate, %s channel, %s flags
constexpr int user_info_online = 180;
// 181: %s id, %s handle, %s created, %s last on, %s class, %s total time, %c sex
constexpr int user_info_offline = 181;
constexpr int no_such_user = 258;  // also the sysop lookup's answer

// ---- global chat -----------------------------------------------------------------------
constexpr int chat_members_heading = 191;  // %d channel
constexpr int chat_member = 192;           // %s user id
constexpr int chat_invisible = 195;

// ---- one-screen online list (Q) ---------------------------------------------------------
constexpr int quick_heading = 216;
constexpr int quick_user_line = 217;       // text variables
constexpr int quick_invisible_line = 218;  // text variables
constexpr int quick_end = 219;
constexpr int quick_state_1 = 220;  // %d channel number
constexpr int quick_state_3 = 221;  // %d channel number

// ---- quick notes ----------------------------------------------------------------------
constexpr int note_header = 234;  // %s number, %s sender, %s date, %s time
constexpr int note_text = 235;    // %s text
constexpr int reader_prompt = 236;
constexpr int reader_choices = 237;
constexpr int no_notes = 241;
constexpr int enter_reply = 242;
constexpr int note_name_too_long = 243;
constexpr int note_no_such_user = 244;
constexpr int note_sent = 245;  // %s recipient
constexpr int note_needs_text = 246;
constexpr int note_arrived = 247;         // %s sender, injected to a terminal
constexpr int note_arrived_client = 248;  // %s sender, the body of a client packet
constexpr int notes_not_accepted = 249;
constexpr int note_box_full = 252;
constexpr int note_not_stored = 253;  // the note file refused the record

// ---- recent callers (RC) -----------------------------------------------------------------
constexpr int no_recent_callers = 254;
constexpr int recent_heading = 255;
constexpr int recent_line = 256;  // %s id, %d sex byte, %s on, %s off, %d minutes
constexpr int recent_end = 257;

// ---- paging ----------------------------------------------------------------------------
constexpr int pager_invisible = 262;
constexpr int page_not_online = 263;  // %s name
constexpr int page_sent = 264;        // %s target
constexpr int page_refused = 265;     // %s target
constexpr int pages_refused_now = 266;
constexpr int pages_accepted_now = 267;
constexpr int page_notice = 268;           // %s pager, %s pager's module
constexpr int page_notice_text = 269;      // %s pager, %s pager's module
constexpr int page_text = 270;             // %s text
constexpr int page_failed = 271;           // %s target
constexpr int page_ambiguous = 272;        // %s name, %s command
constexpr int page_still_ambiguous = 273;  // %s name
constexpr int page_nobody_yet = 274;
constexpr int page_target_left = 275;
constexpr int console_closed = 288;

// ---- refusals shared with the other command families -----------------------------------
constexpr int top_level_only = 401;
constexpr int refused_in_module = 402;  // %s module name

// Every number above, for the check that the message file holds each one
// in every language.
inline constexpr int user_numbers[] = {
    ansi_on,
    ansi_off,
    busy_on,
    busy_off,
    ibm_on,
    ibm_off,
    echo_on,
    echo_off,
    logoff_notices_on,
    logoff_notices_off,
    logon_notices_on,
    logon_notices_off,
    screen_pause_on,
    screen_pause_off,
    chat_channel_usage,
    notes_refused,
    notes_accepted,
    handle_set,
    handle_removed,
    account_heading,
    account_limits,
    account_time,
    credits_buy,
    credits_owed,
    credit_limit,
    class_flag_note,
    user_info_online,
    user_info_offline,
    no_such_user,
    chat_members_heading,
    chat_member,
    chat_invisible,
    quick_heading,
    quick_user_line,
    quick_invisible_line,
    quick_end,
    quick_state_1,
    quick_state_3,
    note_header,
    note_text,
    reader_prompt,
    reader_choices,
    no_notes,
    enter_reply,
    note_name_too_long,
    note_no_such_user,
    note_sent,
    note_needs_text,
    note_arrived,
    note_arrived_client,
    notes_not_accepted,
    note_box_full,
    note_not_stored,
    no_recent_callers,
    recent_heading,
    recent_line,
    recent_end,
    pager_invisible,
    page_not_online,
    page_sent,
    page_refused,
    pages_refused_now,
    pages_accepted_now,
    page_notice,
    page_notice_text,
    page_text,
    page_failed,
    page_ambiguous,
    page_still_ambiguous,
    page_nobody_yet,
    page_target_left,
    console_closed,
    top_level_only,
    refused_in_module,
};

}  // namespace msg
