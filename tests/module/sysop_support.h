// Helpers shared by the tests of the sysop and credit commands.
#pragma once

#include <string>

#include "server/testhost/test_host.h"

namespace sysop_test {

// What a channel received, without the host's menu prompt that follows
// every line at the top level.
inline std::string without_prompt(std::string got)
{
    const std::string prompt = "\nMain menu (? for help): ";
    for (size_t at = got.find(prompt); at != std::string::npos; at = got.find(prompt)) got.erase(at, prompt.size());
    return got;
}

// Types `line` on the channel and returns only what that line brought.
inline std::string exchange(karven::test::TestHost &host, int chan, const std::string &line)
{
    host.take(chan);
    host.type(chan, line);
    return without_prompt(host.take(chan));
}

}  // namespace sysop_test
