// The global chat through the in-process test host with tagged messages:
// who receives a chat line, the channel list, the leave and join notices.
#include <gtest/gtest.h>

#include <string>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Everyone starts on channel 1 (option 141).
class Chat : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the host has to stay above the
    // users who log on to it.
    TestHost host{host_options(6)};
    int ann = on_line(host, "Ann");
    int ben = on_line(host, "Ben");
    int cat = on_line(host, "Cat");
    int dan = on_line(host, "Dan");

    // Logging on produces output of its own. Emptying it here lets a test match on any <208|
    // without catching something older.
    void SetUp() override { take_all(); }
    void take_all()
    {
        for (int c : {ann, ben, cat, dan}) host.take(c);
    }
};

TEST_F(Chat, LineReachesActiveNotBusyMembersOfTheChannelOnly)
{
    host.type(cat, "=B");
    host.type(dan, "=T 2");
    // The commands above may bring output to the others, and the checks for silence below need
    // empty buffers.
    take_all();

    host.type(ann, "!hello there");
    const std::string line = "<208|Ann|hello there>";
    // The sender receives her own line in the same form as the other members.
    EXPECT_TRUE(has(host.take(ann), line));
    EXPECT_TRUE(has(host.take(ben), line));
    EXPECT_FALSE(has(host.take(cat), "<208|"));
    EXPECT_FALSE(has(host.take(dan), "<208|"));
}

TEST_F(Chat, PrefixAloneListsTheChannelWithoutInvisibleUsers)
{
    host.type(dan, "=T 2");
    host.type(cat, "=B");
    take_all();
    host.type(ben, "!");
    std::string got = host.take(ben);
    EXPECT_TRUE(has(got, "<191|1>")) << got;
    EXPECT_TRUE(has(got, "<192|Ann>"));
    EXPECT_TRUE(has(got, "<192|Ben>"));
    EXPECT_TRUE(has(got, "<192|Cat>"));  // busy users are still members
    EXPECT_FALSE(has(got, "<192|Dan>"));
}

TEST_F(Chat, MovingSendsLeaveAndJoinNotices)
{
    host.type(dan, "=T 5");
    take_all();
    host.type(cat, "=B");  // busy terminal users still hear of moves
    take_all();

    host.type(ann, "=T 5");
    EXPECT_TRUE(has(host.take(ben), "<208|Ann|<542>>"));
    EXPECT_TRUE(has(host.take(cat), "<208|Ann|<542>>"));
    EXPECT_TRUE(has(host.take(dan), "<208|Ann|<541>>"));
    EXPECT_FALSE(has(host.take(ann), "<208|"));

    // The same channel again: nobody is told.
    host.type(ann, "=T 5");
    for (int c : {ann, ben, cat, dan}) EXPECT_FALSE(has(host.take(c), "<208|"));
}

TEST_F(Chat, ChannelZeroHasOnlyOneSideOfNotices)
{
    host.type(ann, "=T 0");
    EXPECT_TRUE(has(host.take(ben), "<208|Ann|<542>>"));
    host.type(dan, "=T 5");
    take_all();

    host.type(ann, "=T 5");
    EXPECT_TRUE(has(host.take(dan), "<208|Ann|<541>>"));
    EXPECT_FALSE(has(host.take(ben), "<208|"));

    host.type(ann, "=T 0");
    EXPECT_TRUE(has(host.take(dan), "<208|Ann|<542>>"));
    EXPECT_FALSE(has(host.take(ben), "<208|"));

    // Off every channel the line goes nowhere and nothing is answered.
    host.type(ann, "!anyone?");
    for (int c : {ann, ben, cat, dan}) EXPECT_FALSE(has(host.take(c), "<")) << c;
}

TEST_F(Chat, LongLineIsCutTo254Characters)
{
    std::string text(300, 'x');
    // A running alphabet shows where the cut falls, which 300 equal letters would not. The last
    // letter kept is index 253, 253 % 26 = 19, a 't'. The ">" expected right after it proves that
    // nothing follows, and the "!" does not count towards the 254.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    host.type(ann, "!" + text);
    std::string got = host.take(ben);
    EXPECT_TRUE(has(got, "<208|Ann|" + text.substr(0, 254) + ">")) << got;
}

TEST(ChatInvisible, InvisibleUserIsSilentAndUnlisted)
{
    TestHost host(host_options(4));
    int boss = on_line(host, "Boss", {.keys = {"SYSOP"}});
    int ann = on_line(host, "Ann");
    host.type(boss, "=IV");
    host.take(boss);
    host.take(ann);

    host.type(boss, "!hello");
    EXPECT_TRUE(has(host.take(boss), "<195>"));
    EXPECT_FALSE(has(host.take(ann), "<208|"));

    host.type(ann, "!");
    EXPECT_FALSE(has(host.take(ann), "<192|Boss>"));

    host.type(boss, "=T 7");
    // Ann is on channel 1, so she would hear both the departure and the return if an invisible
    // user's moves were announced.
    host.type(boss, "=T 1");
    EXPECT_FALSE(has(host.take(ann), "<208|"));
}

TEST(ChatInvisible, InvisibleUserMayChatWhenAllowed)
{
    // Option 102 lifts the refusal <195> of the test above; the line then carries the invisible
    // user's name.
    TestHost host(host_options(4, {{102, "yes"}}));
    int boss = on_line(host, "Boss", {.keys = {"SYSOP"}});
    int ann = on_line(host, "Ann");
    host.type(boss, "=IV");
    host.take(boss);
    host.take(ann);
    host.type(boss, "!psst");
    EXPECT_TRUE(has(host.take(ann), "<208|Boss|psst>"));
}

TEST(ChatScumbag, KeyHolderIsTakenOffChannel77)
{
    // Option 141 would start both users on 77. Ann, without the key, stays there and would hear
    // Rat if he did too.
    TestHost host(host_options(4, {{141, "77"}}));
    int rat = on_line(host, "Rat", {.keys = {"SCUMBAG"}});
    int ann = on_line(host, "Ann");
    host.take(rat);
    host.take(ann);

    host.type(rat, "!hello");
    EXPECT_FALSE(has(host.take(ann), "<208|"));
    host.type(rat, "!");
    EXPECT_TRUE(has(host.take(rat), "<191|0>"));

    // He cannot choose 77 again, but any other channel.
    host.type(rat, "=T 77");
    host.type(rat, "!");
    // The refused choice leaves him where he was, on channel 0, and does not put him back on a
    // default.
    EXPECT_TRUE(has(host.take(rat), "<191|0>"));
    host.type(rat, "=T 78");
    host.type(rat, "!");
    EXPECT_TRUE(has(host.take(rat), "<191|78>"));
}

TEST_F(Chat, TheHighestHeldChannelHearsTheLineAfterLowerOnesLeft)
{
    // Ben and Cat logged on between Ann and Dan, so their going leaves a gap. Delivery bounded by
    // the number of users still on, two, would stop short of Dan.
    host.hangup(ben);
    host.hangup(cat);
    host.take(ann);
    host.take(dan);
    host.type(ann, "!still here?");
    EXPECT_TRUE(has(host.take(dan), "<208|Ann|still here?>"));
    host.type(dan, "!yes");
    EXPECT_TRUE(has(host.take(ann), "<208|Dan|yes>"));
}

}  // namespace
