// The commands that take a user away from where he is (G1..G5, PW, QN, RE,
// X) share two refusals: option 136 keeps some of them to the top level,
// options 137..140 keep all of them out of the modules the sysop names.
#include <string>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Puts the user inside the module itself, as if he had chosen it from a menu.
void enter_karven(int chan)
{
    ASSERT_GT(karven_module(), 0);
    usroff(chan)->module_number = static_cast<uint32_t>(karven_module());
}

TEST(RefusedHere, EveryOneIsRefusedInsideANamedModule)
{
    TestHost host(host_options(3, {{137, "yes"}, {140, karven_name}}));
    on_line(host, "Bob");
    int ann = on_line(host, "Ann");
    for (const char *line : {"=G1 Bob", "=PW", "=QN", "=RE", "=X"}) {
        enter_karven(ann);
        host.type(ann, line);
        EXPECT_TRUE(has(host.take(ann), std::string("<402|") + karven_name + ">")) << line;
        EXPECT_TRUE(host.on_line(ann)) << line;
    }
}

TEST(RefusedHere, TheTopLevelRuleHoldsForCannedMessagesPasswordAndNotesOnly)
{
    struct {
        const char *line;
        bool refused;
    } cases[] = {{"=G1 Bob", true}, {"=PW", true}, {"=QN", true}, {"=RE", false}, {"=X", false}};
    for (const auto &c : cases) {
        TestHost host(host_options(3, {{136, "yes"}}));
        on_line(host, "Bob");
        int ann = on_line(host, "Ann");
        enter_karven(ann);
        host.type(ann, c.line);
        EXPECT_EQ(has(host.take(ann), "<401>"), c.refused) << c.line;
    }
}

}  // namespace
