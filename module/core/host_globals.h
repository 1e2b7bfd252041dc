// Small readings of the host's language table and other-user globals.
#pragma once

#include "module_api/host.h"

// Whether language `index` of the host's table is one for RIP graphics
// (its name ends "/RIP").
inline bool language_is_rip(int index)
{
    return index >= 0 && index < nlingo && samend(languages[index]->name, "/RIP");
}

// Points the host's other-user globals, which the text variables read, at
// channel chan.
inline void point_other_at(int chan)
{
    othusn = chan;
    othusp = usroff(chan);
    othuap = uacoff(chan);
}
