// Message numbers of KARVEN1.MCV, every one the module shows, by the part of
// the module that shows it.  The numbers are the file's contract with sysops
// and translators: never renumber.  The texts are in data/KARVEN1.MCV.d/
// (20-core, 30-user, 40-sysop).
#pragma once

namespace msg {
// ---- dispatcher ---------------------------------------------------------------
constexpr int still_logging_on = 147;     // a table command during the logon sequence
constexpr int listing_online_line = 150;  // %c: the online prefix, in the listing
constexpr int no_key = 188;               // help or a command the user holds no key for
constexpr int too_profane = 400;          // a command or chat line above option 101
// Under the host's main menu: how to reach the global commands.
constexpr int menu_hint_commands = 496;
constexpr int menu_hint_chat = 497;
constexpr int menu_hint_online = 498;  // %c the online prefix

// ---- chat line and leave notice (user id, text) ------------------------------------
constexpr int chat_line = 208;
// The words of a join or leave notice when options 67 and 68 are empty.
constexpr int chat_joined_words = 541;
constexpr int chat_left_words = 542;

// ---- paced who's-online list ------------------------------------------------------
constexpr int online_heading = 210;    // %s time, %s date
constexpr int online_invisible = 211;  // an invisible user (text variables)
constexpr int online_user = 212;       // a visible user (text variables)
constexpr int online_state_1 = 213;    // %d channel number
constexpr int online_state_3 = 214;    // %d channel number
constexpr int online_rip_end = 215;    // closes a list for RIP users

// ---- logon and hang-up notices ------------------------------------------------------
constexpr int logon_notice = 231;          // %s user id, %s logon message, %d users online
constexpr int logon_notice_new = 232;      // %s user id, %d users online
constexpr int logoff_notice = 233;         // %s user id, %d users online
constexpr int notes_waiting = 238;         // at logon: quick notes are waiting
constexpr int notes_waiting_client = 239;  // a graphical client's announcement: quick notes are waiting
constexpr int rip_reset = 240;             // RIP screen reset before a notice

// ---- password prompts and canned-message confirmation ---------------------------------
constexpr int password_first = 289;
constexpr int password_again = 290;
constexpr int password_changed = 291;
constexpr int password_mismatch = 292;
constexpr int password_bad_length = 293;
constexpr int password_not_stored = 414;  // the host could not store the new one
constexpr int password_busy = 411;        // too many changes waiting: not made
constexpr int password_storing = 412;     // a line typed while it is being stored
constexpr int canned_confirm = 301;       // %d message number, %s cost

// ---- help: every command's usage, shown by item_help ---------------------------
constexpr int help_chat = 307;
constexpr int help_canned = 308;  // G1..G5, GL
constexpr int help_dl = 309;
constexpr int help_i = 310;
constexpr int help_kl = 311;
constexpr int help_lu = 312;
constexpr int help_su = 313;
constexpr int help_ch = 314;
constexpr int help_iv = 315;
constexpr int help_qn = 316;
constexpr int help_p = 317;  // P, PP
constexpr int help_m = 318;  // M, M0..M9
constexpr int help_ml = 319;
constexpr int help_xf = 320;
constexpr int help_sw = 321;
constexpr int help_ky = 322;
constexpr int help_ur = 323;
constexpr int help_ps = 324;
constexpr int help_pd = 325;
constexpr int help_a = 326;
constexpr int help_b = 327;
constexpr int help_ai = 328;
constexpr int help_d = 329;
constexpr int help_e = 330;
constexpr int help_h = 331;   // H, ?
constexpr int help_nf = 332;  // NF, NO
constexpr int help_uh = 333;
constexpr int help_pw = 334;
constexpr int help_q = 335;
constexpr int help_rc = 336;
constexpr int help_re = 337;
constexpr int help_sp = 338;
constexpr int help_t = 339;
constexpr int help_td = 340;
constexpr int help_u = 341;
constexpr int help_x = 342;
constexpr int help_st = 343;
constexpr int help_qt = 344;
constexpr int help_l = 345;
constexpr int help_dc = 346;
constexpr int help_cd = 347;
constexpr int help_lm = 348;
constexpr int help_ub = 349;
constexpr int help_cl = 350;

// ---- command listing ------------------------------------------------------------------
constexpr int help_unknown = 351;  // %s: the word asked about
constexpr int listing_heading = 352;
// The preference editor: no global command, but named in the listing and
// in the help a user asks for it.
constexpr int list_config = 530;
constexpr int help_config = 531;
constexpr int list_qn = 353;
constexpr int list_a = 354;
constexpr int list_ai = 355;
constexpr int list_b = 356;
constexpr int list_d = 357;
constexpr int list_e = 358;
constexpr int list_h = 359;  // H, ?
constexpr int list_i = 360;
constexpr int list_canned = 361;  // G1..G5, GL
constexpr int list_m = 362;       // M, M0..M9
constexpr int list_ml = 363;
constexpr int list_nf = 364;
constexpr int list_uh = 365;
constexpr int list_no = 366;
constexpr int list_p = 367;
constexpr int list_pw = 368;
constexpr int list_q = 369;
constexpr int list_qt = 370;
constexpr int list_rc = 371;
constexpr int list_re = 372;
constexpr int list_pp = 373;
constexpr int list_sp = 374;
constexpr int list_t = 375;
constexpr int list_td = 376;
constexpr int list_u = 377;
constexpr int list_ur = 378;
constexpr int list_x = 379;
constexpr int list_xf = 380;
constexpr int list_ch = 381;
constexpr int list_dl = 382;
constexpr int list_iv = 383;
constexpr int list_kl = 384;
constexpr int list_ky = 385;
constexpr int list_lu = 386;
constexpr int list_pd = 387;
constexpr int list_ps = 388;
constexpr int list_st = 389;
constexpr int list_su = 390;
constexpr int list_sw = 391;
constexpr int list_l = 392;
constexpr int list_cd = 393;
constexpr int list_dc = 394;
constexpr int list_lm = 395;
constexpr int list_ub = 396;
constexpr int list_cl = 397;
constexpr int list_chat = 398;
constexpr int help_heading = 399;

// ==== user commands ===========================================================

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
constexpr int credits_balance = 532;    // %s all credits, %s paid, %s free
constexpr int credits_unmetered = 533;  // nothing is charged per minute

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
constexpr int reader_last_note = 534;     // N at the last note: it is shown again
constexpr int reader_first_note = 535;    // P at the first note
constexpr int reader_note_deleted = 536;  // D
constexpr int reader_box_empty = 537;     // the reader ends: no notes are left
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
// A setting, a note's removal or a sysop's change that could not be stored.
constexpr int change_not_stored = 413;

// ---- the full-screen preference editor: the form's two layouts --------------------------
constexpr int config_form_full_screen = 409;
constexpr int config_form_line_mode = 410;
constexpr int config_saved = 538;      // the form was left with SAVE and stored
constexpr int config_unchanged = 539;  // left with QUIT: nothing stored

// ==== canned messages, short commands, macros, language, logon message, calendar ====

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
// The calendar's names and the units of the information displays, in the
// user's language (texts without conversions, read with getMsgBlk).
constexpr int month_name_first = 470;  // January .. December: 470 .. 481
constexpr int day_name_first = 482;    // SUN .. SAT: 482 .. 488
constexpr int under_a_minute = 489;    // "<1 minute"
constexpr int unit_minute = 490;       // after the number 1
constexpr int unit_minutes = 491;
constexpr int unit_days = 492;
constexpr int unlimited = 493;
constexpr int no_limit = 494;
constexpr int main_menu_name = 540;  // where a user at the host's main menu is
constexpr int sex_male = 545;        // LU
constexpr int sex_female = 546;
constexpr int no_information = 495;

// ==== sysop commands and the credit commands =============================================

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
// DL, KY, SW: %s user id; the board would be left without anyone holding the master key
constexpr int last_master_key_kept = 547;
constexpr int no_account = 198;  // DL, and SU, naming no account
constexpr int account_tagged = 199;
constexpr int account_reinstated = 200;
constexpr int account_suspended = 201;

// ---- KY, SW, PS, PD ---------------------------------------------------------------
constexpr int key_given = 202;          // %s user id, %s key name
constexpr int key_removed = 203;        // %s user id, %s key name
constexpr int class_switched = 204;     // %s user id, %s class name
constexpr int paid_posted = 205;        // %s user id, %s amount
constexpr int free_posted = 206;        // %s user id, %s amount
constexpr int days_posted = 207;        // %s user id, %d days
constexpr int days_out_of_range = 499;  // %s user id, %d days left now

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
constexpr int xf_refused = 300;     // %s recipient
constexpr int xf_not_stored = 408;  // the host stored nothing of the transfer

// Every number above, for the check that the message file holds each one
// in every language.
inline constexpr int all_numbers[] = {
    still_logging_on,
    listing_online_line,
    no_key,
    too_profane,
    chat_line,
    chat_joined_words,
    chat_left_words,
    online_heading,
    online_invisible,
    online_user,
    online_state_1,
    online_state_3,
    online_rip_end,
    logon_notice,
    logon_notice_new,
    logoff_notice,
    notes_waiting,
    notes_waiting_client,
    rip_reset,
    password_first,
    password_again,
    password_changed,
    password_mismatch,
    password_bad_length,
    password_not_stored,
    password_busy,
    password_storing,
    canned_confirm,
    help_chat,
    help_canned,
    help_dl,
    help_i,
    help_kl,
    help_lu,
    help_su,
    help_ch,
    help_iv,
    help_qn,
    help_p,
    help_m,
    help_ml,
    help_xf,
    help_sw,
    help_ky,
    help_ur,
    help_ps,
    help_pd,
    help_a,
    help_b,
    help_ai,
    help_d,
    help_e,
    help_h,
    help_nf,
    help_uh,
    help_pw,
    help_q,
    help_rc,
    help_re,
    help_sp,
    help_t,
    help_td,
    help_u,
    help_x,
    help_st,
    help_qt,
    help_l,
    help_dc,
    help_cd,
    help_lm,
    help_ub,
    help_cl,
    help_unknown,
    listing_heading,
    list_config,
    help_config,
    list_qn,
    list_a,
    list_ai,
    list_b,
    list_d,
    list_e,
    list_h,
    list_i,
    list_canned,
    list_m,
    list_ml,
    list_nf,
    list_uh,
    list_no,
    list_p,
    list_pw,
    list_q,
    list_qt,
    list_rc,
    list_re,
    list_pp,
    list_sp,
    list_t,
    list_td,
    list_u,
    list_ur,
    list_x,
    list_xf,
    list_ch,
    list_dl,
    list_iv,
    list_kl,
    list_ky,
    list_lu,
    list_pd,
    list_ps,
    list_st,
    list_su,
    list_sw,
    list_l,
    list_cd,
    list_dc,
    list_lm,
    list_ub,
    list_cl,
    list_chat,
    help_heading,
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
    credits_balance,
    credits_unmetered,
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
    reader_last_note,
    reader_first_note,
    reader_note_deleted,
    reader_box_empty,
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
    change_not_stored,
    config_form_full_screen,
    config_form_line_mode,
    config_saved,
    config_unchanged,
    canned_list,
    canned_no_credits,
    canned_no_ansi,
    canned_not_online,
    canned_not_delivered,
    canned_invisible,
    canned_charged,
    canned_first,
    canned_first + 1,
    canned_first + 2,
    canned_first + 3,
    canned_first + 4,
    goodbye,
    time_and_date,
    language_heading,
    language_line,
    language_bad,
    language_changing,
    logon_message_show,
    logon_message_deleted,
    logon_message_set,
    macro_heading,
    macro_line,
    macro_cleared,
    macro_stored,
    macro_refused,
    calendar_heading,
    calendar_day_name,
    calendar_today,
    calendar_date,
    calendar_end,
    month_name_first + 0,
    month_name_first + 1,
    month_name_first + 2,
    month_name_first + 3,
    month_name_first + 4,
    month_name_first + 5,
    month_name_first + 6,
    month_name_first + 7,
    month_name_first + 8,
    month_name_first + 9,
    month_name_first + 10,
    month_name_first + 11,
    day_name_first + 0,
    day_name_first + 1,
    day_name_first + 2,
    day_name_first + 3,
    day_name_first + 4,
    day_name_first + 5,
    day_name_first + 6,
    under_a_minute,
    unit_minute,
    unit_minutes,
    unit_days,
    unlimited,
    no_limit,
    no_information,
    main_menu_name,
    sex_male,
    sex_female,
    menu_hint_commands,
    menu_hint_chat,
    menu_hint_online,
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
    last_master_key_kept,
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
    days_out_of_range,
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
    xf_not_stored,
};

}  // namespace msg
