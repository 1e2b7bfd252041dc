// The client agent through the in-process test host's graphical channels:
// the connect and announce hooks, both request tables, the chat requests,
// the packets of logon, logoff, chat and quick notes, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/module/core_support.h"

using namespace core_test;
using nlohmann::json;

namespace {

// Everyone starts on chat channel 1 (option 141) with logon and logoff
// notices on (options 84 and 85).
class Agent : public ::testing::Test {
protected:
    // Options 67 and 68 replace the texts for joining and leaving a channel with fixed words that
    // the tests can look for. The host must stay declared before ann, whose initialiser uses it.
    TestHost host{host_options(6, {{67, "JOINED"}, {68, "LEFT"}})};
    int ann = on_line(host, "Ann");

    // Creates the account and logs it on. The logon frames and Ann's notice are left waiting,
    // because some tests examine them; the others must drain them first.
    int client(const std::string &id)
    {
        host.add_user(id);
        const int chan = host.client_logon(id);
        return chan;
    }
    // The argument first is a number sent along with the request; the requests tried in this file
    // are refused when it is not zero.
    json read(int chan, const std::string &name, int first = 0)
    {
        return host.client_request(chan, {{"op", "read"}, {"name", name}, {"first", first}});
    }
    // Takes text payloads only; a request that needs a record has to go through client_request
    // itself.
    json write(int chan, const std::string &name, const std::string &payload)
    {
        return host.client_request(chan, {{"op", "write"}, {"name", name}, {"payload", payload}});
    }
};

TEST_F(Agent, ConnectAnnouncesTheClientAndMarksItsChannel)
{
    const int bob = client("Bob");
    EXPECT_TRUE(usroff(bob)->channel_flags & CHF_GRAPHICAL);
    EXPECT_EQ(usroff(bob)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
    EXPECT_TRUE(has(host.take(ann), "<232|Bob|2>"));  // a new preference record
    std::vector<json> frames = host.client_frames(bob);
    ASSERT_EQ(of_type(frames, "logon").size(), 1u);
    EXPECT_TRUE(of_type(frames, "announce").empty());  // no notes: nothing to announce

    // Leaves and comes back to show the difference: the very first logon is announced with <232|,
    // later ones with <231|, because the preference record then exists.
    host.client_hangup(bob);
    EXPECT_TRUE(has(host.take(ann), "<233|Bob|1>"));
    // A returning user is announced with his logon message.
    const int again = host.client_logon("Bob");
    EXPECT_TRUE(has(host.take(ann), "<231|Bob|"));
    host.client_frames(again);
}

// The same kind of note reaches Bob in two ways: one left while he was away is announced at logon,
// one sent while he is on line comes as a packet.
TEST_F(Agent, WaitingNotesAreAnnouncedAndANewNoteArrivesAsAPacket)
{
    // The account is made without the client helper, since the first note has to be waiting before
    // Bob logs on.
    host.add_user("Bob");
    host.type(ann, "=Bob first note");
    host.take(ann);
    const int bob = host.client_logon("Bob");
    std::vector<json> announce = of_type(host.client_frames(bob), "announce");
    ASSERT_EQ(announce.size(), 1u);
    EXPECT_EQ(announce[0]["agent"], "KARVEN");
    EXPECT_EQ(announce[0]["key"], "qn");
    EXPECT_EQ(announce[0]["text"], "<239>");

    host.type(ann, "=Bob second note");
    std::vector<json> packets = of_type(host.client_frames(bob), "packet");
    // The logon frames were read above, so the one packet here belongs to the second note.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]["header"], "sau=Bob;:gqn");
    EXPECT_EQ(packets[0]["data"], "<248|Ann>");
    EXPECT_EQ(packets[0]["packet_type"], 3);
}

TEST_F(Agent, ChatLinesBothWaysAndTheChannelChange)
{
    const int bob = client("Bob");
    host.take(ann);
    host.client_frames(bob);

    json answer = write(bob, "sa:gch", "hello from the client");
    EXPECT_EQ(answer["type"], "reply");
    EXPECT_EQ(answer["status"], 1);
    EXPECT_TRUE(has(host.take(ann), "<208|Bob|hello from the client>"));
    std::vector<json> own = of_type(host.client_frames(bob), "packet");
    ASSERT_EQ(own.size(), 1u);  // the sender hears his own line
    EXPECT_EQ(own[0]["header"], "sau=Bob;:chat Bob");
    EXPECT_EQ(own[0]["data"], "hello from the client");

    host.type(ann, "!hi Bob");
    std::vector<json> packets = of_type(host.client_frames(bob), "packet");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]["header"], "sau=Bob;:chat Ann");
    EXPECT_EQ(packets[0]["data"], "hi Bob");

    EXPECT_EQ(read(bob, "sau:gch")["data"]["object"], (json{{"channel", 1}}));
    EXPECT_EQ(write(bob, "sau:cch", "2")["status"], 1);
    EXPECT_TRUE(has(host.take(ann), "<208|Bob|LEFT>"));
    packets = of_type(host.client_frames(bob), "packet");
    ASSERT_EQ(packets.size(), 1u);  // the join notice reaches the mover too
    EXPECT_EQ(packets[0]["data"], "JOINED");
    EXPECT_EQ(read(bob, "sau:gch")["data"]["object"], (json{{"channel", 2}}));

    // A busy client gets chat lines as text, not as packets.
    usroff(bob)->channel_flags |= CHF_BUSY;
    host.type(ann, "=T 2");
    host.take(ann);
    write(bob, "sa:gch", "x");
    std::vector<json> frames = host.client_frames(bob);
    // Only presence (Ann's move) comes as a packet: it is no message.
    for (const json &p : of_type(frames, "packet")) EXPECT_EQ(p["header"], "sau=Bob;:who") << p.dump();
    std::string text;
    for (const json &f : of_type(frames, "text")) text += f["text"].get<std::string>();
    EXPECT_TRUE(has(text, "<208|Ann|JOINED>")) << text;
    EXPECT_TRUE(has(text, "<208|Bob|x>")) << text;
}

// A client pages and is paged as a terminal is: the page reaches it as the
// agent's packet, and its page reaches a terminal with the same notice and
// the same refusals that P gives.
TEST_F(Agent, PagesGoBothWaysBetweenAClientAndATerminal)
{
    const int bob = client("Bob");
    host.take(ann);
    host.client_frames(bob);

    host.type(ann, "=P Bob are you there?");
    EXPECT_TRUE(has(host.take(ann), "<264|Bob>"));
    std::vector<json> packets = of_type(host.client_frames(bob), "packet");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]["header"], "sau=Bob;:page Ann");
    EXPECT_TRUE(has(packets[0]["data"].get<std::string>(), "<269|Ann|")) << packets[0];
    EXPECT_TRUE(has(packets[0]["data"].get<std::string>(), "<270|are you there?>")) << packets[0];

    json answer = host.client_request(bob, {{"op", "write"}, {"name", "sau:page"}, {"target", "Ann"}, {"payload", "yes\x1b[2J"}});
    EXPECT_EQ(answer["status"], 1);
    EXPECT_TRUE(has(answer["data"]["text"].get<std::string>(), "<264|Ann>")) << answer;
    const std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "<269|Bob|")) << got;
    EXPECT_TRUE(has(got, "<270|yes>")) << "an escape sequence from the client is dropped, as a typed one is: " << got;

    // The refusals of P: nobody of that id, a user who refuses pages.
    answer = host.client_request(bob, {{"op", "write"}, {"name", "sau:page"}, {"target", "Nobody"}, {"payload", ""}});
    EXPECT_EQ(answer["status"], 0);
    EXPECT_TRUE(has(answer["data"]["text"].get<std::string>(), "<263|Nobody>")) << answer;
    host.type(ann, "=P off");
    host.take(ann);
    answer = host.client_request(bob, {{"op", "write"}, {"name", "sau:page"}, {"target", "Ann"}, {"payload", "hi"}});
    EXPECT_EQ(answer["status"], 0);
    EXPECT_TRUE(has(answer["data"]["text"].get<std::string>(), "<265|Ann>")) << answer;
    EXPECT_FALSE(has(host.take(ann), "<269|"));

    // A busy client is not paged.
    usroff(bob)->channel_flags |= CHF_BUSY;
    host.type(ann, "=P on");
    host.type(ann, "=P Bob again");
    EXPECT_TRUE(has(host.take(ann), "<265|Bob>"));
    EXPECT_TRUE(of_type(host.client_frames(bob), "packet").empty());
}

TEST_F(Agent, HangUpIsHandledLikeATerminalHangUp)
{
    const int bob = client("Bob");
    host.take(ann);
    host.client_hangup(bob);
    EXPECT_TRUE(has(host.take(ann), "<233|Bob|1>"));
    // Afterwards the terminal command =RC must still name Bob, as it would for a caller who hung
    // up.
    host.type(ann, "=RC");
    EXPECT_TRUE(has(host.take(ann), "Bob"));
}

TEST_F(Agent, EveryRequestNameIsAnsweredExactlyOnce)
{
    const int bob = client("Bob");
    const std::vector<std::string> reads = {"sau:key", "sau:ukeys", "sau:gch",   "sau:gchu",   "sau:ai",   "sau:info",
                                            "sau:lu",  "sau:gkey1", "sau:gkey2", "sau:rpref",  "sau:gqn ", "sa:ulu",
                                            "sa:ulq",  "sa:rcl",    "sa:stat",   "sa:hours",   "sau:cda",  "sau:dca",
                                            "sa:ch",   "sa:sul",    "sau:gqn",   "sau:nothing"};
    const std::vector<std::string> writes = {"sa:gch",   "sau:wpref", "sau:wqn",  "sau:wnf",    "sau:wno",
                                             "sau:wkey", "sau:cch",   "sau:pwd",  "sau:ub",     "sau:su",
                                             "sau:dl",   "sau:kl",    "sau:pd",   "sau:ps",     "sau:sw",
                                             "sau:cd",   "sau:dc",    "sau:xfer", "sau:page", "sau:nothing"};
    // A plain user lacks the sysop keys; the others are his.
    const std::set<std::string> sysop_only = {"sau:lu", "sau:gkey1", "sau:gkey2", "sa:stat", "sa:hours",
                                              "sa:ch",  "sau:wkey",  "sau:ub",    "sau:su",  "sau:dl",
                                              "sau:kl", "sau:pd",    "sau:ps",    "sau:sw"};
    // client_request throws unless exactly one answer arrives.
    for (const std::string &name : reads) {
        SCOPED_TRACE(name);
        json a = read(bob, name);
        const bool served = name != "sau:gqn" && name != "sau:nothing" && !sysop_only.count(name);
        EXPECT_EQ(a["type"], served ? "reply" : "refused");
        EXPECT_EQ(read(bob, name, 1)["type"], "refused");  // a nonzero first argument
    }
    EXPECT_EQ(read(bob, "sau:key")["data"]["object"], (json{{"agent_key", true}, {"sysop_key", false}}));
    // Record payloads are objects of named values; the others are texts.
    const std::map<std::string, json> records = {{"sau:ps", {{"kind", "paid"}, {"amount", 5}}},
                                                 {"sau:wpref",
                                                  {{"busy", false},
                                                   {"refuse_pages", false},
                                                   {"accept_notes", true},
                                                   {"notify_logoff", false},
                                                   {"notify_logon", false},
                                                   {"invisible", false},
                                                   {"channel", 1},
                                                   {"handle", ""},
                                                   {"logon_message", ""}}},
                                                 {"sau:wqn", {{"to", "Ann"}, {"text", "hi"}}},
                                                 {"sau:xfer", {{"to", "Ann"}, {"amount", 1}}}};
    for (const std::string &name : writes) {
        SCOPED_TRACE(name);
        const auto record = records.find(name);
        json a = record != records.end()
                     ? host.client_request(bob, {{"op", "write"}, {"name", name}, {"payload", record->second}})
                     : write(bob, name, "1");
        EXPECT_EQ(a["type"], name != "sau:nothing" && !sysop_only.count(name) ? "reply" : "refused");
    }
}

TEST(AgentAccess, WithoutTheAgentKeyEveryRequestIsRefused)
{
    // Option 53 names the agent's key, and nobody holds this one. Bob can still log on; it is his
    // requests that are turned away.
    TestHost host{host_options(4, {{53, "NOSUCHKEY"}})};
    host.add_user("Bob");
    const int bob = host.client_logon("Bob");
    for (const char *name : {"sau:key", "sau:gch"}) {
        EXPECT_EQ(host.client_request(bob, {{"op", "read"}, {"name", name}})["type"], "refused");
        EXPECT_EQ(host.client_request(bob, {{"op", "write"}, {"name", name}, {"payload", "1"}})["type"], "refused");
    }
}

TEST(AgentAccess, TheSysopGetsBothKeysAndAllUserKeysAtOnce)
{
    TestHost host{host_options(4)};
    const int sysop = host.client_logon("Sysop", host.sysop_password());
    EXPECT_EQ(host.client_request(sysop, {{"op", "read"}, {"name", "sau:key"}})["data"]["object"],
              (json{{"agent_key", true}, {"sysop_key", true}}));
    EXPECT_EQ(host.client_request(sysop, {{"op", "read"}, {"name", "sau:ukeys"}})["data"]["object"],
              (json{{"mask", -1}}));
}

TEST(ClientProtocol, BadFramesAndRequestsBeforeLogonAreRefusedAndLogged)
{
    TestHostOptions o = host_options(4);
    // Set low so that a short burst of requests passes the limit.
    o.lines_per_second = 5;
    TestHost host{o};
    host.add_user("Bob");
    const int c = host.client_connect();
    EXPECT_EQ(host.client_frames(c)[0]["type"], "hello");
    EXPECT_EQ(host.client_request(c, {{"op", "read"}, {"name", "sau:key"}})["reason"], "not logged on");
    // client_send passes the text on as it is, which allows a broken frame, an unknown operation
    // and a negative id. Each of them must bring exactly one error.
    host.client_send(c, "[1,2");
    host.client_send(c, R"({"op":"fly"})");
    host.client_send(c, R"({"op":"read","id":-3,"name":"sau:key"})");
    std::vector<json> errors = host.client_frames(c);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0]["reason"], "malformed frame: not a JSON object");
    EXPECT_EQ(errors[1]["reason"], "unknown operation \"fly\"");
    // The error also has to reach the host's console, not just the client.
    EXPECT_NE(host.console().find("unknown operation"), std::string::npos);

    const int bob = host.client_logon("Bob");
    host.client_frames(bob);
    int refused = 0;
    // The host's clock is not moved during the loop, so all eight requests fall within one second:
    // five are answered and three refused.
    for (int i = 0; i < 8; ++i)
        if (host.client_request(bob, {{"op", "read"}, {"name", "sau:key"}})["type"] == "refused") ++refused;
    EXPECT_EQ(refused, 3);  // five a second
    EXPECT_NE(host.console().find("requests a second; refused"), std::string::npos);
    // Moving the clock on by a second lets requests through again, so the limit does not shut the
    // client out for good.
    host.advance(std::chrono::seconds(1));
    EXPECT_EQ(host.client_request(bob, {{"op", "read"}, {"name", "sau:key"}})["type"], "reply");
}

TEST(ClientProtocol, LogonUsesTheSameChecksAsTheTerminal)
{
    TestHost host{host_options(4)};
    host.add_user("Sue", {.account_flags = ACF_SUSPENDED});
    host.add_user("Bob");
    // One connection is used for all the attempts, so a refused logon must leave it open for the
    // next try.
    const int c = host.client_connect();
    host.client_send(c, json{{"op", "logon"}, {"user", "Bob"}, {"password", "wrong"}}.dump());
    EXPECT_EQ(of_type(host.client_frames(c), "logon")[0]["reason"], "refused");
    EXPECT_NE(host.console().find("logon refused: user id \"Bob\""), std::string::npos);
    host.advance(std::chrono::seconds(5));
    host.client_send(c, json{{"op", "logon"}, {"user", "Sue"}, {"password", "secret"}}.dump());
    EXPECT_EQ(of_type(host.client_frames(c), "logon")[0]["reason"], "suspended");

    // Bob is now on line at a terminal. The same logon is first answered with "on line" and then
    // succeeds once take_over is set.
    const int terminal = host.logon("Bob");
    host.client_send(c, json{{"op", "logon"}, {"user", "Bob"}, {"password", "secret"}}.dump());
    EXPECT_EQ(of_type(host.client_frames(c), "logon")[0]["reason"], "on line");
    host.client_send(c, json{{"op", "logon"}, {"user", "Bob"}, {"password", "secret"}, {"take_over", true}}.dump());
    EXPECT_TRUE(of_type(host.client_frames(c), "logon")[0]["ok"].get<bool>());
    // The channel may be free or already in use again, so the check is only that no terminal
    // session of Bob's is left on it. The && order matters: the account and flags are looked at
    // only for a channel that is on line.
    EXPECT_FALSE(host.on_line(terminal) && sameas(uacoff(terminal)->user_id, "Bob") &&
                 !(usroff(terminal)->channel_flags & CHF_GRAPHICAL));
}

}  // namespace

namespace {

// A client whose queue is full misses packets (they are not kept for it);
// the sender's request still succeeds and others still get theirs.
TEST_F(Agent, AFullClientQueueDropsItsPacketsOnly)
{
    const int bob = client("Bob");
    const int cat = client("Cat");
    host.take(ann);
    host.client_frames(bob);
    host.client_frames(cat);
    // Pretends that Bob's client has this much output still unsent, which counts as a full queue.
    host.client_backlog(bob, 8000);
    host.type(ann, "!while you are full");
    EXPECT_TRUE(of_type(host.client_frames(bob), "packet").empty());
    // Cat gets the same line, so the loss is Bob's alone and does not stop delivery to the others.
    EXPECT_EQ(of_type(host.client_frames(cat), "packet").size(), 1u);
    EXPECT_EQ(write(cat, "sa:gch", "still fine")["status"], 1);
    host.client_backlog(bob, 0);
    host.type(ann, "!and now");
    // Exactly one packet: the new line arrives, and the lines missed while the queue was full are
    // not sent later.
    EXPECT_EQ(of_type(host.client_frames(bob), "packet").size(), 1u);
}

}  // namespace
