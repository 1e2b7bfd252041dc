// The paced who's-online list (U, the online prefix alone, and at logon).
#include "core/online_list.h"

#include "core/host_globals.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"

int online_list_armed;

namespace {

constexpr uint8_t waiting = 0x1;

// The room test: stop while the reader's free output room, less the part
// the list always leaves free, can no longer take what is formatted.
bool room_short(int reader)
{
    return btuoba(reader) - pacing_room < static_cast<int>(prfptr - prfbuf);
}

// Lists from the reader's next_channel on.  True when the last channel has
// been passed; false when the room test stopped the walk first.
bool continue_list(int reader, bool sees_invisible)
{
    online_list_cursor &cursor = online_cursors[reader];
    while (cursor.next_channel < nterms) {
        format_online_entry(cursor.next_channel, sees_invisible);
        ++cursor.next_channel;
        if (room_short(reader)) return cursor.next_channel >= nterms;
    }
    return true;
}

void arm_kick()
{
    online_list_armed = 1;
    rtkick(1, online_list_step);
}

}  // namespace

// One line of the list for channel c, formatted with the other-user globals
// on that channel so the text variables describe it.
void format_online_entry(int c, bool sees_invisible)
{
    point_other_at(c);
    uint32_t state = othusp->channel_state;
    if (state == CHS_CLASS2 && count_class2) state = CHS_ACTIVE;
    switch (state) {
    case CHS_RESERVED1:
        prfmsg(msg::online_state_1, static_cast<int>(channel[c]));
        break;
    case CHS_RESERVED3:
        prfmsg(msg::online_state_3, static_cast<int>(channel[c]));
        break;
    case CHS_LOGON:
    case CHS_TRANSIT:
    case CHS_ACTIVE:
        if (!(othusp->channel_flags & CHF_INVISIBLE))
            prfmsg(msg::online_user);
        else if (sees_invisible)
            prfmsg(msg::online_invisible);
        break;
    default:
        break;
    }
}

int logon_u()
{
    int result = 1;
    prfmsg(msg::online_heading, nctime(now()), ncdate(today()));
    online_list_cursor &cursor = online_cursors[usrnum];
    cursor.next_channel = 0;
    if (!continue_list(usrnum, hasmkey(opt::key_see_invisible))) {
        if (usrptr->channel_state == CHS_LOGON) {
            cursor.in_progress = 0;
            btuinj(usrnum, STS_PACE);
            result = list_continues_in_logon;
        } else {
            cursor.in_progress |= waiting;
            if (!online_list_armed) arm_kick();
            result = -1;
        }
    }
    outprf(usrnum);
    return result;
}

void online_list_status()
{
    if (btuoba(usrnum) <= pacing_room) {
        btuinj(usrnum, STS_PACE);
        return;
    }
    clrprf();
    online_list_cursor &cursor = online_cursors[usrnum];
    if (!continue_list(usrnum, hasmkey(opt::key_see_invisible))) {
        btuinj(usrnum, STS_PACE);
    } else {
        cursor = {};
        if (language_is_rip(static_cast<int>(usrptr->language_index)))
            prfmsg(msg::online_rip_end);
        else
            btuinj(usrnum, STS_STEP);
    }
    outprf(usrnum);
}

void online_list_step()
{
    int saved_n = othusn;
    channel_rec *saved_p = othusp;
    account_rec *saved_a = othuap;
    MessageScope messages;
    const char *see_invisible_key = getMsgBlk(opt::key_see_invisible);
    bool still_waiting = false;
    for (int c = 0; c < nterms; ++c) {
        online_list_cursor &cursor = online_cursors[c];
        if (!(cursor.in_progress & waiting)) continue;
        if (btuoba(c) <= pacing_room) {
            still_waiting = true;
            continue;
        }
        clrprf();
        if (continue_list(c, gen_haskey(see_invisible_key, c, uacoff(c)) != 0)) {
            cursor.in_progress &= static_cast<uint8_t>(~waiting);
            cursor.next_channel = 0;
            if (language_is_rip(clingo)) prfmsg(msg::online_rip_end);
        } else {
            still_waiting = true;
        }
        outprf(c);
    }
    online_list_armed = 0;
    if (still_waiting) arm_kick();
    othusn = saved_n;
    othusp = saved_p;
    othuap = saved_a;
}
