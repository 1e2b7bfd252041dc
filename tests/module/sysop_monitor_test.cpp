// IV, ST and CH through the in-process test host with tagged messages: the
// three places invisibility lives and the notices to the chat channel, the
// usage figures against the statistics snapshot, the stored chat channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/preferences.h"
#include "module_api/host.h"
#include "server/engine/engine.h"
#include "server/tools/snapshot.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using sysop_test::exchange;
using sysop_test::without_prompt;

namespace {

// Each test types commands into a host of its own and compares the tagged replies that take
// returns and clears. Room puts Sysop, Ann and Bob on line, moves Bob to chat channel 2 and throws
// the setup's output away, so later takes show just what a test caused. The IV tests also look at
// the channel flag, the account flag and the stored preference. The ST tests write their figures
// straight into sv2 and sv3, after the logon; Snapshot needs take_snapshot before
// stats_after_restart.
struct Room {
    TestHost host{host_options(5)};
    // Members are initialised in the order they are declared, so the host has to stay above the
    // channel numbers its calls return.
    int sysop = host.logon("Sysop");
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob");
    Room()
    {
        host.type(bob, "=T 2");
        for (int c : {sysop, ann, bob}) host.take(c);
    }
    std::string say(const std::string &line) { return exchange(host, sysop, line); }
};

TEST(Invisible, TwiceTellsTheChannelItLeftThenCameBack)
{
    Room r;
    // The caller's own channel is not skipped: he is told about himself too.
    EXPECT_EQ(r.say("=IV"), "<163><208|Sysop|<542>>");
    EXPECT_EQ(without_prompt(r.host.take(r.ann)), "<208|Sysop|<542>>");
    // Bob is on chat channel 2, so a notice meant for channel 1 must not reach him.
    EXPECT_EQ(r.host.take(r.bob), "");
    EXPECT_TRUE(usroff(r.sysop)->channel_flags & CHF_INVISIBLE);
    EXPECT_TRUE(uacoff(r.sysop)->account_flags & ACF_INVISIBLE);
    user_prefs p{};
    ASSERT_TRUE(read_prefs("Sysop", p));
    EXPECT_EQ(p.invisible, 1);

    EXPECT_EQ(r.say("=IV"), "<164><208|Sysop|<541>>");
    EXPECT_EQ(without_prompt(r.host.take(r.ann)), "<208|Sysop|<541>>");
    EXPECT_FALSE(usroff(r.sysop)->channel_flags & CHF_INVISIBLE);
    EXPECT_FALSE(uacoff(r.sysop)->account_flags & ACF_INVISIBLE);
    // Read again from the file: p still holds the 1 of the first toggle.
    ASSERT_TRUE(read_prefs("Sysop", p));
    EXPECT_EQ(p.invisible, 0);
}

TEST(Invisible, ABusyMemberIsToldToo)
{
    Room r;
    r.host.type(r.ann, "=B");
    r.host.take(r.ann);
    r.say("=IV");
    EXPECT_TRUE(has(r.host.take(r.ann), "<208|Sysop|<542>>"));
}

TEST(Invisible, OnChannelZeroNobodyIsTold)
{
    Room r;
    r.host.type(r.ann, "=T 0");
    r.host.type(r.sysop, "=T 0");
    r.host.take(r.ann);
    r.host.take(r.sysop);
    // Sysop and Ann share channel 0 here, yet the reply comes without the 208 notice, in both
    // directions.
    EXPECT_EQ(r.say("=IV"), "<163>");
    EXPECT_EQ(r.say("=IV"), "<164>");
    EXPECT_EQ(r.host.take(r.ann), "");
    EXPECT_EQ(r.host.take(r.bob), "");
}

TEST(Invisible, LastsToTheNextLogon)
{
    Room r;
    r.say("=IV");
    r.host.hangup(r.sysop);
    int again = r.host.logon("Sysop");
    // The flag comes back in a new session, so it was kept outside the one that ended.
    EXPECT_TRUE(usroff(again)->channel_flags & CHF_INVISIBLE);
    r.host.take(again);
    r.host.type(again, "=IV");
    EXPECT_TRUE(has(r.host.take(again), "<164>"));
    r.host.hangup(again);
    again = r.host.logon("Sysop");
    EXPECT_FALSE(usroff(again)->channel_flags & CHF_INVISIBLE);
}

TEST(Invisible, WithoutAPreferenceRecordNothingHappens)
{
    Room r;
    {
        dfa_file *f = dfaOpen("KARVENB.DAT", sizeof(user_prefs), nullptr);
        dfaSetBlk(f);
        user_prefs p{};
        // dfaDelete is given no key: it works on the record this call found, in the file dfaSetBlk
        // made current.
        ASSERT_TRUE(dfaAcqLock(&p, "Sysop", 0, DFA_EQUAL, 0));
        dfaDelete();
        dfaRstBlk();
        dfaClose(f);
    }
    // All or nothing: without the record there is no reply, no flag and no notice.
    EXPECT_EQ(r.say("=IV"), "");
    EXPECT_FALSE(usroff(r.sysop)->channel_flags & CHF_INVISIBLE);
    EXPECT_EQ(r.host.take(r.ann), "");
}

TEST(ChatMonitor, ListsTheStoredChannelOfEveryChannelsUser)
{
    Room r;
    EXPECT_EQ(r.say("=CH"), "<193><194|Sysop|1><194|Ann|1><194|Bob|2>");
    r.host.hangup(r.ann);
    EXPECT_FALSE(has(r.say("=ch"), "<194|Ann|"));
}

// ---- ST ----------------------------------------------------------------------------

void clear_blocks()
{
    std::memset(sv3->usage_seconds, 0, sizeof sv3->usage_seconds);
    std::memset(sv3->usage_counts, 0, sizeof sv3->usage_counts);
}

struct StatsCase {
    uint32_t seconds;
    const char *hours;
};

class StatsRounding : public ::testing::TestWithParam<StatsCase> {};

// No snapshot: every figure since the snapshot is the total.
TEST_P(StatsRounding, ToTheNearestHourWithoutASnapshot)
{
    const StatsCase &c = GetParam();
    TestHost host(host_options(2));
    int sysop = host.logon("Sysop");
    clear_blocks();
    // Spread over cells: the sum is rounded, not each cell.
    sv3->usage_seconds[0][0] = c.seconds - 1;
    // For 1800 the cells hold 1799 and 1. Rounded one by one both give 0 hours; the sum gives 1.
    sv3->usage_seconds[6][23] = 1;
    sv3->usage_counts[3][4] = 7;
    sv3->usage_counts[15][0] = 2;
    // Four different values show which counter lands in which place of message 261; equal ones
    // would hide a swap.
    sv2->system_count_1 = 11;
    sv2->system_count_2 = 22;
    sv2->system_count_3 = 33;
    sv2->system_count_4 = 44;
    host.take(sysop);
    host.type(sysop, "=ST");
    EXPECT_EQ(without_prompt(host.take(sysop)),
              "<261|" + std::string(c.hours) + "|" + c.hours + "|9|11|33|44|44|22|22>");
}

// Each pair sits on both sides of a half hour: 1799 seconds round down to 0 and 1800 up to 1, 5399
// down to 1 and 5400 up to 2.
INSTANTIATE_TEST_SUITE_P(Seconds, StatsRounding,
                         ::testing::Values(StatsCase{1799, "0"}, StatsCase{1800, "1"}, StatsCase{5399, "1"},
                                           StatsCase{5400, "2"}));

struct Snapshot {
    TestHost host{host_options(2)};
    // Blocks as they stand when the snapshot is taken.
    void take_snapshot()
    {
        host.logon("Sysop");
        clear_blocks();
        sv3->usage_seconds[1][10] = 7200;
        sv3->usage_counts[1][10] = 5;
        sv2->system_count_2 = 3;
        sv2->system_count_4 = 100;
        karven::host::write_statistics(*sv2, *sv3);
        karven::host::write_snapshot();
    }
    std::string stats_after_restart(int more_seconds)
    {
        host.restart();
        int sysop = host.logon("Sysop");
        // The logon itself was counted: only the cells set here count.
        clear_blocks();
        // With 1800 more this is 9000 seconds, 2.5 hours, shown as 3; the 1800 since the snapshot
        // show as 1.
        sv3->usage_seconds[1][10] = static_cast<uint32_t>(7200 + more_seconds);
        sv3->usage_counts[1][10] = 9;
        sv2->system_count_2 = 8;
        sv2->system_count_4 = 160;
        host.take(sysop);
        host.type(sysop, "=ST");
        return without_prompt(host.take(sysop));
    }
};

TEST(Stats, FiguresSinceTheSnapshot)
{
    Snapshot s;
    s.take_snapshot();
    const std::string got = s.stats_after_restart(1800);
    // The hourly tables and counters 2 and 4 are taken against the snapshot.
    EXPECT_TRUE(got.starts_with("<261|1|3|4|")) << got;
    // Counter 4 gives 160 - 100 = 60 and then its total; counter 2 gives its total 8 first and
    // then 8 - 3 = 5.
    EXPECT_TRUE(got.ends_with("|60|160|8|5>")) << got;
}

TEST(Stats, ASnapshotOfAnotherDayKeepsOnlyTheCounterDifferences)
{
    Snapshot s;
    s.take_snapshot();
    // The clock moves after the snapshot and before the restart. The hourly figures then fall back
    // to the totals, 3 hours and 9 instead of 1 and 4.
    s.host.set_clock(2027, 1, 4, 12, 0);
    const std::string got = s.stats_after_restart(1800);
    EXPECT_TRUE(got.starts_with("<261|3|3|9|")) << got;
    EXPECT_TRUE(got.ends_with("|60|160|8|5>")) << got;
}

}  // namespace
