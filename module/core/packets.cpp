// Unsolicited packets of the client agent to graphical clients.
#include "core/packets.h"

#include <cstring>

#include "core/lifecycle.h"
#include "core/startup.h"
#include "module_api/host.h"

namespace {
constexpr int packet_type = 3;
}

bool send_agent_packet(int chan, const char *header_text, unsigned length, const void *data)
{
    std::memset(packet_header, 0, packet_header_size);
    if (!cnvd2s(header_text, packet_header) || !qroom(chan, packet_type)) return false;
    return senddpk(chan, agent_name, packet_type, packet_header, length, data, 0) != 0;
}

void deliver_notice_to_other(const char *header_format)
{
    const uint32_t flags = othusp->channel_flags;
    if (!(flags & CHF_GRAPHICAL)) {
        deliver_to_other();
    } else if (!(flags & CHF_BUSY)) {
        *prfptr = '\0';
        stp4cs(prfbuf);
        send_agent_packet(othusn, spr(header_format, othuap->user_id), static_cast<unsigned>(std::strlen(prfbuf)),
                          prfbuf);
    }
    clrmlt();
}

void send_chat_packet(int chan, const char *speaker, unsigned length, const void *text)
{
    send_agent_packet(chan, spr("sau=%s;:chat %s", uacoff(chan)->user_id, speaker), length, text);
}
