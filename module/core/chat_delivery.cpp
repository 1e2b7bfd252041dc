#include "core/chat_delivery.h"

#include "module_api/host.h"

namespace karven::core {

chat_delivery chat_delivery_for(uint32_t flags, chat_message message)
{
    const bool busy = (flags & CHF_BUSY) != 0;
    if (busy && message == chat_message::terminal_line) return chat_delivery::nothing;
    // A busy client takes no packets; what reaches him comes as text.
    if ((flags & CHF_GRAPHICAL) && !busy) return chat_delivery::packet;
    return chat_delivery::text;
}

}  // namespace karven::core
