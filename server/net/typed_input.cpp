/*
 * Moves a decoder's waiting raw keys to a channel, and reports raw mode as true even when none
 * wait.
 */
#include "server/net/typed_input.h"

#include "server/engine/engine.h"

#include <utility>

namespace karven::host::net {

bool hand_raw_keys(TerminalDecoder &decoder, int chan)
{
    if (!decoder.raw_keys()) return false;
    std::string keys;
    if (decoder.next_keys(keys)) keys_received(chan, std::move(keys));
    return true;
}

}  // namespace karven::host::net
