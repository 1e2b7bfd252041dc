// The cost of a delivered chat copy without the sockets: the module's walk
// over the channel's members, the injection into each reader's queue, and
// the telnet encoding of a round of chat lines for one reader.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "module_api/records.h"
#include "server/accounts/account_service.h"
#include "server/engine/engine.h"
#include "server/session/session.h"
#include "server/terminal/terminal_decoder.h"
#include "server/terminal/terminal_session.h"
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
    karven::host::terminal::TerminalDecoder decoder;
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

namespace {

// A terminal caller without a socket, as telnet has it: its notices come to
// its session; write() is what a completed write makes it do next.
class Terminal final : public karven::host::Transport {
public:
    karven::host::terminal::TerminalSession session{true, 64 * 1024};
    bool sink = true;

    void output_ready() override {}
    karven::host::NoticeSink *notice_sink() override { return sink ? &session : nullptr; }
    void set_echo(karven::host::EchoMode mode, char mask, int max_len) override
    {
        session.set_echo(mode, mask, max_len);
    }
    void discard_partial_input() override {}
    void close() override { session.detach(); }
    std::string peer() const override { return "bench"; }
    std::size_t write()
    {
        session.pull_output();
        const std::size_t n = session.output().size();
        session.output().clear();
        return n;
    }
};

// N terminal users on the module's default chat channel; the first says 16
// lines, then every reader writes once, as under a flood.  Second argument
// 1: the copies go straight to each reader's session; 0: they wait in the
// engine's queue for the write to fetch them.  Items are delivered copies.
void BM_ChatRoundToTerminals(benchmark::State &state)
{
    const int users = static_cast<int>(state.range(0));
    constexpr int round = 16;
    karven::test::TestHostOptions o;
    o.modules = {"libkarven.so"};
    o.tagged_messages = false;
    o.channels = users;
    o.options = {{66, "no"}};  // no who's-online list at logon
    karven::test::TestHost host(o);
    std::vector<std::shared_ptr<Terminal>> terminals;
    for (int i = 0; i < users; ++i) {
        const std::string id = "User" + std::to_string(i);
        host.add_user(id);
        auto t = std::make_shared<Terminal>();
        t->sink = state.range(1) != 0;
        const int chan = t->session.attach(t);
        account_rec account{};
        karven::host::load_account(id, account);
        karven::host::session_logged_on(chan);
        karven::host::complete_logon(chan, account);
        host.run();
        terminals.push_back(t);
    }
    const int speaker = terminals.front()->session.chan();
    for (auto &t : terminals) t->write();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < round; ++i)
            karven::host::line_received(speaker, "!a chat line of about the length people type, 0123456789");
        for (auto &t : terminals) bytes += t->write();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * round * (users - 1));
}
BENCHMARK(BM_ChatRoundToTerminals)
    ->Args({500, 1})
    ->Args({500, 0})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
