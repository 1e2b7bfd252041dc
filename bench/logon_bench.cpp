// The main loop's work for one logon and its hang-up as the number of users
// on line grows: a logon should cost the same among 4,000 users as among 100,
// beyond one queued copy per user who asked for logon notices.
//
// BM_LogonAmong runs the module as shipped: every user on line gets the
// logon and the logoff notice and, all being on chat channel 1, the chat
// channel's notice of the departure; the caller is shown the who's-online
// list, a line per user.  BM_LogonAmongUnannounced turns those off (no
// notices, no list at logon, no chat channel to start on): what is left is
// the logon itself, and it should not grow with N at all.
// BM_FirstLogonAmong has a new account call each time, as karven_load's
// probe callers do: his preference record is made, and what the host keeps
// of an account between calls (its keys' answers) is not there yet.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "server/testhost/test_host.h"

namespace {

enum class Caller { same, new_account };

void logon_among(benchmark::State &state, std::map<int, std::string> options, Caller caller = Caller::same)
{
    const int on_line = static_cast<int>(state.range(0));
    karven::test::TestHostOptions o;
    o.modules = {"libkarven.so"};
    o.tagged_messages = false;
    o.channels = on_line + 1;
    o.options = std::move(options);
    karven::test::TestHost host(o);
    for (int i = 0; i < on_line; ++i) {
        const std::string id = "User" + std::to_string(i);
        host.add_user(id);
        host.take(host.logon(id));
    }
    host.add_user("Caller");
    int made = 0;
    for (auto _ : state) {
        std::string id = "Caller";
        if (caller == Caller::new_account) {
            state.PauseTiming();
            id = "New" + std::to_string(made++);
            host.add_user(id);
            state.ResumeTiming();
        }
        const int c = host.logon(id);
        host.hangup(c);
        benchmark::DoNotOptimize(host.take(c));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LogonAmong(benchmark::State &state)
{
    logon_among(state, {});
}
BENCHMARK(BM_LogonAmong)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_LogonAmongUnannounced(benchmark::State &state)
{
    // 66: the who's-online list at logon; 83: logon and logoff notices;
    // 141: the chat channel a new user starts on.
    logon_among(state, {{66, "no"}, {83, "no"}, {141, "0"}});
}
BENCHMARK(BM_LogonAmongUnannounced)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_FirstLogonAmong(benchmark::State &state)
{
    logon_among(state, {}, Caller::new_account);
}
BENCHMARK(BM_FirstLogonAmong)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
