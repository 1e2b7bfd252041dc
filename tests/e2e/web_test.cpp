// The web endpoint over a real socket: the page, the upgrade and its
// subprotocols, the origin check, a terminal session and a graphical
// client's logon and refusals.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;

// Starts a server of its own for every test. dir is declared before server, so the server is
// destroyed first and its folder still exists while it stops.
class WebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path() / "d");
        server = std::make_unique<ServerProcess>(dir.path() / "d");
        ASSERT_GT(server->web_port(), 0) << server->console();
    }
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

// Reports the terminal size, logs on as Alice and waits for the main menu.
void term_as_alice(WebSocketClient &t, int cols, int rows)
{
    // A fatal assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well. The size goes as a JSON text frame, keystrokes as binary frames.
    ASSERT_TRUE(t.accepted());
    t.send(json{{"type", "size"}, {"cols", cols}, {"rows", rows}});
    t.expect_text("User-ID:");
    t.send_binary("Alice\r");
    t.expect_text("Password:");
    t.send_binary("alice1\r");
    t.expect_text("? for help): ");
}

// The erase of an empty main-menu prompt, as a terminal's notice begins.
std::string prompt_erase()
{
    // Carriage return, 24 spaces for the 24 characters of the prompt, carriage return. The literal
    // must match the prompt exactly, as the space count comes from its length.
    return "\r" + std::string(std::string("Main menu (? for help): ").size(), ' ') + "\r";
}

TEST_F(WebTest, ServesThePageAndPrintsItsAddress)
{
    EXPECT_NE(server->console().find("web: listening on 127.0.0.1:"), std::string::npos);
    HttpAnswer page = http_get(server->web_port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.content_type.find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"logon-form\""), std::string::npos);
    // What makes the page installable: its manifest and service worker.
    EXPECT_NE(http_get(server->web_port(), "/manifest.json").content_type.find("application/json"), std::string::npos);
    EXPECT_NE(http_get(server->web_port(), "/sw.js").content_type.find("text/javascript"), std::string::npos);
    EXPECT_EQ(http_get(server->web_port(), "/index.html").body, page.body);
    EXPECT_EQ(http_get(server->web_port(), "/../host.toml").status, 404);
    EXPECT_EQ(http_get(server->web_port(), "/nothing.js").status, 404);
}

TEST_F(WebTest, UpgradeEchoesTheSubprotocolAndChecksTheOrigin)
{
    for (const char *p : {"karven.term", "karven.cs"}) {
        WebSocketClient c(server->web_port(), p);
        EXPECT_TRUE(c.accepted()) << p;
        EXPECT_EQ(c.protocol(), p);
    }
    // An unknown subprotocol fails the handshake itself; the console line shows that this was the
    // reason.
    WebSocketClient unknown(server->web_port(), "chat");
    EXPECT_FALSE(unknown.accepted());
    EXPECT_TRUE(server->console_shows("WebSocket without a known subprotocol refused"));

    // The page's own origin includes the port. The clients in the loop above sent no origin at all
    // and were accepted, so the check concerns only an origin that is given.
    const std::string own = "http://127.0.0.1:" + std::to_string(server->web_port());
    WebSocketClient same(server->web_port(), "karven.cs", own);
    EXPECT_TRUE(same.accepted());
    WebSocketClient foreign(server->web_port(), "karven.cs", "http://evil.example");
    EXPECT_FALSE(foreign.accepted());
    EXPECT_TRUE(server->console_shows("origin \"http://evil.example\" refused"));
}

TEST_F(WebTest, TerminalSessionLogsOnAndUsesTheHostLikeTelnet)
{
    WebSocketClient t(server->web_port(), "karven.term");
    ASSERT_NO_FATAL_FAILURE(term_as_alice(t, 100, 40));
    t.send_binary("w\r");
    t.expect_text("on line.");
    // A second caller by telnet sees Alice in the list and a count of 2, so the web session is on
    // line in the same host as the telnet one.
    Client telnet(server->port());
    logon(telnet, "Sysop", "sysop1");
    telnet.line("w");
    std::string list = telnet.expect("2 on line.");
    EXPECT_NE(list.find("Alice"), std::string::npos) << list;
}

TEST_F(WebTest, TheFullScreenPreferenceFormTakesKeysOnTheTerminal)
{
    WebSocketClient t(server->web_port(), "karven.term");
    ASSERT_NO_FATAL_FAILURE(term_as_alice(t, 80, 24));
    // The steps of the form are driven through two functions, one that sends bytes and one that
    // waits for text, so they don't depend on the kind of connection.
    edit_preferences_full_screen_as_alice({[&](const std::string &bytes) { t.send_binary(bytes); },
                                           [&](const std::string &what) { return t.expect_text(what); }});
}

TEST_F(WebTest, ClientLogonRefusalsAndBadFrames)
{
    WebSocketClient c(server->web_port(), "karven.cs");
    ASSERT_TRUE(c.accepted());
    EXPECT_EQ(c.expect("hello").value("protocol", ""), "karven.cs");

    // A request before logon is refused with its own id, which lets a client match the refusal to
    // what it asked.
    c.send(json{{"op", "read"}, {"id", 1}, {"name", "sau:key"}});
    json early = c.expect("refused");
    EXPECT_EQ(early["id"], 1);
    EXPECT_EQ(early["reason"], "not logged on");

    // Bad frames are answered with an error and the connection stays open: every following request
    // goes over the same client.
    c.send_text("{not json");
    EXPECT_EQ(c.expect("error")["reason"], "malformed frame: not a JSON object");
    c.send(json{{"op", "dance"}});
    EXPECT_NE(c.expect("error")["reason"].get<std::string>().find("unknown operation"), std::string::npos);

    // A wrong password does not end the connection either; c tries again further down.
    c.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "wrong"}});
    json refused = c.expect("logon");
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["reason"], "refused");
    EXPECT_TRUE(server->console_shows("logon refused: user id \"Alice\""));

    // A second connection logs on as Alice while c is still waiting. When c then gives the right
    // password, the reason is "on line" and no longer "refused", so the two cases can be told
    // apart.
    WebSocketClient second(server->web_port(), "karven.cs");
    second.expect("hello");
    second.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
    EXPECT_TRUE(second.expect("logon", std::chrono::seconds(30))["ok"].get<bool>());
    // The same account is not on line twice without the take-over.
    c.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
    json twice = c.expect("logon", std::chrono::seconds(30));
    EXPECT_FALSE(twice["ok"].get<bool>());
    EXPECT_EQ(twice["reason"], "on line");

    // An oversized frame closes the connection; the server goes on.
    second.send_text(std::string(20000, ' '));
    EXPECT_TRUE(second.closed_by_server());
    // A fresh logon by telnet proves that the server outlived the closed connection.
    Client telnet(server->port());
    logon(telnet, "Sysop", "sysop1");
}

// A wrong password through a reverse proxy counts against the caller the
// proxy names, when the proxy is trusted; anybody else's X-Forwarded-For is
// ignored, or every caller could pick the address his guesses count on.
TEST_F(WebTest, OnlyATrustedProxyNamesTheCaller)
{
    auto guess_from = [&](const std::string &forwarded_for) {
        WebSocketClient c(server->web_port(), "karven.cs", "", {{"X-Forwarded-For", forwarded_for}});
        EXPECT_TRUE(c.accepted());
        c.expect("hello");
        c.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "wrong"}});
        EXPECT_FALSE(c.expect("logon")["ok"].get<bool>());
    };
    guess_from("198.51.100.9");
    EXPECT_TRUE(server->console_shows("logon refused: user id \"Alice\" from 127.0.0.1 ")) << server->console();
    EXPECT_EQ(server->console().find("198.51.100.9"), std::string::npos);
    server.reset();

    ASSERT_NO_FATAL_FAILURE(
        edit_host_toml(dir.path() / "d", "web_trusted_proxies = []", "web_trusted_proxies = [\"127.0.0.1\"]"));
    server = std::make_unique<ServerProcess>(dir.path() / "d");
    // What the caller wrote himself before the proxy's entry is not believed.
    guess_from("192.0.2.66, 198.51.100.9");
    EXPECT_TRUE(server->console_shows("logon refused: user id \"Alice\" from 198.51.100.9 "));
    EXPECT_EQ(server->console().find("192.0.2.66"), std::string::npos);
}

// The road of a graphical client through the real server: announced to a
// terminal user, told of waiting notes, chat both ways, a channel change,
// a note's arrival packet, and its departure handled as a hang-up.
TEST_F(WebTest, GraphicalClientMeetsATerminalUser)
{
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    at_menu(sysop, "=Alice a note before you came");

    WebSocketClient alice(server->web_port(), "karven.cs");
    ASSERT_TRUE(alice.accepted());
    alice.expect("hello");
    alice.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
    ASSERT_TRUE(alice.expect("logon", std::chrono::seconds(30))["ok"].get<bool>());
    json announce = alice.expect("announce");
    EXPECT_EQ(announce["agent"], "KARVEN");
    EXPECT_EQ(announce["key"], "qn");
    EXPECT_NE(announce["text"].get<std::string>().find("quick notes waiting"), std::string::npos);
    sysop.expect("Alice is new here");

    alice.send(json{{"op", "write"}, {"id", 1}, {"name", "sa:gch"}, {"payload", "hello terminal"}});
    json reply = alice.expect("reply");
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["status"], 1);
    sysop.expect("hello terminal");

    sysop.line("!hi client");
    json packet;
    do {
        packet = alice.expect("packet");
    } while (!packet.is_null() && packet["header"] != "sau=Alice;:chat Sysop");
    EXPECT_EQ(packet["data"], "hi client");

    alice.send(json{{"op", "write"}, {"id", 2}, {"name", "sau:cch"}, {"payload", "7"}});
    EXPECT_EQ(alice.expect("reply")["id"], 2);
    sysop.expect("has left this channel.");
    do {
        packet = alice.expect("packet");
    } while (!packet.is_null() && packet["data"] != "has joined this channel.");
    alice.send(json{{"op", "read"}, {"id", 3}, {"name", "sau:gch"}});
    EXPECT_EQ(alice.expect("reply")["data"]["object"], (json{{"channel", 7}}));

    sysop.line("=Alice a second note");
    do {
        packet = alice.expect("packet");
    } while (!packet.is_null() && packet["header"] != "sau=Alice;:gqn");
    EXPECT_EQ(packet["data"], "A quick note from Sysop has arrived.");

    alice.close();
    sysop.expect("Alice has logged off");
    sysop.line("=RC");
    sysop.expect("Alice");
}

// A text reply is formatted as for a terminal (colours, the module's line
// ends); a client gets it as plain lines.
TEST_F(WebTest, ATextReplyReachesAClientAsPlainLines)
{
    WebSocketClient alice(server->web_port(), "karven.cs");
    alice.expect("hello");
    alice.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
    ASSERT_TRUE(alice.expect("logon", std::chrono::seconds(30))["ok"].get<bool>());
    alice.send(json{{"op", "read"}, {"id", 1}, {"name", "sau:gchu"}});
    EXPECT_EQ(alice.expect("reply")["data"]["text"], "Users on chat channel 1:\n  Alice\n");
}

// Text sent to a terminal caller unasked (here a logon notice) gets a line
// of its own, and the prompt is drawn again under it.
TEST_F(WebTest, ATerminalNoticeLeavesThePromptBelowIt)
{
    WebSocketClient t(server->web_port(), "karven.term");
    // Reads up to the end of the prompt, so what is collected next begins with the notice and the
    // erase found in it is not one from the logon.
    ASSERT_NO_FATAL_FAILURE(term_as_alice(t, 80, 24));
    Client telnet(server->port());
    logon(telnet, "Sysop", "sysop1");
    const std::string seen = t.expect_text("Say hello!");
    // PrintToString writes control characters as escapes, which makes a missing carriage return
    // visible in the failure message.
    EXPECT_NE(seen.find(prompt_erase()), std::string::npos) << testing::PrintToString(seen);
    t.expect_text("\r\nMain menu (? for help): ");
}

// U+009B, an 8-bit CSI, from a graphical client's chat line and handle
// never reaches a terminal's screen, nor does the escape sequence beside it.
TEST_F(WebTest, AClientsControlCodesNeverReachATerminal)
{
    const std::string csi = "\xc2\x9b";
    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");

    WebSocketClient alice(server->web_port(), "karven.cs");
    alice.expect("hello");
    alice.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
    ASSERT_TRUE(alice.expect("logon", std::chrono::seconds(30))["ok"].get<bool>());
    alice.send(json{{"op", "write"},
                    {"id", 4},
                    {"name", "sau:wpref"},
                    {"payload", json{{"busy", false},
                                     {"refuse_pages", false},
                                     {"accept_notes", true},
                                     {"notify_logoff", true},
                                     {"notify_logon", true},
                                     {"invisible", false},
                                     {"channel", 1},
                                     {"handle", "Ob" + csi + "ject\x1b[2J"},
                                     {"logon_message", "hi" + csi + "2J"}}}});
    EXPECT_EQ(alice.expect("reply")["status"], 1);
    alice.send(json{{"op", "read"}, {"id", 5}, {"name", "sau:rpref"}});
    const json named = alice.expect("reply")["data"]["object"];
    EXPECT_EQ(named["handle"], "Object");
    EXPECT_EQ(named["logon_message"], "hi2J");

    alice.send(json{{"op", "write"}, {"id", 3}, {"name", "sa:gch"}, {"payload", "clear" + csi + "2J now\x07"}});
    EXPECT_EQ(alice.expect("reply")["status"], 1);
    std::string seen = sysop.expect("clear2J now");
    sysop.line("=I Alice");
    seen += sysop.expect("Object");
    seen += sysop.expect(main_menu);
    EXPECT_EQ(seen.find(csi), std::string::npos) << testing::PrintToString(seen);
}

}  // namespace
}  // namespace karven::e2e
