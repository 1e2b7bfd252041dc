// "sau:page": a graphical user pages another user on line, as P does at the
// terminal; the reply's text is what P would have said to him.
#include <cstring>

#include "agent/cs_common.h"
#include "agent/cs_handlers.h"
#include "module_api/host.h"
#include "user/user_commands.h"

// The page lands in the other user's terminal: the host has taken every
// control (escape sequences, C1 controls) out of the client's text, as out
// of a typed line.
int cs_page(const char *id, const char *payload, unsigned length)
{
    char text[INPSIZ];
    karven::agent::payload_text(payload, length, 0, text, sizeof text);
    const bool delivered = page_by_id(id, text);
    return r2wprf(delivered ? 1 : 0);
}
