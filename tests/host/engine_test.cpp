// The engine through the test module: loading, routing, output room, status
// events, timers, the logon steps and the session's end.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "server/testhost/test_host.h"

using karven::test::TestHost;
using karven::test::TestHostOptions;

namespace {

TestHostOptions with_testmod()
{
    TestHostOptions o;
    o.modules = {"libtestmod.so"};
    o.tagged_messages = false;
    return o;
}

TEST(Engine, LoadsTheTestModuleAndAnswersItsCommand)
{
    TestHost host(with_testmod());
    host.add_user("Alice");
    const int a = host.logon("Alice");
    host.take(a);
    host.type(a, "=ping");
    EXPECT_NE(host.take(a).find("pong\n"), std::string::npos);
}

}  // namespace
