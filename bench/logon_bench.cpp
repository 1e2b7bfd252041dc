// The main loop's work for one logon and its hang-up as the number of users
// on line grows: a logon should cost the same among 4,000 users as among 100,
// beyond one queued copy per user who asked for logon notices.
#include <benchmark/benchmark.h>

#include <string>

#include "server/testhost/test_host.h"

namespace {

void BM_LogonAmong(benchmark::State &state)
{
    const int on_line = static_cast<int>(state.range(0));
    karven::test::TestHostOptions o;
    o.modules = {"libkarven.so"};
    o.tagged_messages = false;
    o.channels = on_line + 1;
    karven::test::TestHost host(o);
    for (int i = 0; i < on_line; ++i) {
        const std::string id = "User" + std::to_string(i);
        host.add_user(id);
        host.take(host.logon(id));
    }
    host.add_user("Caller");
    for (auto _ : state) {
        const int c = host.logon("Caller");
        host.hangup(c);
        benchmark::DoNotOptimize(host.take(c));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogonAmong)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
