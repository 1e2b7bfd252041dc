// Message numbers of KARVEN1.MCV used by the module core and the command
// dispatcher, and the help and listing texts of every global command.  The
// numbers are the file's contract with sysops and translators: never
// renumber.  Each number is defined in one header of the module only.
#pragma once

namespace msg {
// ---- dispatcher ---------------------------------------------------------------
constexpr int still_logging_on = 147;     // a table command during the logon sequence
constexpr int listing_online_line = 150;  // %c: the online prefix, in the listing
constexpr int no_key = 188;               // help or a command the user holds no key for
constexpr int too_profane = 400;          // a command or chat line above option 101

// ---- chat line and leave notice (user id, text) ------------------------------------
constexpr int chat_line = 208;

// ---- paced who's-online list ------------------------------------------------------
constexpr int online_heading = 210;    // %s time, %s date
constexpr int online_invisible = 211;  // an invisible user (text variables)
constexpr int online_user = 212;       // a visible user (text variables)
constexpr int online_state_1 = 213;    // %d channel number
constexpr int online_state_3 = 214;    // %d channel number
constexpr int online_rip_end = 215;    // closes a list for RIP users

// ---- logon and hang-up notices ------------------------------------------------------
constexpr int logon_notice = 231;      // %s user id, %s logon message, %d users online
constexpr int logon_notice_new = 232;  // %s user id, %d users online
constexpr int logoff_notice = 233;     // %s user id, %d users online
constexpr int notes_waiting = 238;     // at logon: quick notes are waiting
constexpr int rip_reset = 240;         // RIP screen reset before a notice

// ---- password prompts and canned-message confirmation ---------------------------------
constexpr int password_first = 289;
constexpr int password_again = 290;
constexpr int password_changed = 291;
constexpr int password_mismatch = 292;
constexpr int password_bad_length = 293;
constexpr int canned_confirm = 301;  // %d message number, %s cost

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

// Every number above, for the check that the message file holds each one
// in every language.
inline constexpr int core_numbers[] = {
    still_logging_on,
    listing_online_line,
    no_key,
    too_profane,
    chat_line,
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
    rip_reset,
    password_first,
    password_again,
    password_changed,
    password_mismatch,
    password_bad_length,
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
};

}  // namespace msg
