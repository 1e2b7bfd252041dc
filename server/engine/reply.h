// The host's "/r TEXT" line: at any prompt, TEXT goes to the last user who
// paged this user or sent him a notice (whoever last injected text into his
// channel).  The texts are in data/HOST.MCV, numbers 240..259.
#pragma once

namespace karven::host::hostmsg {

inline constexpr int reply_nobody = 240;   // nobody injected since logon
inline constexpr int reply_gone = 241;     // %s the last sender's id
inline constexpr int reply_usage = 242;    // %s the last sender's id
inline constexpr int reply_text = 243;     // to the receiver: %s sender, %s text
inline constexpr int reply_sent = 244;     // %s receiver
inline constexpr int reply_busy = 245;     // %s receiver
inline constexpr int reply_no_room = 246;  // %s receiver

}  // namespace karven::host::hostmsg

namespace karven::host::engine {

// Called by the line routing for the current line of chan (input, margc,
// margv parsed) before any hook, module or menu sees it.  A line whose first
// word is "/r" (any case) from an active user is answered here: 1.  Any
// other line is left alone: 0.
int answer_reply_line(int chan);

}  // namespace karven::host::engine
