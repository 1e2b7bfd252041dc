// The list of recent callers, kept in memory and in KARVENRC.LST.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module_api/host.h"

// ---- recent_caller: a 36-byte entry of the list and of KARVENRC.LST ---------
#pragma pack(push, 1)
struct recent_caller {
    uint16_t logon_time;
    char account_flag;  // the caller's sex byte
    uint8_t reserved_3;
    uint16_t logoff_time;
    char caller_userid[UIDSIZ];  // empty = no caller
};
#pragma pack(pop)
static_assert(offsetof(recent_caller, account_flag) == 2);
static_assert(offsetof(recent_caller, logoff_time) == 4);
static_assert(offsetof(recent_caller, caller_userid) == 6);
static_assert(sizeof(recent_caller) == 36);

// KARVENRC.LST in the data folder: a 16-bit count, then that many 36-byte
// recent_caller entries, newest first.
void load_recent_callers();
// Writes the whole list through a temporary file renamed over the old one,
// so a crash leaves either the old list or the new one, never a torn file.
void save_recent_callers();
// Puts the current user at the head of the list (the oldest entry drops off).
void record_recent_caller();
