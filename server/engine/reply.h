// The host's "/r TEXT" line: at any prompt, TEXT goes to the last user who
// paged this user or sent him a notice (whoever last injected text into his
// channel).  Its texts are HOST.MCV 240..259 (server/common/host_messages.h).
#pragma once

namespace karven::host::engine {

// Called by the line routing for the current line of chan (input, margc,
// margv parsed) before any hook, module or menu sees it.  A line whose first
// word is "/r" (any case) from an active user is answered here: 1.  Any
// other line is left alone: 0.
int answer_reply_line(int chan);

}  // namespace karven::host::engine
