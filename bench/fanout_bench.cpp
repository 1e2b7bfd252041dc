// The cost of a delivered chat copy without the sockets: the module's walk
// over the channel's members, the injection into each reader's queue, and
// the telnet encoding of a round of chat lines for one reader.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/terminal/terminal_decoder.h"
#include "server/testhost/test_host.h"

namespace {

// N users on the module's default chat channel; the first says a line and
// every reader takes his copy.  Items are delivered copies.
void BM_ChatLineToEveryone(benchmark::State &state)
{
    const int users = static_cast<int>(state.range(0));
    karven::test::TestHostOptions o;
    o.modules = {"libkarven.so"};
    o.tagged_messages = false;
    o.channels = users;
    karven::test::TestHost host(o);
    std::vector<int> chans;
    for (int i = 0; i < users; ++i) {
        const std::string id = "User" + std::to_string(i);
        host.add_user(id);
        chans.push_back(host.logon(id));
    }
    for (int c : chans) host.take(c);
    for (auto _ : state) {
        host.type(chans.front(), "!a chat line of about the length people type, 0123456789");
        for (int c : chans) benchmark::DoNotOptimize(host.take(c));
    }
    state.SetItemsProcessed(state.iterations() * users);
}
BENCHMARK(BM_ChatLineToEveryone)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// One round of 64 chat lines reaching a reader at his prompt, as the engine
// hands it over: one notice text.  Items are lines.
void BM_NoticeRoundEncoded(benchmark::State &state)
{
    std::string round;
    for (int i = 0; i < 64; ++i)
        round += "<User" + std::to_string(i % 20) + "> a chat line of about the length people type, " +
                 std::to_string(i) + "\r\n";
    karven::host::net::TerminalDecoder decoder;
    decoder.write_text("Main menu (? for help): ");
    for (auto _ : state) {
        decoder.output().clear();
        decoder.write_notice(round);
        benchmark::DoNotOptimize(decoder.output().data());
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_NoticeRoundEncoded);

}  // namespace
