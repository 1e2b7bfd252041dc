// The paced who's-online list.  A list larger than the reader's free output
// room is produced in slices: each slice stops while option 121 bytes of the
// room are still free, and the rest follows from the channel status event 240
// (during logon) or from a one-second real-time kick.
#pragma once

#include <cstdint>

// ---- progress of the paced who's-online list, per channel -----------------
struct online_list_cursor {
    int16_t next_channel;
    uint8_t in_progress;  // bit 0
};

// logon_u's result while the user is still logging on: the rest of the list
// follows from the status routine (event 240), and the logon step waits for it.
constexpr int list_continues_in_logon = -2;
// The U command and the online prefix alone.  1 when the list was shown
// whole; -1 when the rest follows from online_list_step;
// list_continues_in_logon during logon.
int logon_u();
// The line of the U list for channel c, into the output buffer, with the
// other-user globals on c so the text variables describe it (nothing for a
// free channel, nor for an invisible user unless sees_invisible).
void format_online_entry(int c, bool sees_invisible);
// The kick: continues every waiting list that has room again.  No current user.
void online_list_step();
// Continues the current user's list during logon (status 240).
void online_list_status();
// 1 while a kick for online_list_step is outstanding.
extern int online_list_armed;
