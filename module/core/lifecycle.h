// The routines of the module record and the start-up helpers behind them.
// The host calls the module-record routines on its main loop for the channel
// named by usrnum/usrptr/usaptr (the daily cleanup and shutdown for none).
#pragma once

// ---- module record slots ------------------------------------------------------
// 1 while a logon step of the module still runs (the host calls again, with
// the channel's substate as it was left), 0 when the module is done.
int logon_routine();
// A line typed while the channel's module number is the module's own.
int input_routine();
// A channel status event; the code is in the host's `status`.
void status_routine();
// A status event for a channel at one of the module's prompts that waits for
// the host (register_continuation): true when that prompt took it.
bool continuation_status(int status_code);
int logoff_routine();
void midnight_routine();
void delete_account_routine(const char *userid);
void shutdown_routine();

// The logon notice of the current user to everybody who asked for it
// (message 232 when his preferences were created just now, else 231).
void announce_logon(bool first_time);
// Sets the current user's logon time: now, or the start of the call that
// this logon takes over.
void note_logon_time();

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

// ---- recent callers --------------------------------------------------------------
// KARVENRC.LST in the data folder: a 16-bit count, then that many 36-byte
// recent_caller entries, newest first.
void load_recent_callers();
// Writes the whole list through a temporary file renamed over the old one,
// so a crash leaves either the old list or the new one, never a torn file.
void save_recent_callers();
// Puts the current user at the head of the list (the oldest entry drops off).
void record_recent_caller();

// ---- statistics snapshot -------------------------------------------------------------
// Reads "old", "ol2" and "ol3" of KARVEN2.DAT into the snapshot buffers.
void load_statistics();

// ---- text variables --------------------------------------------------------------------
void register_text_variables();
