// The module's start-up and the module-wide state it sets up.  Every routine
// of the module runs on the host's main loop for one channel; nothing here is
// locked.
#pragma once

#include <cstdint>

#include "core/command_help.h"
#include "core/online_list.h"
#include "core/preferences.h"
#include "core/quick_note.h"
#include "core/recent_callers.h"
#include "module_api/host.h"

// ---- per-channel runtime record ------------------------------------------
// Copies of preferences that other users' actions read, and scratch fields
// that carry a command across the module's own prompts.
struct session_state {
    char target_userid[UIDSIZ];  // canned-message target, note recipient, new password
    char last_paged[UIDSIZ];
    int32_t qn_position;   // dfaAbs of the note being read or just stored
    int16_t chat_channel;  // 0 = none
    uint8_t ibm_flag;      // account system_type saved for the D command
    int16_t canned_index;  // 0..4: G1..G5 awaiting confirmation
    int16_t saved_module;  // where the user was before a module prompt
    int16_t saved_substate;
    uint8_t page_flag;  // 1 = refuses pages
    uint8_t notify_logoff;
    uint8_t notify_logon;
    char logon_message[40];
};

// ---- module-wide state (core/startup.cpp owns the definitions) --------------
extern module_rec module_record;
extern int karven_module_number;            // from register_module
extern msg_block *karven_messages;          // KARVEN1.MCV
extern dfa_file *quick_note_file;           // KARVENA.DAT
extern dfa_file *preference_file;           // KARVENB.DAT
extern dfa_file *statistics_file;           // KARVEN2.DAT
extern session_state *sessions;             // nterms entries
extern online_list_cursor *online_cursors;  // nterms entries
extern command_entry *command_table;
extern int command_count;
extern uint8_t *packet_header;         // 85 bytes
extern uint16_t *logon_times;          // nterms packed times, 0 = none
extern recent_caller *recent_callers;  // recent_capacity entries, newest first
extern user_prefs prefs;               // the one working buffer, re-read before use
extern quick_note current_note;        // the note last read by the reader

// Statistics snapshot buffers of KARVEN2.DAT ("old", "ol2", "ol3").
extern uint8_t snapshot_old[464];
extern uint8_t snapshot_ol2[232];
extern uint8_t snapshot_ol3[3076];

// ---- start-up ---------------------------------------------------------------------
// What the command layer hands start-up (commands/module_entry.cpp): the hook
// offered every typed line, and the routine that fills the command table and
// has the command families register the continuations of their prompts.
struct command_layer {
    int (*global_command_hook)();
    void (*install_commands)();
    void (*menu_hint)();      // the lines under the host's main menu
    int (*register_agent)();  // the client agent, last; its result is start-up's
};
// The work of init__karven, in its fixed order, calling the layer's routines
// at their places.  Returns what the layer's register_agent returns.
int start_module(const command_layer &commands);
