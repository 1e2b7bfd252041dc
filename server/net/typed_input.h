#pragma once

// What every terminal transport does with the input its decoder holds
// while a full-screen form takes raw keys.

#include "server/net/terminal_decoder.h"

namespace karven::host::net {

// In raw-key mode: hands every key that waits to the engine (keys_received)
// and is true, as nothing is left for next_line.  Otherwise false and the
// input is untouched.
bool hand_raw_keys(TerminalDecoder &decoder, int chan);

}  // namespace karven::host::net
