// What a msg_block handle holds, shared by the files of server/messages/.
#pragma once

#include <string>

#include "server/messages/message_file.h"

struct msg_block {
    karven::host::mcv::File file;
};

namespace karven::host::detail {

// Is blk a block opened by opnmsg and not yet closed?
bool block_alive(const msg_block *blk);
// The text of message msgnum in language index `language`, falling back to
// en; nullptr when the block has no such message.
const mcv::Text *message_text(const msg_block *blk, int msgnum, int language);
// The language prfmsg formats in: the current user's, else clingo.
int current_language();
void forget_text_variables();
void reset_output();

}  // namespace karven::host::detail
