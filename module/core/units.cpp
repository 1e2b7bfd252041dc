#include "core/units.h"

#include "core/messages.h"
#include "module_api/host.h"

namespace karven::core {

const char *unit_text(int msgnum)
{
    return getMsgBlk(msgnum);
}

const char *module_shown(const channel_rec *chan)
{
    const unsigned m = chan->module_number;
    if (m == 0) return unit_text(msg::main_menu_name);
    if (static_cast<int>(m) >= nmods || module[m] == nullptr) return "";
    return module[m]->descrp;
}

std::string minutes_text(unsigned long minutes)
{
    if (minutes == 0) return unit_text(msg::under_a_minute);
    return std::to_string(minutes) + " " + unit_text(minutes == 1 ? msg::unit_minute : msg::unit_minutes);
}

}  // namespace karven::core
