#pragma once

// What every terminal transport does with the input its decoder holds
// while a full-screen form takes raw keys, and with the output it pulls.

#include <cstddef>

#include "server/terminal/terminal_decoder.h"

namespace karven::host::net {

// In raw-key mode: hands every key that waits to the engine (keys_received)
// and is true, as nothing is left for next_line.  Otherwise false and the
// input is untouched.
bool hand_raw_keys(TerminalDecoder &decoder, int chan);

// Moves the channel's waiting output into the decoder: the notices first,
// on a line of their own with the prompt and the half-typed line drawn
// again after them, then up to `max` bytes of the rest.
void pull_output(TerminalDecoder &decoder, int chan, std::size_t max);

}  // namespace karven::host::net
