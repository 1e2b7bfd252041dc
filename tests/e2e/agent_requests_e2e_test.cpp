// A graphical client's requests over /ws against the real server, with a
// terminal user at the other end: quick notes both ways, credits posted by a
// sysop client and passed on, and a password change that logs on by telnet.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;

// One story in which later steps use what earlier ones left behind: the note read gives the
// position to delete and the name to answer, and the credits posted are the ones passed on. The
// password change comes last because it ends Alice's session.
TEST(AgentRequestsE2E, NotesCreditsAndPasswordBetweenAClientAndATerminal)
{
    TempDir dir;
    make_folder(dir.path() / "d");
    const std::string data = (dir.path() / "d").string();
    // Only Bob is added here; the logons of Alice and Sysop rely on accounts already in the folder
    // from make_folder.
    ASSERT_EQ(run_host_command({"user", "add", "--data", data, "--id", "Bob", "--password", "bob1"}).status, 0);
    ServerProcess server(dir.path() / "d");
    ASSERT_GT(server.web_port(), 0) << server.console();

    Client bob(server.port());
    logon(bob, "Bob", "bob1");
    // Sent before Alice connects, so her first read has to find a stored note, not one pushed to a
    // live client.
    at_menu(bob, "=Alice from the terminal");

    WsUser alice(server.web_port(), "Alice", "alice1");
    ASSERT_TRUE(alice.ok);
    json note = alice.request({{"op", "read"}, {"name", "sau:gqn "}, {"args", "0"}})["data"]["object"];
    EXPECT_EQ(note["from"], "Bob");
    EXPECT_EQ(note["text"], "from the terminal");
    EXPECT_EQ(note["date"].get<std::string>().size(), 10u);  // YYYY-MM-DD
    // The argument is two fields joined by the byte 0x01: "2", then the position the first read
    // returned. For position 7 that is "2", 0x01, "7". The literal ends right after the escape, so
    // the digits added at run time cannot become part of it.
    json deleted = alice.request(
        {{"op", "read"}, {"name", "sau:gqn "}, {"args", "2\x01" + std::to_string(note["position"].get<long>())}});
    EXPECT_EQ(deleted["data"]["object"]["from"], "Deleted");
    // The answer is addressed with the note's own "from", so that field has to work as a User-ID
    // exactly as delivered.
    json sent = alice.request({{"op", "write"}, {"name", "sau:wqn"}, {"payload", {{"to", note["from"]}, {"text", "thanks"}}}});
    // The terminal's words, whatever line end the text reply carries.
    EXPECT_EQ(sent["data"]["text"].get<std::string>().rfind("Quick note sent to Bob.", 0), 0u) << sent;
    bob.expect("A quick note from Alice");

    // The Sysop posts credits from a client of his own; Alice passes some on.
    WsUser desk(server.web_port(), "Sysop", "sysop1");
    ASSERT_TRUE(desk.ok);
    json posted =
        desk.request({{"op", "write"}, {"name", "sau:ps"}, {"target", "Alice"}, {"payload", {{"kind", "paid"}, {"amount", 50}}}});
    EXPECT_EQ(posted["status"], 1);
    json moved = alice.request({{"op", "write"}, {"name", "sau:xfer"}, {"payload", {{"to", "Bob"}, {"amount", 20}}}});
    EXPECT_EQ(moved["status"], 1);
    EXPECT_NE(moved["data"]["text"].get<std::string>().find("The credits are transferred."), std::string::npos);
    bob.expect("Alice has given you 20 credits.");
    json looked = desk.request({{"op", "read"}, {"name", "sau:lu"}, {"target", "Alice"}});
    // The field is text. 50 posted less 20 passed on gives "30", which holds only if Alice began
    // with no credits and the transfer cost nothing extra.
    EXPECT_EQ(looked["data"]["fields"][4], "30");

    // The whole object is read, two entries are changed and all of it is written back. Comparing
    // the second read with the full object also catches a write that loses or alters an entry the
    // test did not touch.
    json prefs = alice.request({{"op", "read"}, {"name", "sau:rpref"}})["data"]["object"];
    prefs["notify_logon"] = false;
    prefs["handle"] = "Ali";
    EXPECT_EQ(alice.request({{"op", "write"}, {"name", "sau:wpref"}, {"payload", prefs}})["status"], 1);
    EXPECT_EQ(alice.request({{"op", "read"}, {"name", "sau:rpref"}})["data"]["object"], prefs);

    json changed = alice.request({{"op", "write"}, {"name", "sau:pwd"}, {"payload", "newpw9"}});
    EXPECT_EQ(changed["status"], 1);
    // Logging off and waiting for "bye" ends the session before the telnet logon; a second call
    // while she is still on would be asked whether to take the first over.
    alice.ws.send(json{{"op", "logoff"}});
    alice.ws.expect("bye");
    alice.ws.close();
    Client again(server.port());
    logon(again, "Alice", "newpw9");
}

TEST(AgentRequestsE2E, ATerminalUsersBusyFlagAndChannelReachAClientAsTheyChange)
{
    TempDir dir;
    make_folder(dir.path() / "d");
    const std::string data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"user", "add", "--data", data, "--id", "Bob", "--password", "bob1"}).status, 0);
    ServerProcess server(dir.path() / "d");
    // Alice connects before Bob logs on, otherwise the "on" event expected first would have passed
    // her by.
    WsUser alice(server.web_port(), "Alice", "alice1");
    ASSERT_TRUE(alice.ok);
    Client bob(server.port());
    logon(bob, "Bob", "bob1");
    // Skips packets until one on the who topic concerns Bob. The null test must stay first:
    // indexing a null json value would turn it into an object, and the callers' is_null checks
    // would no longer see the time-out. The second allowed is for each packet, not for the whole
    // search.
    auto presence_of_bob = [&] {
        for (;;) {
            json p = alice.ws.expect("packet", std::chrono::seconds(1));
            if (p.is_null() || (p["header"] == "sau=Alice;:who" && p["data"]["id"] == "Bob")) return p;
        }
    };
    json on = presence_of_bob();
    ASSERT_FALSE(on.is_null());
    EXPECT_EQ(on["data"]["event"], "on");
    at_menu(bob, "=T 5");
    json moved = presence_of_bob();
    ASSERT_FALSE(moved.is_null());
    EXPECT_EQ(moved["data"]["channel"], 5);
    at_menu(bob, "=B");
    json busy = presence_of_bob();
    ASSERT_FALSE(busy.is_null());
    // The objects are compared whole, so an extra or absent entry fails too. Channel 5 from the
    // step before is expected again: a change packet carries the full state, not just what
    // changed.
    EXPECT_EQ(busy["data"], (json{{"event", "change"}, {"id", "Bob"}, {"busy", true}, {"invisible", false}, {"channel", 5}}));
    // The who list says the same.
    json who = alice.request({{"op", "read"}, {"name", "sa:who"}});
    // Stays false when Bob is not in the list at all, so a missing entry fails like a wrong one.
    bool listed = false;
    for (const json &e : who["data"]["list"])
        if (e["id"] == "Bob") listed = e["busy"] == true && e["channel"] == 5;
    EXPECT_TRUE(listed) << who.dump();
}

TEST(AgentRequestsE2E, AClientThatDropsItsSocketResumesItsSessionAndGetsWhatItMissedOnce)
{
    TempDir dir;
    make_folder(dir.path() / "d");
    const std::string data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"user", "add", "--data", data, "--id", "Bob", "--password", "bob1"}).status, 0);
    ServerProcess server(dir.path() / "d");
    Client bob(server.port());
    logon(bob, "Bob", "bob1");
    std::string token;
    {
        WebSocketClient alice(server.web_port(), "karven.cs");
        alice.expect("hello");
        alice.send(json{{"op", "logon"}, {"user", "Alice"}, {"password", "alice1"}});
        json answer = alice.expect("logon", std::chrono::seconds(30));
        ASSERT_EQ(answer["ok"], true);
        ASSERT_TRUE(answer["resume"].is_string()) << answer.dump();
        EXPECT_EQ(answer["resume_seconds"], 120);
        token = answer["resume"];
        // Waiting here keeps her logon notice ahead of the text that is searched for "has logged"
        // further down.
        bob.expect("Alice");  // her logon notice
        // The socket goes without a logoff request, which is what leaves a session to resume.
        alice.cut();
    }
    // The server must have noticed the drop before Bob writes, so that his lines fall into the gap
    // between the two sockets.
    ASSERT_TRUE(server.console_shows("the session waits"));
    for (const char *line : {"!line one", "!line two", "!line three"}) bob.line(line);
    at_menu(bob, "=Alice while you were away");

    // A wrong token resumes nothing.
    WebSocketClient stranger(server.web_port(), "karven.cs");
    stranger.expect("hello");
    // This also shows that a failed attempt does not use up the waiting session, since the right
    // token still works below.
    stranger.send(json{{"op", "logon"}, {"resume", "0123"}});
    EXPECT_EQ(stranger.expect("logon")["reason"], "no such session");

    WebSocketClient back(server.web_port(), "karven.cs");
    back.expect("hello");
    back.send(json{{"op", "logon"}, {"resume", token}});
    json resumed = back.expect("logon");
    ASSERT_EQ(resumed["ok"], true) << resumed.dump();
    EXPECT_EQ(resumed["resumed"], true);
    EXPECT_NE(resumed["resume"], token);  // a token serves once
    EXPECT_FALSE(resumed.contains("dropped"));
    // What was pushed meanwhile, once each and in order; a read afterwards
    // shows nothing came twice.
    back.send(json{{"op", "read"}, {"id", 1}, {"name", "sau:gch"}});
    back.expect("reply");
    // Frames that arrived ahead of the reply were set aside by expect, so the pushes are collected
    // from skipped(). Presence packets are left out because their number is not the point here.
    std::vector<json> got;
    for (const json &f : back.skipped())
        if (f.value("type", "") == "packet" && f["header"] != "sau=Alice;:who") got.push_back(f);
    // Three chat lines and one note notice make four. The assertion also guards the fixed indexes
    // 0 to 3 used next.
    ASSERT_EQ(got.size(), 4u) << json(got).dump();
    const char *lines[] = {"line one", "line two", "line three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i]["header"], "sau=Alice;:chat Bob");
        EXPECT_EQ(got[i]["data"], lines[i]);
    }
    EXPECT_EQ(got[3]["header"], "sau=Alice;:gqn");
    EXPECT_NE(got[3]["data"].get<std::string>().find("Bob"), std::string::npos);

    // Bob heard nothing of the drop nor of the return.
    const std::string meanwhile = bob.take_text();
    EXPECT_EQ(meanwhile.find("has logged"), std::string::npos) << meanwhile;

    back.send(json{{"op", "logoff"}});
    back.expect("bye");
    // The notice comes only now, after a real logoff. Taking it out of Bob's text first also keeps
    // its "Alice" out of the count below.
    bob.expect("Alice has logged off");
    bob.line("=RC");
    const std::string rc = bob.expect(main_menu);
    // Counts how often her name appears in the =RC list; two sockets joined by a resume must show
    // as a single call.
    std::size_t calls = 0;
    for (std::size_t at = rc.find("Alice"); at != std::string::npos; at = rc.find("Alice", at + 1)) ++calls;
    EXPECT_EQ(calls, 1u) << rc;  // one call
}

}  // namespace
}  // namespace karven::e2e
