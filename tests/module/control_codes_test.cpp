// Control codes typed over telnet never reach another user's screen: a chat
// line and a note typed with C1 codes (raw, and in UTF-8) and an escape
// sequence arrive without them.
#include <gtest/gtest.h>

#include <string>

#include "tests/module/core_support.h"

using namespace core_test;
using namespace std::string_literals;

namespace {

// "\x9b" "2J" clears the screen of a terminal that honours 8-bit CSI.
const std::string dirty = "he\x9b"
                          "2J\x1b[31ml\xc2\x9b"
                          "lo\x85 w\xc3\xb6rld\r\n";
const std::string clean = "he2Jllo w\xc3\xb6rld";

TEST(ControlCodes, ChatLineAndNoteArriveClean)
{
    TestHost host(host_options(4));
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
    host.take(ann);
    host.take(bob);

    host.keys(ann, "!" + dirty);
    EXPECT_EQ(host.take(bob), "<208|Ann|" + clean + ">");

    host.keys(ann, "=bob " + dirty);
    host.take(bob);
    host.type(bob, "=QN");
    EXPECT_TRUE(has(host.take(bob), "<235|" + clean + ">"));
}

}  // namespace
