/*
 * Carries keys from one channel's decoder to the engine, and brings the engine's notices and then
 * its text back into the decoder.
 */
#include "server/terminal/typed_input.h"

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

void pull_output(TerminalDecoder &decoder, int chan, std::size_t max)
{
    // `max` limits only the text below, not the notices.
    const std::string notices = take_notices(chan);
    if (!notices.empty()) decoder.write_notice(notices);
    const std::string text = take_output(chan, max);
    if (!text.empty()) decoder.write_text(text);
}

}  // namespace karven::host::net
