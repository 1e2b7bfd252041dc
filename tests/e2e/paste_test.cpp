// A pasted flood of chat lines is paced and metered the same whichever
// transport carries it: telnet, SSH and the web terminal stand on one
// terminal session, so a watcher hears the same lines in the same order,
// and the same lines go to the flood meter's backlog or are dropped.
#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/ssh_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {

namespace {

constexpr int pasted = 100;
// With the flood limit as shipped (20 lines a second, a backlog of 32) a
// paste handed on at once is met by a full bucket: its first 20 run, 32
// wait, the rest are dropped.  The lines Alice typed just before it took a
// few tokens, which refill at 20 a second; the bucket never holds more than
// 20.  So at least 32 + 20 - 3 lines arrive, and a handful more at most.
constexpr int surely_heard = 49;
constexpr int at_most_heard = 56;

// Alice at the main menu of some transport: io sends and waits.
using AsAlice = std::function<void(ServerProcess &, const std::function<void(const TerminalIo &)> &)>;

struct TransportCase {
    const char *name;
    AsAlice as_alice;
};

const std::vector<TransportCase> transports = {
    {"telnet",
     [](ServerProcess &server, const std::function<void(const TerminalIo &)> &body) {
         Client alice(server.port());
         logon(alice, "Alice", "alice1");
         body({[&](const std::string &b) { alice.send(b); }, [&](const std::string &w) { return alice.expect(w); }});
     }},
    {"ssh",
     [](ServerProcess &server, const std::function<void(const TerminalIo &)> &body) {
         SshClient alice(server.ssh_port(), "Alice");
         ASSERT_TRUE(alice.connected());
         ASSERT_EQ(alice.password("alice1"), SSH_AUTH_SUCCESS);
         ASSERT_TRUE(alice.open_shell(80, 24));
         alice.expect("? for help): ");
         body({[&](const std::string &b) { alice.send(b); }, [&](const std::string &w) { return alice.expect(w); }});
     }},
    {"web terminal",
     [](ServerProcess &server, const std::function<void(const TerminalIo &)> &body) {
         WebSocketClient alice(server.web_port(), "karven.term");
         ASSERT_TRUE(alice.accepted());
         alice.send(nlohmann::json{{"type", "size"}, {"cols", 80}, {"rows", 24}});
         alice.expect_text("User-ID:");
         alice.send_binary("Alice\r");
         alice.expect_text("Password:");
         alice.send_binary("alice1\r");
         alice.expect_text("? for help): ");
         body({[&](const std::string &b) { alice.send_binary(b); },
               [&](const std::string &w) { return alice.expect_text(w); }});
     }},
};

// The numbers of the pasted lines in what the watcher heard, in order.
std::vector<int> pasted_lines_in(const std::string &heard)
{
    std::vector<int> got;
    static const std::regex line("paste (\\d+)\\r");
    for (auto it = std::sregex_iterator(heard.begin(), heard.end(), line); it != std::sregex_iterator(); ++it)
        got.push_back(std::stoi((*it)[1].str()));
    return got;
}

int count_of(const std::string &s, const std::string &what)
{
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

using PastedFlood = ServerTest;

TEST_F(PastedFlood, EveryTerminalTransportIsPacedAndMeteredAlike)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    const std::string dropped = "typing faster than 20 lines a second; lines dropped";
    std::vector<std::size_t> counts;
    for (const TransportCase &t : transports) {
        SCOPED_TRACE(t.name);
        const int warnings_before = count_of(server->console(), dropped);
        std::string heard;
        t.as_alice(*server, [&](const TerminalIo &alice) {
            alice.send("=SP\r");  // a toggle, from whatever the account had
            alice.expect("Screen pause is now o");
            if (alice.expect(".") == "n.") {
                alice.send("=SP\r");
                alice.expect("Screen pause is now off.");
            }
            std::string paste;
            for (int i = 0; i < pasted; ++i) paste += "!paste " + std::to_string(i) + "\r";
            alice.send(paste);
            // Once a line from the backlog is heard there is room in it again.
            heard = sysop.expect("paste " + std::to_string(surely_heard - 1) + "\r");
            alice.send("!end of the paste\r");
            heard += sysop.expect("end of the paste");
            alice.send("=SP\r");  // as it was, for the next transport
            alice.expect("Screen pause is now on.");
        });
        const std::vector<int> got = pasted_lines_in(heard);
        ASSERT_GE(got.size(), static_cast<std::size_t>(surely_heard)) << heard;
        EXPECT_LE(got.size(), static_cast<std::size_t>(at_most_heard)) << heard;
        for (int i = 0; i < surely_heard; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i) << heard;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                    std::adjacent_find(got.begin(), got.end()) == got.end())
            << "out of order or twice:\n"
            << heard;
        EXPECT_TRUE(server->console_shows(dropped));
        EXPECT_EQ(count_of(server->console(), dropped), warnings_before + 1) << server->console();
        counts.push_back(got.size());
    }
    const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LE(*most - *fewest, 3u) << "lines heard per transport differ too much";
}

}  // namespace

}  // namespace karven::e2e
