// Typed lines per second through the engine: the line routing, the global
// hooks, a module's answer, the output queue and the reader.
#include <benchmark/benchmark.h>

#include "server/testhost/test_host.h"

namespace {

karven::test::TestHostOptions options(const char *module)
{
    karven::test::TestHostOptions o;
    o.modules = {module};
    o.tagged_messages = false;
    return o;
}

// One user inside the test module (no host prompt after each answer)
// typing the same line again and again.
void type_in_testmod(benchmark::State &state, const char *line)
{
    karven::test::TestHost host(options("libtestmod.so"));
    host.add_user("Alice");
    const int a = host.logon("Alice");
    host.type(a, "=enter");
    host.take(a);
    for (auto _ : state) {
        host.type(a, line);
        benchmark::DoNotOptimize(host.take(a));
    }
    state.SetItemsProcessed(state.iterations());
}

// A line a hook answers at once ("=ping" -> "pong").
void BM_LineAnsweredByAHook(benchmark::State &state)
{
    type_in_testmod(state, "=ping");
}
BENCHMARK(BM_LineAnsweredByAHook);

// A line no hook takes, answered by the module's input routine.
void BM_LineAnsweredByTheModule(benchmark::State &state)
{
    type_in_testmod(state, "some typed text");
}
BENCHMARK(BM_LineAnsweredByTheModule);

// Every channel of a full host (16 lines) typing in turn, through the real module's hook.
void BM_FullHostTyping(benchmark::State &state)
{
    karven::test::TestHostOptions o = options("libkarven.so");
    o.channels = 16;
    karven::test::TestHost host(o);
    std::vector<int> chans;
    for (int i = 0; i < 16; ++i) {
        const std::string id = "User" + std::to_string(i);
        host.add_user(id);
        chans.push_back(host.logon(id));
        host.take(chans.back());
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const int c = chans[n++ % chans.size()];
        host.type(c, "a line for nobody");
        benchmark::DoNotOptimize(host.take(c));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullHostTyping)->Unit(benchmark::kMicrosecond);

}  // namespace
