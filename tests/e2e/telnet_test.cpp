// The server over a real socket: what only the network path shows.
#include <sys/socket.h>

#include <poll.h>

#include <random>

#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

namespace {

constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe';
constexpr char SB = '\xfa', SE = '\xf0';
constexpr char ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string neg(char cmd, char opt)
{
    return {IAC, cmd, opt};
}

class TelnetTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {})
    {
        make_folder(dir.path());
        server = std::make_unique<ServerProcess>(dir.path(), std::move(extra));
        ASSERT_GT(server->port(), 0);
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(TelnetTest, TwoUsersAreOnAtOnceAndSeeEachOther)
{
    start();
    Client sysop(server->port()), alice(server->port());
    logon(sysop, "Sysop", "sysop1");
    logon(alice, "alice", "alice1");  // ids are matched ignoring case

    sysop.line("w");
    std::string list = sysop.expect("2 on line.");
    EXPECT_NE(list.find("Sysop"), std::string::npos) << list;
    EXPECT_NE(list.find("Alice"), std::string::npos) << list;

    alice.line("who");
    list = alice.expect("2 on line.");
    EXPECT_NE(list.find("Sysop"), std::string::npos) << list;
}

TEST_F(TelnetTest, WrongPasswordIsRefusedLoggedAndAskedAgain)
{
    start();
    Client c(server->port());
    c.expect("User-ID:");
    c.line("Alice");
    c.expect("Password:");
    c.line("wrong99");
    c.expect("not accepted");
    c.expect("User-ID:");
    c.line("Alice");
    c.expect("Password:");
    c.line("alice1");
    c.expect("? for help): ");

    ASSERT_TRUE(server->console_shows("logon refused"));
    std::string console = server->console();
    auto at = console.find("logon refused");
    std::string entry = console.substr(at, console.find('\n', at) - at);
    EXPECT_NE(entry.find("Alice"), std::string::npos) << entry;
    EXPECT_NE(entry.find("127.0.0.1"), std::string::npos) << entry;
    EXPECT_EQ(console.find("wrong99"), std::string::npos) << "the password reached the log";
}

TEST_F(TelnetTest, LongLinesAndTelnetGarbageDoNotHurtOthers)
{
    start();
    Client alice(server->port()), rogue(server->port());
    logon(alice, "Alice", "alice1");
    logon(rogue, "Sysop", "sysop1");

    rogue.send(std::string(70000, 'A'));
    alice.line("w");
    alice.expect("2 on line.");

    // The 70,000 characters came as one line cut at the host's limit.
    rogue.send("\r\n");
    std::string answer = rogue.expect("\": no such choice");
    auto open = answer.rfind('"', answer.size() - std::string("\": no such choice").size() - 1);
    auto close = answer.rfind('"');
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(close - open - 1, 255u);

    std::mt19937 random(12345);
    std::string garbage;
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>(random() & 0xff);
    garbage += neg(WILL, '\xc8') + neg(DO, '\xc9');
    garbage += std::string{IAC, SB, NAWS} + std::string(30000, '\x01');  // never ended
    rogue.send(garbage);

    alice.line("w");
    alice.expect("on line.");
    Client third(server->port());
    third.expect("User-ID:");
}

TEST_F(TelnetTest, OffersItsOptionsRefusesOthersAndMasksThePassword)
{
    start();
    Client c(server->port());
    c.expect("User-ID:");
    std::string offered = c.commands();
    for (auto want : {neg(WILL, ECHO), neg(WILL, SGA), neg(DO, NAWS), neg(DO, TTYPE)})
        EXPECT_NE(offered.find(want), std::string::npos) << "missing offer";

    c.send(neg(DO, ECHO) + neg(DO, SGA) + neg(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, 100, 0, 40, IAC, SE} +
           neg(WILL, TTYPE) + neg(WILL, '\x2a') + neg(DO, '\x2b'));
    // Unknown options are refused; the terminal type is asked for.
    std::string ttype_send{IAC, SB, TTYPE, 1, IAC, SE};
    auto until = std::chrono::steady_clock::now() + 10s;
    while (c.commands().find(ttype_send) == std::string::npos && std::chrono::steady_clock::now() < until) {
        c.line("");  // an empty line re-prompts: traffic to read the replies with
        c.expect("User-ID:");
    }
    EXPECT_NE(c.commands().find(ttype_send), std::string::npos);
    EXPECT_NE(c.commands().find(neg(DONT, '\x2a')), std::string::npos);
    EXPECT_NE(c.commands().find(neg(WONT, '\x2b')), std::string::npos);
    c.send(std::string{IAC, SB, TTYPE, 0} + "XTERM" + std::string{IAC, SE});

    // Now the host echoes: typed text, a backspace, and the mask.
    c.take_text();
    c.send("Alicx\x7f"
           "e\r\n");
    std::string echoed = c.expect("Password:");
    EXPECT_NE(echoed.find("Alicx\b \be\r\n"), std::string::npos) << echoed;
    c.send("alice1\r\n");
    std::string masked = c.expect("? for help): ");
    EXPECT_EQ(masked.find("alice1"), std::string::npos) << masked;
    EXPECT_NE(masked.find("******\r\n"), std::string::npos) << masked;
}

TEST_F(TelnetTest, TextArrivingWhileTheUserTypesKeepsHisLine)
{
    start();
    Client alice(server->port());
    alice.send(neg(DO, ECHO) + neg(DO, SGA));
    logon(alice, "Alice", "alice1");
    alice.send("wh");
    alice.expect("wh");

    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    // The notice of Sysop's logon: Alice's partial line is cleared, the
    // notice written, then her prompt and what she typed are back.
    std::string seen = alice.expect("Sysop");
    EXPECT_NE(seen.find("\r     "), std::string::npos) << testing::PrintToString(seen);
    alice.expect("\r\nMain menu (? for help): wh");
    alice.send("o\r\n");
    std::string list = alice.expect("2 on line.");
    EXPECT_NE(list.find("Chan  User-ID"), std::string::npos) << "the line was \"who\"";
}

// The same with nothing typed: the notice is not glued to the prompt, and
// the prompt is shown again under it, after one notice and after several.
TEST_F(TelnetTest, TextArrivingAtAnEmptyPromptGetsALineOfItsOwn)
{
    start();
    Client alice(server->port());
    alice.send(neg(DO, ECHO) + neg(DO, SGA));
    logon(alice, "Alice", "alice1");

    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    const std::string erase = "\r" + std::string(std::string("Main menu (? for help): ").size(), ' ') + "\r";
    std::string seen = alice.expect("Say hello!");
    EXPECT_NE(seen.find(erase), std::string::npos) << testing::PrintToString(seen);
    EXPECT_EQ(seen.find("(? for help): *"), std::string::npos) << testing::PrintToString(seen);
    alice.expect("\r\nMain menu (? for help): ");

    for (int i = 0; i < 3; ++i) {
        sysop.line("=alice note " + std::to_string(i));
        sysop.expect("Quick note sent to Alice");
    }
    for (int i = 0; i < 3; ++i) {
        seen = alice.expect("to read it. ***");
        EXPECT_EQ(seen.find("(? for help): \r\n*"), std::string::npos) << testing::PrintToString(seen);
        alice.expect("\r\nMain menu (? for help): ");
    }
}

TEST_F(TelnetTest, EveryLineEndIsEnter)
{
    start();
    for (std::string end : {std::string("\r\n"), std::string("\r\0", 2), std::string("\r"), std::string("\n")}) {
        SCOPED_TRACE(testing::PrintToString(end));
        Client c(server->port());
        c.expect("User-ID:");
        c.send("Alice" + end);
        c.expect("Password:");
        c.send("alice1" + end);
        c.expect("? for help): ");
        c.send("w" + end);
        c.expect("1 on line.");
        c.expect("? for help): ");
        c.send("o" + end);
        c.until_closed();
    }
}

TEST_F(TelnetTest, WithSignUpOffInHostTomlNewIsJustAUserId)
{
    make_folder(dir.path());
    ASSERT_NO_FATAL_FAILURE(edit_host_toml(dir.path(), "new_user_signup = true", "new_user_signup = false"));
    server = std::make_unique<ServerProcess>(dir.path());

    Client c(server->port());
    std::string greeting = c.expect("User-ID:");
    EXPECT_EQ(greeting.find("NEW"), std::string::npos) << greeting;
    c.line("new");
    c.expect("Password:");
}

TEST_F(TelnetTest, CallerBeyondTheLastChannelHearsAllLinesBusy)
{
    start({"--channels", "1"});
    Client first(server->port());
    first.expect("User-ID:");
    Client second(server->port());
    std::string said = second.until_closed();
    EXPECT_NE(said.find("All lines are busy"), std::string::npos) << said;
    first.line("Alice");
    first.expect("Password:");
}

// The callers of one address at the logon prompt are counted by the address
// the socket shows, whatever port each comes from.
TEST_F(TelnetTest, OneAddressHoldsOnlyAFewLinesAtTheLogonPrompt)
{
    start();
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<Client>(server->port()));
        waiting.back()->expect("User-ID:");
    }
    Client fifth(server->port());
    std::string said = fifth.until_closed();
    EXPECT_NE(said.find("Too many callers from your address"), std::string::npos) << said;
    EXPECT_TRUE(server->console_shows("connection from 127.0.0.1 refused"));
    waiting.front()->line("Alice");
    waiting.front()->expect("Password:");
    waiting.front()->line("alice1");
    waiting.front()->expect("Main menu");
    Client next(server->port());
    next.expect("User-ID:");
}

TEST_F(TelnetTest, DroppedLineMidOutputLeavesNoChannelBehind)
{
    start({"--channels", "2"});
    Client alice(server->port());
    logon(alice, "Alice", "alice1");
    {
        Client gone(server->port());
        logon(gone, "Sysop", "sysop1");
        for (int i = 0; i < 50; ++i) gone.line("?");
        gone.close_abruptly();
    }
    // Its channel is free again: a new caller gets it (two channels only).
    auto until = std::chrono::steady_clock::now() + 15s;
    bool got_line = false;
    while (!got_line && std::chrono::steady_clock::now() < until) {
        Client next(server->port());
        got_line = next.arrives("User-ID:", 5s);
    }
    EXPECT_TRUE(got_line);
    alice.take_text();  // the modules' notices of Sysop's coming and going
    alice.line("w");
    alice.expect("Chan  User-ID");
    std::string list = alice.expect("on line.");
    EXPECT_EQ(list.find("Sysop"), std::string::npos) << list;
    EXPECT_NE(list.find("1 on line."), std::string::npos) << list;
}

TEST_F(TelnetTest, LinesBeyondTheRateWaitWithoutSpinningTheServer)
{
    start();
    Client alice(server->port());
    logon(alice, "Alice", "alice1");
    const long cpu_before = server->cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    // At 20 lines a second the first lines run at once and the rest wait in
    // the backlog for half a second.
    std::string burst;
    for (int i = 0; i < 30; ++i) burst += "w\r\n";
    alice.send(burst);
    for (int i = 0; i < 30; ++i) alice.expect("on line.");
    const long cpu = server->cpu_ms() - cpu_before;
    const long wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(cpu, wall / 2) << "the server used " << cpu << " ms of processor time in " << wall << " ms";
}

// A caller without the screen pause (a chat client) has several of his
// lines handled in one turn: pasted, they all reach the others, in order.
TEST_F(TelnetTest, PastedChatLinesAllReachTheOthersInOrder)
{
    start();
    Client alice(server->port()), sysop(server->port());
    logon(alice, "Alice", "alice1");
    logon(sysop, "Sysop", "sysop1");
    alice.line("=SP");  // a toggle, from whatever the account had
    alice.expect("Screen pause is now o");
    if (alice.expect(".") == "n.") {
        alice.line("=SP");
        alice.expect("Screen pause is now off.");
    }
    // Within the rate and its backlog: 20 at once, the rest within a second.
    constexpr int lines = 40;
    std::string burst;
    for (int i = 0; i < lines; ++i) burst += "!line " + std::to_string(i) + "\r\n";
    alice.send(burst);
    const std::string heard = sysop.expect("line " + std::to_string(lines - 1) + "\r");
    std::size_t at = 0;
    for (int i = 0; i < lines; ++i) {
        at = heard.find("line " + std::to_string(i) + "\r", at);
        ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order in:\n" << heard;
    }
}

TEST_F(TelnetTest, CallerWhoStopsReadingDoesNotGrowTheServer)
{
    // A rate five times the default fills the buffers and the queue in well
    // under a second; the lines beyond it still wait in the backlog.
    make_folder(dir.path());
    ASSERT_NO_FATAL_FAILURE(edit_host_toml(dir.path(), "lines_per_second = 20", "lines_per_second = 100"));
    server = std::make_unique<ServerProcess>(dir.path());
    Client alice(server->port());
    logon(alice, "Alice", "alice1");
    Client stalled(server->port(), 4096);
    logon(stalled, "Sysop", "sysop1");
    long before = server->rss_kib();
    ASSERT_GT(before, 0);

    // The command list and the menu, over and over, read by nobody: the
    // kernel's buffers fill, then the channel's queue refuses the rest, or
    // the server stops taking his lines (they pile up in his own socket), or
    // the flood meter drops the lines he pastes beyond it.  Which comes first
    // depends on how the screen pause cuts the pages; each bounds the server,
    // and megabytes pasted are far more than any buffer on the way holds.
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += "=?\r\n?\r\n";
    auto until = std::chrono::steady_clock::now() + 60s;
    bool full = false, unread = false;
    long sent = 0;
    while (!full && !unread && sent < 4L * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
        pollfd pfd{stalled.fd(), POLLOUT, 0};
        // The server reads a caller's lines in well under a second while it
        // takes them at all: a second without room means it has stopped.
        if (::poll(&pfd, 1, 1000) <= 0) {
            unread = true;
            break;
        }
        const ssize_t n = ::send(stalled.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += n;
        full = server->console_shows("output queue full", 0ms);
    }
    ASSERT_TRUE(full || unread || sent >= 4L * 1024 * 1024) << sent << " bytes sent\n" << server->console();
    // Asking for more changes nothing.
    for (int i = 0; i < 200; ++i) {
        pollfd pfd{stalled.fd(), POLLOUT, 0};
        if (::poll(&pfd, 1, 10) > 0) ::send(stalled.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    long after = server->rss_kib();

    alice.line("w");
    alice.expect("2 on line.");
    SKIP_MEMORY_BOUND_WHEN_SANITIZED();
    EXPECT_LT(after - before, 16 * 1024);
}

TEST_F(TelnetTest, NegotiationFloodFromACallerWhoDoesNotReadIsBounded)
{
    start();
    Client flooder(server->port(), 4096);
    flooder.expect("User-ID:");
    long before = server->rss_kib();
    // Each request for an option the host refuses earns a refusal: a caller
    // who never reads them must not pile them up in the server.
    std::string burst;
    for (int i = 0; i < 4000; ++i) burst += neg(DO, '\xc8');
    long sent = 0;
    while (sent < 40L * 1024 * 1024) {
        pollfd pfd{flooder.fd(), POLLOUT, 0};
        // The server reads this flood in well under a second when it reads
        // at all: a second without room means it has stopped.
        if (::poll(&pfd, 1, 1000) <= 0) break;
        ssize_t n = ::send(flooder.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += n;
    }
    const long after = server->rss_kib();
    Client other(server->port());
    logon(other, "Alice", "alice1");
    SKIP_MEMORY_BOUND_WHEN_SANITIZED();
    EXPECT_LT(after - before, 16 * 1024) << sent << " bytes sent";
}

TEST_F(TelnetTest, SigtermShutsDownInOrder)
{
    start();
    Client alice(server->port());
    logon(alice, "Alice", "alice1");
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    EXPECT_EQ(server->terminate(), 0);
    // Everybody on line hears why the line closes.
    EXPECT_NE(alice.until_closed().find("The system is going down"), std::string::npos);
    EXPECT_NE(sysop.until_closed().find("The system is going down"), std::string::npos);
    EXPECT_NE(server->console().find("shutting down"), std::string::npos) << server->console();
}

}  // namespace

}  // namespace karven::e2e
