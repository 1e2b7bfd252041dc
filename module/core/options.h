// Option numbers of KARVEN1.MCV, by role, and the option values read once at
// start-up.  The numbers are the file's contract with sysops: never renumber.
#pragma once

#include <cstdint>

namespace opt {
// Keys (option text = a key name; tested with hasmkey or read with getMsgBlk).
constexpr int key_quick_notes = 2;       // QN, the quick-note prefix, tested on the recipient too
constexpr int key_chat = 3;              // lines after the chat prefix
constexpr int key_set_chat_channel = 4;  // T
constexpr int key_ansi = 5;              // A
constexpr int key_busy = 6;              // B
constexpr int key_exit = 7;              // X
constexpr int key_credit_info = 8;       // AI
constexpr int key_credits_to_days = 9;   // CD
constexpr int key_calendar = 10;         // CL
constexpr int key_ibm = 11;              // D
constexpr int key_days_to_credits = 12;  // DC
constexpr int key_echo = 13;             // E
constexpr int key_canned_list = 14;      // GL
constexpr int key_canned_1 = 15;         // G1 .. G5 are 15 .. 19
constexpr int key_help = 20;             // H and ?
constexpr int key_user_info = 21;        // I
constexpr int key_language = 22;         // L
constexpr int key_logon_message = 23;    // LM
constexpr int key_macros = 24;           // M, M0..M9, ML
constexpr int key_notify = 25;           // NF, NO
constexpr int key_handle = 26;           // UH
constexpr int key_page = 27;             // P, PP
constexpr int key_password = 28;         // PW
constexpr int key_quick_user = 29;       // Q
constexpr int key_recent = 30;           // RC
constexpr int key_relog = 31;            // RE
constexpr int key_reply = 32;            // UR
constexpr int key_screen_pause = 33;     // SP
constexpr int key_transfer = 34;         // XF
constexpr int key_note_toggle = 35;      // QT
constexpr int key_online = 36;           // U and the online prefix alone
constexpr int key_online_at_logon = 37;
constexpr int key_time_date = 38;     // TD
constexpr int key_chat_monitor = 39;  // CH
constexpr int key_delete_user = 40;   // DL
constexpr int key_kill_user = 41;     // KL
constexpr int key_give_key = 42;      // KY
constexpr int key_invisible = 43;     // IV
constexpr int key_post_days = 44;     // PD
constexpr int key_post_credits = 45;  // PS
constexpr int key_lookup = 46;        // LU
constexpr int key_see_password = 47;  // no effect: only password hashes exist
constexpr int key_stats = 48;         // ST
constexpr int key_suspend = 49;       // SU
constexpr int key_switch_class = 50;  // SW
constexpr int key_see_invisible = 51;
constexpr int key_unbusy = 52;    // UB
constexpr int client_key_1 = 53;  // text: key names tested for client requests
constexpr int client_key_2 = 54;

constexpr int recent_capacity = 56;
constexpr int recent_lists_sysops = 57;
constexpr int canned_cost_1 = 58;  // G1 .. G5 are 58 .. 62
constexpr int canned_free_flag10 = 63;
constexpr int canned_real_flag10 = 64;
constexpr int min_transfer = 65;
constexpr int online_list_at_logon = 66;
constexpr int chat_join_text = 67;
constexpr int chat_leave_text = 68;
constexpr int paging_hours_first = 69;  // day d: from 69 + 2d, to 70 + 2d
constexpr int announce_logons = 83;
constexpr int default_notify_logon = 84;
constexpr int default_notify_logoff = 85;
constexpr int command_prefix = 86;
constexpr int online_prefix = 87;
constexpr int chat_prefix = 88;
constexpr int note_box_capacity = 89;
constexpr int note_max_age = 90;
constexpr int transfer_class_first = 91;  // 91 .. 100
constexpr int max_profanity = 101;
constexpr int invisible_may_chat = 102;
constexpr int transfer_tests_all = 103;
constexpr int audit_postings = 104;
constexpr int count_class2 = 105;
constexpr int conversion_first = 106;  // row r: name 106+3r, 107+3r, 108+3r
constexpr int pacing_room = 121;
constexpr int colour_key_first = 122;  // row r: key 122+2r, colour 123+2r
constexpr int recent_lists_invisible = 132;
constexpr int never_show_password = 133;  // no effect: only password hashes exist
constexpr int colour_not_male = 134;
constexpr int colour_male = 135;
constexpr int top_level_only = 136;
constexpr int refuse_in_modules = 137;
constexpr int refused_module_first = 138;  // 138 .. 140
constexpr int default_chat_channel = 141;
constexpr int class_switch_mode = 142;
}  // namespace opt

// Values read at start-up; they never change while the host runs.
struct conversion_row {
    char *name;
    long first;
    long second;
};
struct colour_row {
    char *key_name;
    char *colour;
};

extern char command_prefix, online_prefix, chat_prefix;
extern int announce_logons, default_notify_logon, default_notify_logoff;
extern char *chat_join_text, *chat_leave_text;
extern int recent_capacity, recent_lists_sysops, recent_lists_invisible;
extern long min_transfer;
extern int note_box_capacity, note_max_age;
extern long canned_cost[5];
extern int online_list_at_logon, canned_free_flag10, canned_real_flag10;
extern char *transfer_classes[10];
extern int paging_hours[7][2];
extern int max_profanity, invisible_may_chat, transfer_tests_all, audit_postings, count_class2;
extern conversion_row conversion_rows[5];
extern int pacing_room;
extern colour_row colour_rows[5];
extern char *colour_not_male, *colour_male;
extern int never_show_password, top_level_only, refuse_in_modules;
extern char *refused_modules[3];
extern char *client_key_1, *client_key_2;
extern int default_chat_channel, class_switch_mode;
