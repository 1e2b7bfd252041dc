// Who on a chat channel gets what, one rule for the terminal commands, the
// client agent and the hang-up: an idle graphical client a chat packet,
// anyone else the text, except that a line typed at a terminal passes busy
// users by.  A client's line, a join, a leave and a hang-up reach a busy
// user, as text.  Each caller formats and sends in its own way.
#pragma once

#include <cstdint>

#include "core/shared_notice.h"

namespace karven::core {

enum class chat_delivery { packet, text, nothing };
// A line typed at a terminal, a client's line, a join, leave or hang-up.
enum class chat_message { terminal_line, client_line, move };

// How the member whose channel flags are `flags` gets `message`.
chat_delivery chat_delivery_for(uint32_t flags, chat_message message);

// Tells the member the other-user globals point at that the current user
// joined (join) or left his chat channel: a chat packet or message 208.
// The words are the sysop's (options 67, 68) or, when the option is empty,
// the module's own in the member's language.
void tell_chat_move(bool join);
// The same for one of many members told of one move: `notice`, made by
// chat_move_notice, holds the text as formatted for the members before.
void tell_chat_move(bool join, shared_notice &notice);
shared_notice chat_move_notice(bool join);

}  // namespace karven::core
