// Start-up: registration, files, tables and every option, in the one order
// the rest of the module relies on.  Everything created here lives until the
// host process ends.
#include "core/startup.h"

#include <cstring>

#include "core/command_help.h"
#include "core/input.h"
#include "core/lifecycle.h"
#include "core/online_list.h"
#include "core/options.h"
#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/recent_callers.h"
#include "core/statistics.h"
#include "core/text_variables.h"
#include "module_api/host.h"

// ---- module-wide state -----------------------------------------------------------
module_rec module_record = {
    "",         logon_routine,    input_routine,          status_routine,   nullptr, logoff_routine,
    karven_hup, midnight_routine, delete_account_routine, shutdown_routine,
};
int karven_module_number;
msg_block *karven_messages;
dfa_file *quick_note_file;
dfa_file *preference_file;
dfa_file *statistics_file;
session_state *sessions;
online_list_cursor *online_cursors;
command_entry *command_table;
int command_count;
uint8_t *packet_header;
uint16_t *logon_times;
recent_caller *recent_callers;
user_prefs prefs;
quick_note current_note;
uint8_t snapshot_old[464];
uint8_t snapshot_ol2[232];
uint8_t snapshot_ol3[3076];

// ---- option values -------------------------------------------------------------------
char command_prefix, online_prefix, chat_prefix;
int announce_logons, default_notify_logon, default_notify_logoff;
char *chat_join_text, *chat_leave_text;
int recent_capacity, recent_lists_sysops, recent_lists_invisible;
long min_transfer;
int note_box_capacity, note_max_age;
long canned_cost[5];
int online_list_at_logon, canned_free_flag10, canned_real_flag10;
char *transfer_classes[10];
int paging_hours[7][2];
int max_profanity, invisible_may_chat, transfer_tests_all, audit_postings, count_class2;
conversion_row conversion_rows[5];
int pacing_room;
colour_row colour_rows[5];
char *colour_not_male, *colour_male;
int never_show_password, top_level_only, refuse_in_modules;
char *refused_modules[3];
char *client_key_1, *client_key_2;
int default_chat_channel, class_switch_mode;

namespace {

constexpr long max_credit_cost = 10000;
constexpr long max_conversion_rate = 1000000000;

void read_basic_options()
{
    announce_logons = ynopt(opt::announce_logons);
    default_notify_logon = ynopt(opt::default_notify_logon);
    default_notify_logoff = ynopt(opt::default_notify_logoff);
    chat_join_text = stgopt(opt::chat_join_text);
    chat_leave_text = stgopt(opt::chat_leave_text);
    recent_capacity = numopt(opt::recent_capacity, 2, 100);
    min_transfer = lngopt(opt::min_transfer, 1, 100000);
    recent_lists_sysops = ynopt(opt::recent_lists_sysops);
    note_box_capacity = numopt(opt::note_box_capacity, 2, 100);
    note_max_age = numopt(opt::note_max_age, 1, 32767);
}

void read_canned_and_transfer_options()
{
    for (int i = 0; i < 5; ++i) canned_cost[i] = lngopt(opt::canned_cost_1 + i, 0, max_credit_cost);
    online_list_at_logon = ynopt(opt::online_list_at_logon);
    canned_free_flag10 = ynopt(opt::canned_free_flag10);
    canned_real_flag10 = ynopt(opt::canned_real_flag10);
    for (int i = 0; i < 10; ++i) transfer_classes[i] = stgopt(opt::transfer_class_first + i);
}

void read_paging_hours()
{
    for (int d = 0; d < 7; ++d) {
        paging_hours[d][0] = numopt(opt::paging_hours_first + 2 * d, 0, 24);
        paging_hours[d][1] = numopt(opt::paging_hours_first + 2 * d + 1, 0, 24);
    }
}

void read_remaining_options()
{
    max_profanity = numopt(opt::max_profanity, 0, 3);
    invisible_may_chat = ynopt(opt::invisible_may_chat);
    transfer_tests_all = ynopt(opt::transfer_tests_all);
    audit_postings = ynopt(opt::audit_postings);
    count_class2 = ynopt(opt::count_class2);
    for (int r = 0; r < 5; ++r) {
        conversion_rows[r].name = stgopt(opt::conversion_first + 3 * r);
        conversion_rows[r].first = lngopt(opt::conversion_first + 3 * r + 1, 0, max_conversion_rate);
        conversion_rows[r].second = lngopt(opt::conversion_first + 3 * r + 2, 0, max_conversion_rate);
    }
    for (int r = 0; r < 5; ++r) {
        colour_rows[r].key_name = stgopt(opt::colour_key_first + 2 * r);
        colour_rows[r].colour = stgopt(opt::colour_key_first + 2 * r + 1);
    }
    pacing_room = numopt(opt::pacing_room, 128, 1024);
    colour_not_male = stgopt(opt::colour_not_male);
    colour_male = stgopt(opt::colour_male);
    recent_lists_invisible = ynopt(opt::recent_lists_invisible);
    never_show_password = ynopt(opt::never_show_password);
    top_level_only = ynopt(opt::top_level_only);
    refuse_in_modules = ynopt(opt::refuse_in_modules);
    for (int i = 0; i < 3; ++i) refused_modules[i] = stgopt(opt::refused_module_first + i);
    client_key_1 = stgopt(opt::client_key_1);
    client_key_2 = stgopt(opt::client_key_2);
    default_chat_channel = numopt(opt::default_chat_channel, 0, 32767);
    class_switch_mode = ynopt(opt::class_switch_mode);
}

}  // namespace

int start_module(const command_layer &commands)
{
    stzcpy(module_record.descrp, gmdnam("karven.MDF"), MODDSC);
    karven_module_number = register_module(&module_record);
    karven_messages = opnmsg("KARVEN1.MCV");
    setmbk(karven_messages);
    globalcmd(commands.global_command_hook);
    register_menu_hint(commands.menu_hint);

    quick_note_file = dfaOpen("KARVENA.DAT", sizeof(quick_note), nullptr);
    preference_file = dfaOpen("KARVENB.DAT", sizeof(user_prefs), nullptr);
    statistics_file = dfaOpen("KARVEN2.DAT", sizeof(snapshot_ol3), nullptr);

    command_count = 0;
    online_list_armed = 0;
    // Zeroed, so that a user who reaches the module's own prompt without a
    // command having saved his place returns to the top level.
    sessions = static_cast<session_state *>(alczer(sizeof(session_state) * nterms));
    command_table = static_cast<command_entry *>(alczer(sizeof(command_entry) * command_capacity));
    online_cursors = static_cast<online_list_cursor *>(alczer(sizeof(online_list_cursor) * nterms));
    packet_header = static_cast<uint8_t *>(alcmem(85));

    command_prefix = static_cast<char>(chropt(opt::command_prefix));
    online_prefix = static_cast<char>(chropt(opt::online_prefix));
    chat_prefix = static_cast<char>(chropt(opt::chat_prefix));

    register_text_variables();
    read_basic_options();

    logon_times = static_cast<uint16_t *>(alczer(sizeof(uint16_t) * nterms));
    recent_callers = static_cast<recent_caller *>(alczer(sizeof(recent_caller) * recent_capacity));
    load_recent_callers();

    read_canned_and_transfer_options();
    load_statistics();
    commands.install_commands();
    read_paging_hours();
    read_remaining_options();

    shocst("KARVEN: V2.10.00", "module loaded, %d channels", nterms);

    return commands.register_agent ? commands.register_agent() : 1;
}
