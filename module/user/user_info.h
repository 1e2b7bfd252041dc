// The texts of the information displays (I, AI, RC) that the client
// requests showing the same information build their replies from.
#pragma once

#include <string>

#include "module_api/host.h"

namespace karven::user {

// The account's total time of use, and the channel's time of this call.
std::string total_time_text(const account_rec *acct);
std::string call_time_text(const channel_rec *chan);
// "time date" of a packed date and time.
std::string last_on_text(unsigned date, unsigned time);
// "Busy ", "Sysop ", "OpChat ", "Invis " for the channel flags set.
std::string flags_text(uint32_t flags);
// The line of the Q list for channel c, into the output buffer, with the
// other-user globals on c (as format_online_entry does for the U list).
void format_quick_entry(int c, bool sees_invisible);
// The RC list of recent callers (or the notice that there are none), into
// the output buffer.
void format_recent_callers();

}  // namespace karven::user
