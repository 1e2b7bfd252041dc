// Words the information displays and the calendar put around numbers, in the
// current user's language (messages 470 to 495 of KARVEN1.MCV).
#pragma once

#include <string>

#include "module_api/records.h"

namespace karven::core {

// "<1 minute" for 0, else the number and "minute" or "minutes".
std::string minutes_text(unsigned long minutes);
// The text of one of those messages; "" when the file lacks it.
const char *unit_text(int msgnum);
// Where the user of channel record `chan` is, as lists show it: the name of
// his module, or the words for the host's main menu in the reader's language.
const char *module_shown(const channel_rec *chan);

}  // namespace karven::core
