#include "core/chat_delivery.h"

#include <string>

#include "core/lifecycle.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/packets.h"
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

namespace {

// The notice's words for the other user: formatted in his language at the
// end of the output buffer, taken out again.
std::string move_words(bool join)
{
    const char *own = join ? chat_join_text : chat_leave_text;
    if (own != nullptr && *own != '\0') return own;
    const std::ptrdiff_t before = prfptr - prfbuf;
    prfmlt(join ? msg::chat_joined_words : msg::chat_left_words);
    std::string words(prfbuf + before, prfptr);
    prfptr = prfbuf + before;
    *prfptr = '\0';
    return words;
}

}  // namespace

shared_notice chat_move_notice(bool join)
{
    return shared_notice{msg::chat_line, join ? msg::chat_joined_words : msg::chat_left_words};
}

void tell_chat_move(bool join, shared_notice &notice)
{
    if (chat_delivery_for(othusp->channel_flags, chat_message::move) == chat_delivery::packet) {
        const std::string words = move_words(join);
        send_chat_packet(othusn, usaptr->user_id, CS_TEXT_LENGTH, words.c_str());
        return;
    }
    notice.append([join] { prfmlt(msg::chat_line, usaptr->user_id, move_words(join).c_str()); });
    if (!deliver_to_other()) clrmlt();
}

void tell_chat_move(bool join)
{
    shared_notice notice = chat_move_notice(join);
    tell_chat_move(join, notice);
}

}  // namespace karven::core
