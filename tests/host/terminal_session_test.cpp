// The terminal session on the real engine (the test host, the test module):
// what others send a terminal user reaches his session as it is delivered,
// ready for the wire, and leaves with his next write; a reader who does not
// read is given no more than a bounded backlog, and nothing cut.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/accounts/account_service.h"
#include "server/engine/engine.h"
#include "server/session/session.h"
#include "server/terminal/terminal_session.h"
#include "server/testhost/test_host.h"

using karven::host::NoticeSink;
using karven::host::Transport;
using karven::host::terminal::TerminalSession;
using karven::test::TestHost;
using karven::test::TestHostOptions;

namespace {

// A terminal caller without a socket: what a write would send collects in
// `wire`, unless the caller is held (his write still in flight).
class Caller final : public Transport {
public:
    explicit Caller(bool telnet = true) : session(telnet, 64 * 1024) {}

    TerminalSession session;
    std::string wire;
    bool held = false;
    int writes = 0;

    void output_ready() override
    {
        if (!held) write();
    }
    NoticeSink *notice_sink() override { return &session; }
    void set_echo(karven::host::EchoMode mode, char mask, int max_len) override
    {
        session.set_echo(mode, mask, max_len);
    }
    void discard_partial_input() override { session.discard_partial_input(); }
    void close() override
    {
        session.pull_all();
        session.detach();
        flush();
    }
    std::string peer() const override { return "test:caller"; }
    bool set_charset(karven::host::Charset charset) override
    {
        session.set_charset(charset);
        return true;
    }

    void write()
    {
        session.pull_output();
        flush();
    }
    void release()
    {
        held = false;
        write();
    }

private:
    void flush()
    {
        if (session.output().empty()) return;
        wire += session.output();
        session.output().clear();
        ++writes;
    }
};

TestHostOptions with_testmod()
{
    TestHostOptions o;
    o.modules = {"libtestmod.so"};
    o.tagged_messages = false;
    return o;
}

// A user on a terminal session, logged on and at his prompt, what he has
// been shown so far taken.
std::shared_ptr<Caller> on_a_terminal(TestHost &host, const std::string &id, bool telnet = true)
{
    host.add_user(id);
    auto caller = std::make_shared<Caller>(telnet);
    const int chan = caller->session.attach(caller);
    EXPECT_GE(chan, 0);
    account_rec account{};
    EXPECT_TRUE(karven::host::load_account(id, account));
    karven::host::session_logged_on(chan);
    karven::host::complete_logon(chan, account);
    host.run();
    caller->wire.clear();
    return caller;
}

std::shared_ptr<Caller> alice_on_a_terminal(TestHost &host)
{
    return on_a_terminal(host, "Alice");
}

int bob_in_testmod(TestHost &host)
{
    host.add_user("Bob");
    const int chan = host.logon("Bob");
    host.type(chan, "=enter");
    host.take(chan);
    return chan;
}

}  // namespace

// Notices delivered while the reader's write is in flight all leave with
// his next one, in order, drawn as one: the prompt erased once before them
// and drawn again once after them, line ends CR LF.
TEST(TerminalSessionNotices, EveryCopySinceTheLastWriteLeavesInTheNextOne)
{
    TestHost host(with_testmod());
    auto alice = alice_on_a_terminal(host);
    const int bob = bob_in_testmod(host);
    host.type(bob, "=inject Alice first");
    ASSERT_NE(alice->wire.find("first\r\n"), std::string::npos) << "a reader who keeps up has it at once";
    const std::size_t prompt_at = alice->wire.find("first\r\n") + 7;
    const std::string prompt = alice->wire.substr(prompt_at);
    ASSERT_FALSE(prompt.empty()) << "the prompt is drawn again under the notice";
    host.take(bob);

    alice->held = true;
    alice->wire.clear();
    for (const char *text : {"one", "two", "three"}) host.type(bob, std::string("=inject Alice ") + text);
    EXPECT_EQ(host.take(bob), "injoth=1\ninjoth=1\ninjoth=1\n");
    EXPECT_TRUE(alice->wire.empty());
    const int writes = alice->writes;
    alice->release();
    EXPECT_EQ(alice->writes, writes + 1);
    const std::string erase = "\r" + std::string(prompt.size(), ' ') + "\r";
    EXPECT_EQ(alice->wire, erase + "one\r\ntwo\r\nthree\r\n" + prompt);
}

// One text for readers of other wire forms: each gets it in his own, the
// bytes made for one form never reach a reader of another, and a reader
// whose character set changes has his new form from the next notice on.
TEST(TerminalSessionNotices, EachReaderGetsTheTextInTheFormOfHisOwnWire)
{
    TestHost host(with_testmod());
    auto alice = alice_on_a_terminal(host);
    auto carol = on_a_terminal(host, "Carol");
    auto dave = on_a_terminal(host, "Dave", false);
    ASSERT_TRUE(karven::host::set_channel_charset(carol->session.chan(), karven::host::Charset::cp437));
    const int bob = bob_in_testmod(host);
    const auto delivered = [](Caller &c) {
        // The notice, past the prompt's erasure.
        const std::string got = c.wire;
        c.wire.clear();
        const std::size_t at = got.find("caf");
        return at == std::string::npos ? got : got.substr(at, got.find("\r\n", at) + 2 - at);
    };
    for (const char *id : {"Alice", "Carol", "Dave", "Carol", "Alice"}) {
        host.type(bob, std::string("=inject ") + id + " caf\xc3\xa9");
        const std::string name = id;
        Caller &c = name == "Alice" ? *alice : name == "Carol" ? *carol : *dave;
        EXPECT_EQ(delivered(c), name == "Carol" ? "caf\x82\r\n" : "caf\xc3\xa9\r\n") << id;
    }
    ASSERT_TRUE(karven::host::set_channel_charset(carol->session.chan(), karven::host::Charset::utf8));
    host.type(bob, "=inject Carol caf\xc3\xa9");
    EXPECT_EQ(delivered(*carol), "caf\xc3\xa9\r\n");
}

// A reader who does not read: notices are taken whole until his backlog
// would pass its bound, then refused (the sender's injoth says so); once he
// has read, they are taken again.  Nothing that was taken is lost or cut.
TEST(TerminalSessionNotices, AReaderWhoDoesNotReadHasABoundedBacklogAndNothingCut)
{
    TestHost host(with_testmod());
    auto alice = alice_on_a_terminal(host);
    const int bob = bob_in_testmod(host);
    alice->held = true;
    const std::string text(200, 'n');  // a typed line holds 255 bytes
    int taken = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
        host.type(bob, "=inject Alice " + std::to_string(i) + text);
        const std::string answer = host.take(bob);
        if (answer == "injoth=0\n") break;
        ASSERT_EQ(answer, "injoth=1\n");
        ++taken;
        bytes += std::to_string(i).size() + text.size() + 2;
    }
    EXPECT_GT(taken, 10);
    EXPECT_LT(taken, 200) << "the backlog has a bound";
    EXPECT_LE(bytes, TerminalSession::out_high);

    alice->release();
    std::size_t at = 0;
    for (int i = 0; i < taken; ++i) {
        const std::string line = std::to_string(i) + text + "\r\n";
        const std::size_t found = alice->wire.find(line, at);
        ASSERT_NE(found, std::string::npos) << "notice " << i;
        at = found + line.size();
    }
    EXPECT_EQ(alice->wire.find(std::to_string(taken) + text), std::string::npos) << "the refused one is not there";

    host.type(bob, "=inject Alice after");
    EXPECT_EQ(host.take(bob), "injoth=1\n");
    EXPECT_NE(alice->wire.find("after\r\n"), std::string::npos);
}

// What others send him passes his own output held by a screen pause, even
// when that output fills his queue.
TEST(TerminalSessionNotices, ANoticePassesAFullQueueOfHisOwnOutput)
{
    TestHost host(with_testmod());
    auto alice = alice_on_a_terminal(host);
    const int bob = bob_in_testmod(host);
    alice->held = true;
    const int chan = alice->session.chan();
    karven::host::line_received(chan, "=fill 8192");
    host.run();
    ASSERT_EQ(karven::host::queued_output(chan), 8192u) << "her own queue is full";
    host.type(bob, "=inject Alice over the full queue");
    EXPECT_EQ(host.take(bob), "injoth=1\n");
    alice->release();
    EXPECT_NE(alice->wire.find("over the full queue\r\n"), std::string::npos);
}

// A round holds more typed lines while every reader on line keeps his
// notices in his terminal session, and the smaller number again while a
// reader without one (a graphical client, whose queue is the engine's) is
// on line.
TEST(TerminalSessionNotices, RoundsAreLongerWhileEveryReaderIsATerminal)
{
    TestHost host(with_testmod());
    auto alice = alice_on_a_terminal(host);
    const int chan = alice->session.chan();
    std::vector<std::function<void()>> deferred;
    karven::host::defer_output_notices([&](std::function<void()> fn) { deferred.push_back(std::move(fn)); });
    auto round_length = [&] {
        int lines = 0;
        while (karven::host::round_has_room() && lines < 1000) {
            karven::host::line_received(chan, "=ping");
            ++lines;
        }
        for (auto &fn : deferred) fn();
        deferred.clear();
        return lines;
    };
    EXPECT_EQ(round_length(), karven::host::lines_per_round_terminals);
    const std::string pongs = alice->wire;
    std::size_t n = 0;
    for (auto at = pongs.find("pong\r\n"); at != std::string::npos; at = pongs.find("pong\r\n", at + 1)) ++n;
    EXPECT_EQ(n, static_cast<std::size_t>(karven::host::lines_per_round_terminals)) << "the round's output went out";

    const int client = host.client_connect();
    EXPECT_EQ(round_length(), karven::host::lines_per_round);
    host.client_hangup(client);
    host.run();
    EXPECT_EQ(round_length(), karven::host::lines_per_round_terminals);
    karven::host::defer_output_notices(nullptr);
}
