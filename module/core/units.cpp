#include "core/units.h"

#include "core/messages.h"
#include "module_api/services.h"

namespace karven::core {

const char *unit_text(int msgnum)
{
    return getMsgBlk(msgnum);
}

std::string minutes_text(unsigned long minutes)
{
    if (minutes == 0) return unit_text(msg::under_a_minute);
    return std::to_string(minutes) + " " + unit_text(minutes == 1 ? msg::unit_minute : msg::unit_minutes);
}

}  // namespace karven::core
