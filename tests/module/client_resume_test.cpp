// A graphical client whose socket is cut comes back with its resume token:
// the same session goes on, what was pushed meanwhile arrives once each and
// in order, and nobody hears of the gap; a client that leaves, a wrong or
// used token, and one that does not come back in time end as hang-ups do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module/core_support.h"

using namespace core_test;
using nlohmann::json;

namespace {

// Packets of messages: presence is no message, and is sent as it likes.
std::vector<json> messages(const std::vector<json> &frames)
{
    std::vector<json> out;
    for (const json &p : of_type(frames, "packet"))
        if (p["header"] != "sau=Bob;:who") out.push_back(p);
    return out;
}

// Ann types at a terminal; Bob is the graphical client.  Logon and logoff
// notices on (options 84, 85), both on chat channel 1.
class Resume : public ::testing::Test {
protected:
    TestHost host{host_options(6, {{67, "JOINED"}, {68, "LEFT"}})};
    int ann = -1;
    int bob = -1;
    std::string token;

    void SetUp() override
    {
        host.add_user("Ann");
        host.add_user("Bob");
        start();
    }

    // Again after configure(), which starts the host anew.
    void start()
    {
        ann = host.logon("Ann");
        bob = host.client_connect();
        json answer = logon(bob, {{"op", "logon"}, {"user", "Bob"}, {"password", "secret"}});
        ASSERT_EQ(answer["ok"], true) << answer;
        token = answer.value("resume", "");
        host.take(ann);
    }

    // The logon answer; what came after it is left in `after`.
    json logon(int chan, const json &frame)
    {
        host.client_send(chan, frame.dump());
        json answer;
        after.clear();
        for (json &f : host.client_frames(chan)) {
            if (f.value("type", "") == "logon" && answer.is_null())
                answer = f;
            else if (!answer.is_null())
                after.push_back(f);
        }
        EXPECT_FALSE(answer.is_null());
        return answer;
    }
    std::vector<json> after;

    // A new connection that offers the token `with`.
    json come_back(const std::string &with, int &back)
    {
        back = host.client_connect();
        host.client_frames(back);  // the hello
        return logon(back, {{"op", "logon"}, {"resume", with}});
    }
};

TEST_F(Resume, TheSessionGoesOnAndGetsWhatItMissedOnceInOrder)
{
    ASSERT_EQ(token.size(), 64u);
    host.client_cut(bob);
    for (const char *line : {"!one", "!two", "!three"}) host.type(ann, line);
    host.type(ann, "=Bob a note meanwhile");
    const std::string ann_saw = host.take(ann);
    EXPECT_FALSE(has(ann_saw, "<233|Bob")) << ann_saw;  // no hang-up notice
    host.advance(std::chrono::seconds(60));

    int back = -1;
    json answer = come_back(token, back);
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["resumed"], true);
    EXPECT_EQ(answer["resume_seconds"], 120);
    ASSERT_TRUE(answer["resume"].is_string());
    EXPECT_NE(answer["resume"], token);
    EXPECT_FALSE(answer.contains("dropped"));

    std::vector<json> got = messages(after);
    ASSERT_EQ(got.size(), 4u) << json(got).dump();
    const char *lines[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i]["header"], "sau=Bob;:chat Ann");
        EXPECT_EQ(got[i]["data"], lines[i]);
    }
    EXPECT_EQ(got[3]["header"], "sau=Bob;:gqn");
    // Nothing comes twice, and the session is the one that went on.
    EXPECT_TRUE(messages(host.client_frames(back)).empty());
    EXPECT_EQ(host.client_request(back, {{"op", "write"}, {"name", "sa:gch"}, {"payload", "back"}})["status"], 1);
    const std::string later = host.take(ann);
    EXPECT_TRUE(has(later, "<208|Bob|back>")) << later;
    EXPECT_FALSE(has(later, "<231|Bob") || has(later, "<233|Bob")) << later;
    host.client_send(back, R"({"op":"logoff"})");
    host.take(ann);
    host.type(ann, "=RC");
    const std::string rc = host.take(ann);
    ASSERT_NE(rc.find("Bob"), std::string::npos) << rc;
    EXPECT_EQ(rc.find("Bob"), rc.rfind("Bob")) << rc;  // one call

    // A token serves once.
    int again = -1;
    EXPECT_EQ(come_back(token, again)["reason"], "no such session");
}

TEST_F(Resume, TokensThatResumeNothing)
{
    std::string wrong = token;
    wrong[63] = wrong[63] == '0' ? '1' : '0';
    host.client_cut(bob);
    for (const std::string &t : {wrong, token.substr(0, 16), std::string(64, '0'), std::string()}) {
        SCOPED_TRACE(t);
        int other = -1;
        json answer = come_back(t, other);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["reason"], "no such session");
        // Nothing was logged on.
        EXPECT_EQ(host.client_request(other, {{"op", "read"}, {"name", "sau:gch"}})["type"], "refused");
        host.client_hangup(other);
    }
    int other = host.client_connect();
    host.client_send(other, R"({"op":"logon","resume":12})");
    EXPECT_EQ(of_type(host.client_frames(other), "error").size(), 1u);
    // The right one still works after all that.
    int back = -1;
    EXPECT_EQ(come_back(token, back)["ok"], true);
}

TEST_F(Resume, NotBackInTimeTheSessionEndsAsAHangUp)
{
    host.client_cut(bob);
    host.advance(std::chrono::seconds(119));
    EXPECT_FALSE(has(host.take(ann), "<233|Bob"));
    host.advance(std::chrono::seconds(2));
    EXPECT_TRUE(has(host.take(ann), "<233|Bob|1>"));
    int back = -1;
    EXPECT_EQ(come_back(token, back)["reason"], "no such session");
}

TEST_F(Resume, AClientThatLeavesEndsAtOnce)
{
    host.client_hangup(bob);  // its own close
    EXPECT_TRUE(has(host.take(ann), "<233|Bob|1>"));
    int back = -1;
    EXPECT_EQ(come_back(token, back)["reason"], "no such session");

    // So does one that logs off.
    const int carl = host.client_logon("Bob");
    host.take(ann);
    host.client_send(carl, R"({"op":"logoff"})");
    EXPECT_TRUE(has(host.take(ann), "<233|Bob"));
}

TEST_F(Resume, APasswordLogonTakesAWaitingSessionOver)
{
    host.client_cut(bob);
    const int again = host.client_connect();
    json answer = logon(again, {{"op", "logon"}, {"user", "Bob"}, {"password", "secret"}});
    EXPECT_EQ(answer["ok"], true) << answer;  // not "on line"
    EXPECT_TRUE(answer["resume"].is_string());
    int back = -1;
    EXPECT_EQ(come_back(token, back)["reason"], "no such session");
    // The session taken over is gone: its grace running out says nothing.
    host.take(ann);
    host.advance(std::chrono::seconds(121));
    EXPECT_FALSE(has(host.take(ann), "<233|Bob"));
    EXPECT_EQ(host.client_request(again, {{"op", "read"}, {"name", "sau:gch"}})["type"], "reply");

    // A session whose client is still there is not taken without asking.
    const int third = host.client_connect();
    EXPECT_EQ(logon(third, {{"op", "logon"}, {"user", "Bob"}, {"password", "secret"}})["reason"], "on line");
}

TEST_F(Resume, ComingBackBeforeTheHostSawTheCutLetsTheOldSocketGo)
{
    int back = -1;
    ASSERT_EQ(come_back(token, back)["ok"], true);
    host.type(ann, "!after the move");
    EXPECT_EQ(messages(host.client_frames(back)).size(), 1u);
    EXPECT_TRUE(messages(host.client_frames(bob)).empty());
    // The old socket's end, now seen, is not the session's.
    host.client_cut(bob);
    host.advance(std::chrono::seconds(121));
    EXPECT_FALSE(has(host.take(ann), "<233|Bob"));
    host.type(ann, "!still there");
    EXPECT_EQ(messages(host.client_frames(back)).size(), 1u);
}

TEST_F(Resume, WhatFindsNoRoomIsCountedAndTheRestComesInOrder)
{
    host.configure({{"output_queue_bytes", "4096"}});
    start();
    host.client_cut(bob);
    const int lines = 60;
    for (int i = 0; i < lines; ++i) host.type(ann, "!line " + std::to_string(i) + " " + std::string(40, 'x'));
    int back = -1;
    json answer = come_back(token, back);
    ASSERT_EQ(answer["ok"], true);
    ASSERT_TRUE(answer["dropped"].is_number_unsigned()) << answer;
    std::vector<json> got = messages(after);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size() + answer["dropped"].get<std::size_t>(), static_cast<std::size_t>(lines));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i]["data"].get<std::string>().rfind("line " + std::to_string(i) + " ", 0), 0u) << got[i];
}

TEST_F(Resume, NoGraceNoToken)
{
    host.configure({{"client_resume_seconds", "0"}});
    start();
    EXPECT_TRUE(token.empty());
    host.client_cut(bob);
    EXPECT_TRUE(has(host.take(ann), "<233|Bob|1>"));
}

}  // namespace
