// The global chat: numbered channels that reach users wherever they are.
// Terminal users get chat text injected into their channel; graphical
// clients are reached by the client agent's packets.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/chat_delivery.h"
#include "core/host_globals.h"
#include "core/lifecycle.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/packets.h"
#include "core/selection_scopes.h"
#include "core/startup.h"
#include "module_api/host.h"
#include "user/user_commands.h"
#include "user/user_common.h"

using karven::core::chat_delivery;
using karven::core::chat_delivery_for;
using karven::core::chat_message;
using karven::core::tell_chat_move;
using karven::user::tell;

namespace {

// A chat line is cut to this many characters.
constexpr int chat_text_max = 254;

bool is_member(int other, int chan)
{
    // The module's own table first: a walk over thousands of free channels
    // then reads little more than that table.
    return sessions[other].chat_channel == chan && usroff(other)->channel_state == CHS_ACTIVE;
}

// Tells every other member of `chan` that the current user came or went.
void announce_move(int chan, bool join)
{
    if (chan == 0) return;
    karven::core::shared_notice notice = karven::core::chat_move_notice(join);
    for (int c = 0, held = channels_held(); c < held; ++c) {
        if (c == usrnum || !is_member(c, chan)) continue;
        point_other_at(c);
        tell_chat_move(join, notice);
    }
}

void list_members(int chan)
{
    prfmsg(msg::chat_members_heading, chan);
    for (int c = 0, held = channels_held(); c < held; ++c) {
        if (!is_member(c, chan) || (usroff(c)->channel_flags & CHF_INVISIBLE)) continue;
        prfmsg(msg::chat_member, uacoff(c)->user_id);
    }
    outprf(usrnum);
}

}  // namespace

int global_chat()
{
    session_state &me = sessions[usrnum];
    if (margc == 1 && margv[0][1] == '\0') {
        list_members(me.chat_channel);
        return 1;
    }
    if ((usrptr->channel_flags & CHF_INVISIBLE) && !invisible_may_chat) {
        return tell(msg::chat_invisible);
    }
    if (me.chat_channel == 0) return -1;
    if (karven::user::barred_from_chat_channel(me.chat_channel)) {
        me.chat_channel = 0;
        return 0;
    }

    rstrin();
    char text[chat_text_max + 2];
    stzcpy(text, margv[0] + 1, chat_text_max + 1);

    const int chan = me.chat_channel;
    karven::core::shared_notice line{msg::chat_line};
    for (int c = 0, held = channels_held(); c < held; ++c) {
        if (!is_member(c, chan)) continue;
        point_other_at(c);
        const chat_delivery how = chat_delivery_for(othusp->channel_flags, chat_message::terminal_line);
        if (how == chat_delivery::nothing) continue;
        if (how == chat_delivery::packet) {
            send_chat_packet(c, usaptr->user_id, CS_TEXT_LENGTH, text);
            continue;
        }
        line.append([&] { prfmlt(msg::chat_line, usaptr->user_id, text); });
        if (!deliver_to_other()) clrmlt();
    }
    return -1;
}

int change_chat_channel(int chan)
{
    MessageScope messages;
    session_state &me = sessions[usrnum];
    const int16_t old_chan = me.chat_channel;
    const int16_t new_chan = static_cast<int16_t>(chan);
    if (new_chan != old_chan) {
        me.chat_channel = new_chan;
        // An invisible user moves silently.
        if (!(usrptr->channel_flags & CHF_INVISIBLE)) {
            announce_move(old_chan, false);
            announce_move(new_chan, true);
        }
    }
    return 1;
}
