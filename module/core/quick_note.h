// The record of the quick-note file KARVENA.DAT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module_api/host.h"

#pragma pack(push, 1)
struct quick_note {
    char recipient[UIDSIZ];
    uint8_t padding_30[2];
    int32_t note_number;
    char sender[UIDSIZ];
    uint16_t sent_date;
    uint16_t sent_time;
    char note_status;  // 'n'
    char text[181];
};
#pragma pack(pop)
static_assert(offsetof(quick_note, note_number) == 32);
static_assert(offsetof(quick_note, sender) == 36);
static_assert(offsetof(quick_note, sent_date) == 66);
static_assert(offsetof(quick_note, sent_time) == 68);
static_assert(offsetof(quick_note, note_status) == 70);
static_assert(offsetof(quick_note, text) == 71);
static_assert(sizeof(quick_note) == 252);
