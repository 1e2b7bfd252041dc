/*
 * Gathers the session entry points into one returned value.
 */
#include "server/session/session.h"

namespace karven::host {

SessionDialogues session_dialogues()
{
    // Entries are matched by position, not by name.
    return {session_begin, session_begin_client, session_client_logon, session_client_open,
            session_line,  session_top_level,    session_show_prompt};
}

}  // namespace karven::host
