// Two test hosts one after the other in one process: the second starts from
// what a new process has, whatever the first left in the host's state.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/startup.h"
#include "module_api/host.h"
#include "server/accounts/accounts_state.h"
#include "server/common/common_state.h"
#include "server/engine/engine_state.h"
#include "server/graphical/graphical_state.h"
#include "server/messages/messages_state.h"
#include "server/records/records_state.h"
#include "server/session/session_state.h"
#include "server/testhost/host_state.h"
#include "tests/module/core_support.h"

using namespace core_test;
namespace host = karven::host;

namespace {

// Every tier's structure holds nothing of a host.
void expect_as_new()
{
    const host::engine::EngineState &engine = host::engine::engine_state();
    EXPECT_TRUE(engine.table.channels.empty());
    EXPECT_TRUE(engine.modules.registered.empty());
    EXPECT_TRUE(engine.modules.hooks.empty());
    EXPECT_TRUE(engine.loop.timers.empty());
    EXPECT_FALSE(engine.loop.manual_clock);
    EXPECT_TRUE(engine.refusals.empty());
    EXPECT_EQ(engine.statistics.sv2.system_count_1, 0u);
    EXPECT_FALSE(engine.life.running);

    const host::session::SessionState &session = host::session::session_state();
    EXPECT_TRUE(session.channels.empty());
    EXPECT_TRUE(session.failures_by_address.empty());
    EXPECT_TRUE(session.failures_by_account.empty());
    EXPECT_TRUE(session.delayed.empty());

    const host::graphical::GraphicalState &clients = host::graphical::graphical_state();
    EXPECT_TRUE(clients.clients.empty());
    EXPECT_TRUE(clients.agents.empty());
    EXPECT_TRUE(clients.field_tables.empty());

    EXPECT_EQ(host::accounts_state().store, nullptr);
    EXPECT_TRUE(host::accounts_state().pending_changes.empty());
    EXPECT_EQ(host::accounts_state().hash_memory, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    EXPECT_TRUE(host::messages_state().blocks.live.empty());
    EXPECT_TRUE(host::messages_state().language_table.codes.empty());
    EXPECT_TRUE(host::records_state().open.empty());
    EXPECT_EQ(host::common_state().data_dir, "data");
    EXPECT_FALSE(host::common_state().fixed_clock.has_value());
}

TEST(HostState, TheSecondTestHostInheritsNothingFromTheFirst)
{
    {
        TestHost first{host_options(6)};
        const int ann = on_line(first, "Ann");
        first.type(ann, "=T 2");  // a chat channel member
        on_line(first, "Bob");
        first.add_user("Cy");
        first.client_logon("Cy");  // a graphical client
        // A refused password: the address and the account now wait longer.
        int guess = first.connect("10.0.0.9");
        first.type(guess, "Bob");
        first.type(guess, "wrong");
        first.run();
        ASSERT_EQ(sv2->system_count_1, 3u);
        ASSERT_FALSE(host::session::session_state().failures_by_address.empty());
        ASSERT_FALSE(host::graphical::graphical_state().clients.empty());
    }
    expect_as_new();

    // What the second host shows is its own: its one call, no refused
    // passwords, no graphical client.
    TestHost second{host_options(6)};
    const int ann = on_line(second, "Ann");
    EXPECT_EQ(sv2->system_count_1, 1u);
    EXPECT_TRUE(host::session::session_state().failures_by_address.empty());
    EXPECT_TRUE(host::graphical::graphical_state().clients.empty());
    EXPECT_TRUE(second.on_line(ann));
}

// Refused without touching anything: the running host goes on as it was.
TEST(HostState, TheResetIsRefusedWhileTheEngineRuns)
{
    TestHost running;
    const int ann = on_line(running, "Ann");
    EXPECT_THROW(karven::test::reset_host_state(), std::logic_error);
    EXPECT_TRUE(running.on_line(ann));
    running.add_user("Bob");
    EXPECT_TRUE(logs_on_with(running, "Bob", "secret"));
}

}  // namespace
