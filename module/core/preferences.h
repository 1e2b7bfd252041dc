// The module's preference file KARVENB.DAT: its record and the routines that
// read it for a user and fill his session from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module_api/host.h"

// ---- user_prefs: one 1000-byte record of KARVENB.DAT, key 0 = userid -------
//   0 userid  30 accept_notes  31 notify_logon  32 notify_logoff
//  34 last_date  36 last_time  38 echo  40 busy  42 ibm_flag  43 invisible
//  44 chat_channel  46 screen_length  48 handle  78 macros  878 page_flag
// 879 logon_message  919 reserved
#pragma pack(push, 1)
struct user_prefs {
    char userid[UIDSIZ];
    uint8_t accept_notes;
    uint8_t notify_logon;
    uint8_t notify_logoff;
    uint8_t reserved_33;
    uint16_t last_date;
    uint16_t last_time;
    int16_t echo;
    int16_t busy;
    uint8_t ibm_flag;
    uint8_t invisible;
    int16_t chat_channel;
    uint16_t screen_length;
    char handle[30];
    char macros[10][80];
    uint8_t page_flag;
    char logon_message[40];
    uint8_t reserved_919[81];
};
#pragma pack(pop)
static_assert(offsetof(user_prefs, accept_notes) == 30);
static_assert(offsetof(user_prefs, notify_logon) == 31);
static_assert(offsetof(user_prefs, notify_logoff) == 32);
static_assert(offsetof(user_prefs, last_date) == 34);
static_assert(offsetof(user_prefs, last_time) == 36);
static_assert(offsetof(user_prefs, echo) == 38);
static_assert(offsetof(user_prefs, busy) == 40);
static_assert(offsetof(user_prefs, ibm_flag) == 42);
static_assert(offsetof(user_prefs, invisible) == 43);
static_assert(offsetof(user_prefs, chat_channel) == 44);
static_assert(offsetof(user_prefs, screen_length) == 46);
static_assert(offsetof(user_prefs, handle) == 48);
static_assert(offsetof(user_prefs, macros) == 78);
static_assert(offsetof(user_prefs, page_flag) == 878);
static_assert(offsetof(user_prefs, logon_message) == 879);
static_assert(sizeof(user_prefs) == 1000);

// Reads the user_prefs record of `userid` into `prefs` by an equal-key read;
// KARVENB.DAT must be selected.  1 when a whole 1000-byte record was read; a
// record of any other length is logged and refused (0), and so is a missing
// one.  The record stays current for a following dfaUpdate(&prefs).
int read_user_prefs(const char *userid);
// Loads (or, at the first logon, creates) the current user's user_prefs and
// fills his session copies and channel flags from it.  1 when the record was
// created just now.
int load_session_prefs();
// Echo of the current user's typing on (normal echo) or off, and any partly
// typed line discarded.  Returns 0.
int set_echo(int on);
