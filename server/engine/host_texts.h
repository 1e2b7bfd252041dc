// Numbers of the engine's own texts in data/HOST.MCV (host_text()); the engine
// owns 220..239 and, for the screen pause, 260..279 (the ranges are listed in
// server/session/host_messages.h).
#pragma once

namespace karven::host::hostmsg {

inline constexpr int idle_hangup = 220;  // %d minutes without input
inline constexpr int more_prompt = 260;  // the screen pause's prompt

}  // namespace karven::host::hostmsg
