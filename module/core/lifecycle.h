// The routines of the module record and what the logon, the hang-up and the
// notices share (core/lifecycle.cpp).  The host calls the module-record
// routines on its main loop for the channel named by usrnum/usrptr/usaptr
// (the daily cleanup and shutdown for none).
#pragma once

// ---- module record slots ------------------------------------------------------
// 1 while a logon step of the module still runs (the host calls again, with
// the channel's substate as it was left), 0 when the module is done.
int logon_routine();
// A channel status event; the code is in the host's `status`.
void status_routine();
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

// Injects the output buffer (formatted with prfmlt) into the other user's
// channel (othusn) and clears it; nonzero when the host took it.  A delivered
// text turns the receiver's output-empty events off.
int deliver_to_other();
// Occupied channels as the notices count them: invisible users never,
// channels in state 2 (CHS_CLASS2) only while option 105 says so.
int count_online();

// The hang-up routine; also the client layer's disconnect hook.
extern "C" __attribute__((visibility("default"))) void karven_hup();
