// The global command table, built once at start-up in its fixed order: the
// order decides which entry a word finds first and how the listing reads.
#include <cstring>

#include "commands/commands.h"
#include "core/command_help.h"
#include "core/input.h"
#include "core/messages.h"
#include "core/online_list.h"
#include "core/options.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "sysop/sysop_commands.h"
#include "user/user_commands.h"

void add_command(char prefix, const char *name, int key_option, int help_message, int (*handler)(void),
                 int listing_message)
{
    command_entry &e = command_table[command_count];
    std::memset(e.name, 0, sizeof e.name);
    e.name[0] = prefix;
    std::strcat(e.name, name);
    e.key_option = static_cast<int16_t>(key_option);
    e.help_message = static_cast<int16_t>(help_message);
    e.handler = handler;
    e.listing_message = static_cast<int16_t>(listing_message);
    ++command_count;
}

namespace {

void build_command_table()
{
    add_command(command_prefix, "QN", opt::key_quick_notes, msg::help_qn, read_quick_notes, msg::list_qn);
    add_command(command_prefix, "A", opt::key_ansi, msg::help_a, ansi_toggle, msg::list_a);
    add_command(command_prefix, "AI", opt::key_credit_info, msg::help_ai, credinfo, msg::list_ai);
    add_command(command_prefix, "B", opt::key_busy, msg::help_b, busy_toggle, msg::list_b);
    add_command(command_prefix, "D", opt::key_ibm, msg::help_d, IBM_toggle, msg::list_d);
    add_command(command_prefix, "E", opt::key_echo, msg::help_e, echo_toggle, msg::list_e);
    add_command(command_prefix, "H", opt::key_help, msg::help_h, command_listing, msg::list_h);
    add_command(command_prefix, "?", opt::key_help, msg::help_h, command_listing, msg::list_h);
    add_command(command_prefix, "I", opt::key_user_info, msg::help_i, disp_othuser, msg::list_i);
    add_command(command_prefix, "G1", opt::key_canned_1, msg::help_canned, canned_message_command, msg::list_canned);
    add_command(command_prefix, "G2", opt::key_canned_1 + 1, msg::help_canned, canned_message_command,
                msg::list_canned);
    add_command(command_prefix, "G3", opt::key_canned_1 + 2, msg::help_canned, canned_message_command,
                msg::list_canned);
    add_command(command_prefix, "G4", opt::key_canned_1 + 3, msg::help_canned, canned_message_command,
                msg::list_canned);
    add_command(command_prefix, "G5", opt::key_canned_1 + 4, msg::help_canned, canned_message_command,
                msg::list_canned);
    add_command(command_prefix, "GL", opt::key_canned_list, msg::help_canned, canned_message_command, msg::list_canned);
    add_command(command_prefix, "M", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M0", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M1", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M2", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M3", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M4", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M5", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M6", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M7", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M8", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "M9", opt::key_macros, msg::help_m, user_macros, msg::list_m);
    add_command(command_prefix, "ML", opt::key_macros, msg::help_ml, user_macros, msg::list_ml);
    add_command(command_prefix, "NF", opt::key_notify, msg::help_nf, notify_toggle, msg::list_nf);
    add_command(command_prefix, "UH", opt::key_handle, msg::help_uh, userhndl, msg::list_uh);
    add_command(command_prefix, "NO", opt::key_notify, msg::help_nf, notify_toggle, msg::list_no);
    add_command(command_prefix, "P", opt::key_page, msg::help_p, page, msg::list_p);
    add_command(command_prefix, "PW", opt::key_password, msg::help_pw, password_command, msg::list_pw);
    add_command(command_prefix, "Q", opt::key_quick_user, msg::help_q, quick_user, msg::list_q);
    add_command(command_prefix, "QT", opt::key_note_toggle, msg::help_qt, quicknote_toggle, msg::list_qt);
    add_command(command_prefix, "RC", opt::key_recent, msg::help_rc, recent_disp, msg::list_rc);
    add_command(command_prefix, "RE", opt::key_relog, msg::help_re, user_relog, msg::list_re);
    add_command(command_prefix, "PP", opt::key_page, msg::help_p, repager, msg::list_pp);
    add_command(command_prefix, "SP", opt::key_screen_pause, msg::help_sp, screen_pause, msg::list_sp);
    add_command(command_prefix, "T", opt::key_set_chat_channel, msg::help_t, set_chat_chan, msg::list_t);
    add_command(command_prefix, "TD", opt::key_time_date, msg::help_td, td_command, msg::list_td);
    add_command(command_prefix, "U", opt::key_online, msg::help_u, logon_u, msg::list_u);
    add_command(command_prefix, "UR", opt::key_reply, msg::help_ur, ur_command, msg::list_ur);
    add_command(command_prefix, "X", opt::key_exit, msg::help_x, exit_command, msg::list_x);
    add_command(command_prefix, "XF", opt::key_transfer, msg::help_xf, transfer_cred, msg::list_xf);
    add_command(command_prefix, "CH", opt::key_chat_monitor, msg::help_ch, disp_glo_chat, msg::list_ch);
    add_command(command_prefix, "DL", opt::key_delete_user, msg::help_dl, delete_user, msg::list_dl);
    add_command(command_prefix, "IV", opt::key_invisible, msg::help_iv, invis_toggle, msg::list_iv);
    add_command(command_prefix, "KL", opt::key_kill_user, msg::help_kl, kill_user, msg::list_kl);
    add_command(command_prefix, "KY", opt::key_give_key, msg::help_ky, giveuser_key, msg::list_ky);
    add_command(command_prefix, "LU", opt::key_lookup, msg::help_lu, sysop_lookup, msg::list_lu);
    add_command(command_prefix, "PD", opt::key_post_days, msg::help_pd, post_days_to_user, msg::list_pd);
    add_command(command_prefix, "PS", opt::key_post_credits, msg::help_ps, post_to_user, msg::list_ps);
    add_command(command_prefix, "ST", opt::key_stats, msg::help_st, system_stats, msg::list_st);
    add_command(command_prefix, "SU", opt::key_suspend, msg::help_su, suspend_user, msg::list_su);
    add_command(command_prefix, "SW", opt::key_switch_class, msg::help_sw, switch_class, msg::list_sw);
    add_command(command_prefix, "L", opt::key_language, msg::help_l, ChangeLanguage, msg::list_l);
    add_command(command_prefix, "CD", opt::key_credits_to_days, msg::help_cd, Creds2Days, msg::list_cd);
    add_command(command_prefix, "DC", opt::key_days_to_credits, msg::help_dc, Creds2Days, msg::list_dc);
    add_command(command_prefix, "LM", opt::key_logon_message, msg::help_lm, logon_msg, msg::list_lm);
    add_command(command_prefix, "UB", opt::key_unbusy, msg::help_ub, UnbusyUser, msg::list_ub);
    add_command(command_prefix, "CL", opt::key_calendar, msg::help_cl, Calendar, msg::list_cl);
}

}  // namespace

void install_commands()
{
    build_command_table();
    register_password_prompts();
    register_canned_prompt();
    register_quick_note_prompts();
    register_module_itself(ConfigDisplay);
}
