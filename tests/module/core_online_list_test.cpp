// The paced who's-online list: a reader with little output room gets the
// list in slices, continued by status 240 during logon and by the one-second
// kick afterwards, with nothing lost and nothing repeated.
#include <chrono>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Puts ten users on line and checks the list a further reader gets when his channel has only 168
// bytes of output room. The paced tests drain the channel, take what came and add it to one string
// until the list is done; the message tags counted in that string show whether a line was lost or
// repeated. The other tests ask for short lists with =U and check which users and channel states
// get a line, and one types a command while a list is still running.
constexpr int users_before = 10;

void fill(TestHost &host)
{
    for (int i = 0; i < users_before; ++i) on_line(host, "User" + std::to_string(i));
}

// Zed logs on behind users_before others with 168 bytes of output room, so
// the logon list must come in slices.
int logon_with_little_room(TestHost &host)
{
    fill(host);
    host.add_user("Zed");
    int zed = host.connect();
    host.take(zed);
    host.hold(zed, 168);
    host.type(zed, "Zed");
    host.type(zed, "secret");
    return zed;
}

TEST(PacedList, AtLogonWithLittleRoomContinuesOnStatus240UntilComplete)
{
    TestHost host(host_options(12, {{66, "yes"}, {121, "128"}}));
    int zed = logon_with_little_room(host);
    std::string all;
    int slices = 0;
    // The limit of 100 rounds lets a list that never continues fail at the state check below
    // instead of hanging the test.
    for (int i = 0; i < 100 && usroff(zed)->channel_state != CHS_ACTIVE; ++i) {
        host.drain(zed);
        std::string got = host.take(zed);
        if (has(got, "<212>")) ++slices;
        all += got;
    }
    // The loop stops as soon as the state is active, so output still waiting needs one more drain
    // and take to be counted.
    host.drain(zed);
    all += host.take(zed);
    EXPECT_EQ(usroff(zed)->channel_state, static_cast<uint32_t>(CHS_ACTIVE)) << "the logon never finished";
    EXPECT_EQ(count_of(all, "<210|"), 1);
    EXPECT_EQ(count_of(all, "<212>"), users_before + 1) << all;
    EXPECT_GT(slices, 1) << "the list was not paced: " << all;
}

TEST(PacedList, TheUCommandWithLittleRoomContinuesOnTheKick)
{
    TestHost host(host_options(12, {{121, "128"}}));
    fill(host);
    int ann = on_line(host, "Ann");
    host.hold(ann, 168);
    host.type(ann, "=U");
    std::string all;
    int slices = 0;
    // Ann is already active, so only the count of lines shows the end: 10 others and herself. The
    // clock must move in each round, as the kick is what sends the next slice.
    for (int i = 0; i < 100 && count_of(all, "<212>") < users_before + 1; ++i) {
        host.drain(ann);
        std::string got = host.take(ann);
        if (has(got, "<212>")) ++slices;
        all += got;
        host.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(count_of(all, "<210|"), 1);
    EXPECT_EQ(count_of(all, "<212>"), users_before + 1) << all;
    EXPECT_GT(slices, 1);
    // Complete: later kicks add nothing.
    host.advance(std::chrono::seconds(3));
    host.drain(ann);
    EXPECT_FALSE(has(host.take(ann), "<212>"));
}

TEST(PacedList, AListThatFitsIsShownAtOnce)
{
    TestHost host(host_options(4));
    on_line(host, "Ben");
    int ann = on_line(host, "Ann");
    host.type(ann, "=U");
    std::string out = host.take(ann);
    EXPECT_EQ(count_of(out, "<212>"), 2);
    EXPECT_FALSE(has(out, "<215>"));
}

TEST(PacedList, InvisibleUsersOnlyForHoldersOfTheKeyOfOption51)
{
    TestHost host(host_options(4));
    int ghost = on_line(host, "Ghost");
    // Set straight on the channel after the logon. Ann then counts herself and Boss, while Boss
    // gets those 2 and Ghost under <211>.
    usroff(ghost)->channel_flags |= CHF_INVISIBLE;
    int ann = on_line(host, "Ann");
    TestAccount sysop;
    sysop.keys = {"SYSOP"};
    int boss = on_line(host, "Boss", sysop);
    host.type(ann, "=U");
    std::string seen = host.take(ann);
    EXPECT_EQ(count_of(seen, "<212>"), 2);
    EXPECT_FALSE(has(seen, "<211>"));
    host.type(boss, "=U");
    seen = host.take(boss);
    EXPECT_EQ(count_of(seen, "<212>"), 2);
    EXPECT_EQ(count_of(seen, "<211>"), 1);
}

TEST(PacedList, ChannelStatesAndOption105)
{
    struct {
        uint32_t state;
        const char *count_class2;
        const char *shown;
    } cases[] = {
        {CHS_RESERVED1, "no", "<213|"},
        {CHS_RESERVED3, "no", "<214|"},
        {CHS_CLASS2, "yes", "<212>"},
        {CHS_CLASS2, "no", nullptr},
    };
    for (auto &c : cases) {
        TestHost host(host_options(3, {{105, c.count_class2}}));
        int ann = on_line(host, "Ann");
        int spare = nterms - 1;
        ASSERT_EQ(usroff(spare)->channel_state, static_cast<uint32_t>(CHS_FREE));
        usroff(spare)->channel_state = c.state;
        host.type(ann, "=U");
        std::string out = host.take(ann);
        usroff(spare)->channel_state = CHS_FREE;
        // A null tag means the spare channel gets no line: the one <212> is Ann's own, and there
        // are 2 when the channel is listed as well.
        if (c.shown == nullptr) {
            EXPECT_EQ(count_of(out, "<212>"), 1) << c.state;
        } else if (std::string(c.shown) == "<212>") {
            EXPECT_EQ(count_of(out, "<212>"), 2) << c.state;
        } else {
            EXPECT_EQ(count_of(out, c.shown), 1) << out;
        }
    }
}

}  // namespace

namespace {

TEST(PacedList, TableCommandsWaitWhileTheLogonListRuns)
{
    TestHost host(host_options(12, {{66, "yes"}, {121, "128"}}));
    int zed = logon_with_little_room(host);
    // Were the list already finished here, the command would meet an ordinary channel and the test
    // would prove nothing.
    ASSERT_EQ(usroff(zed)->channel_state, static_cast<uint32_t>(CHS_LOGON));
    host.type(zed, "=H");
    host.release(zed);
    std::string out = host.take(zed);
    EXPECT_TRUE(has(out, "<147>")) << out;
    EXPECT_FALSE(has(out, "<352>"));
}

}  // namespace
