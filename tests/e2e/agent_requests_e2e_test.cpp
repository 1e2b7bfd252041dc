// A graphical client's requests over /ws against the real server, with a
// terminal user at the other end: quick notes both ways, credits posted by a
// sysop client and passed on, and a password change that logs on by telnet.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;

// A client logged on over /ws; request() sends one request and returns its answer.
struct WsUser {
    WebSocketClient ws;
    int next_id = 1;
    WsUser(int port, const std::string &id, const std::string &password) : ws(port, "karven.cs")
    {
        ws.expect("hello");
        ws.send(json{{"op", "logon"}, {"user", id}, {"password", password}});
        ok = ws.expect("logon", std::chrono::seconds(30))["ok"].get<bool>();
    }
    json request(json r)
    {
        r["id"] = next_id++;
        ws.send(r);
        for (;;) {
            json a = ws.expect("reply");
            if (a.is_null() || a["id"] == r["id"]) return a;
        }
    }
    bool ok = false;
};

TEST(AgentRequestsE2E, NotesCreditsAndPasswordBetweenAClientAndATerminal)
{
    TempDir dir;
    make_folder(dir.path() / "d");
    const std::string data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"user", "add", "--data", data, "--id", "Bob", "--password", "bob1"}).status, 0);
    ServerProcess server(dir.path() / "d");
    ASSERT_GT(server.web_port(), 0) << server.console();

    Client bob(server.port());
    logon(bob, "Bob", "bob1");
    at_menu(bob, "=Alice from the terminal");

    WsUser alice(server.web_port(), "Alice", "alice1");
    ASSERT_TRUE(alice.ok);
    json note = alice.request({{"op", "read"}, {"name", "sau:gqn "}, {"args", "0"}});
    const std::string rec = note["data"]["record"][0].get<std::string>();
    EXPECT_EQ(std::string(rec.c_str()), "Bob");
    EXPECT_NE(rec.find("from the terminal"), std::string::npos);
    const long position = note["data"]["record"][1].get<long>();
    json deleted = alice.request({{"op", "read"}, {"name", "sau:gqn "}, {"args", "2\x01" + std::to_string(position)}});
    EXPECT_EQ(std::string(deleted["data"]["record"][0].get<std::string>().c_str()), "Deleted");
    std::string answer(227, '\0');
    answer.replace(0, 3, "Bob");
    answer.replace(47, 6, "thanks");
    json sent = alice.request({{"op", "write"}, {"name", "sau:wqn"}, {"payload", json::array({answer, 0})}});
    // The terminal's words, whatever line end the text reply carries.
    EXPECT_EQ(sent["data"]["text"].get<std::string>().rfind("Quick note sent to Bob.", 0), 0u) << sent;
    bob.expect("A quick note from Alice");

    // The Sysop posts credits from a client of his own; Alice passes some on.
    WsUser desk(server.web_port(), "Sysop", "sysop1");
    ASSERT_TRUE(desk.ok);
    json posted =
        desk.request({{"op", "write"}, {"name", "sau:ps"}, {"target", "Alice"}, {"payload", json::array({1, 50})}});
    EXPECT_EQ(posted["status"], 1);
    json moved = alice.request({{"op", "write"}, {"name", "sau:xfer"}, {"payload", json::array({20, "Bob"})}});
    EXPECT_EQ(moved["status"], 1);
    EXPECT_NE(moved["data"]["text"].get<std::string>().find("The credits are transferred."), std::string::npos);
    bob.expect("Alice has given you 20 credits.");
    json looked = desk.request({{"op", "read"}, {"name", "sau:lu"}, {"target", "Alice"}});
    EXPECT_EQ(looked["data"]["fields"][4], "30");

    json changed = alice.request({{"op", "write"}, {"name", "sau:pwd"}, {"payload", "newpw9"}});
    EXPECT_EQ(changed["status"], 1);
    alice.ws.close();
    Client again(server.port());
    logon(again, "Alice", "newpw9");
}

}  // namespace
}  // namespace karven::e2e
