// The information displays through the in-process test host with tagged
// messages: I (on line and off), AI, Q and RC.
#include <gtest/gtest.h>

#include <string>

#include "module_api/records.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// The tests look for fragments of the tagged replies, so fields that don't matter to a case may
// change freely. Each one starts a host, prepares users through account settings, commands, the
// clock or the configuration, then types the query on one channel and takes its output. Output is
// taken before a query where older text could be mistaken for the answer. A tag inside another,
// such as <489>, is a message used as an argument.
TEST(UserInfo, OnLineUser)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    int bob = on_line(host, "Bob", {.sex = 'F'});
    host.type(bob, "=UH Bobbie");
    host.type(bob, "=B");
    host.take(bob);
    host.type(ann, "=I bob");
    std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "<180|Bob|Bobbie|")) << got;
    // New user: under a minute in all and in this call.
    EXPECT_TRUE(has(got, "|<489>|F|<489>|")) << got;
    EXPECT_TRUE(has(got, "|Busy >")) << got;
}

TEST(UserInfo, OffLineUsers)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.add_user("Never");
    host.type(ann, "=I never");
    std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "<181|Never||")) << got;
    // Message 495 fills the place where an account that has called shows a time and date, as Bob's
    // does below.
    EXPECT_TRUE(has(got, "|<495>|")) << got;

    // Set before Bob logs on and left alone until he hangs up, so the time in his display is known
    // exactly.
    host.set_clock(2027, 1, 3, 14, 30);
    int bob = on_line(host, "Bob");
    host.type(bob, "=UH Bobbie");
    host.hangup(bob);
    host.type(ann, "=I Bob");
    got = host.take(ann);
    EXPECT_TRUE(has(got, "<181|Bob|Bobbie|")) << got;
    EXPECT_TRUE(has(got, "|14:30:00 01/03/27|")) << got;

    host.type(ann, "=I nobody here");
    EXPECT_TRUE(has(host.take(ann), "<258>"));
    host.type(ann, "=I");
    EXPECT_TRUE(has(host.take(ann), "<399><310>"));
}

TEST(AccountInfo, FlaggedClassLimitLinesNeedCredits)
{
    TestHost host(host_options(3));
    host.add_class("Special", CLF_FLAG10, {"USER"});
    int none = on_line(host, "Penny", {.class_name = "Special"});
    // Same class as Penny; the single free credit is what brings message 179.
    int one = on_line(host, "Rich", {.class_name = "Special", .free_credits = 1});

    host.type(none, "=AI");
    std::string got = host.take(none);
    EXPECT_TRUE(has(got, "<173>")) << got;
    EXPECT_TRUE(has(got, "<175|<489>|<489>>")) << got;
    EXPECT_FALSE(has(got, "<178|")) << got;
    EXPECT_FALSE(has(got, "<179>")) << got;

    host.type(one, "=AI");
    got = host.take(one);
    EXPECT_TRUE(has(got, "<179>")) << got;
}

// The balance in its parts, and the time it buys only when minutes cost.
TEST(AccountInfo, TheBalanceAndWhatItBuys)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann", {.paid_credits = 100, .free_credits = 25});
    host.type(ann, "=AI");
    std::string got = host.take(ann);
    // The total comes first, 100 + 25 = 125, then the paid and the free part.
    EXPECT_TRUE(has(got, "<532|125|100|25>")) << got;
    EXPECT_TRUE(has(got, "<533>")) << "nothing is charged per minute: " << got;
    EXPECT_FALSE(has(got, "<176|")) << got;
    host.hangup(ann);

    host.configure({{"charge_per_minute", "2"}});
    ann = host.logon("Ann");
    host.take(ann);
    host.type(ann, "=AI");
    got = host.take(ann);
    // 125 / 2 gives 62 whole minutes, shown as 1 hour and 2 minutes.
    EXPECT_TRUE(has(got, "<176|1|2>")) << "125 credits at 2 a minute: " << got;
    EXPECT_FALSE(has(got, "<533>")) << got;
}

TEST(OnlineList, InvisibleUsersOnlyForKeyHolders)
{
    TestHost host(host_options(3));
    host.add_user("Boss", {.keys = {"SYSOP"}});
    int boss = host.logon("Boss");
    int ann = on_line(host, "Ann");
    host.type(boss, "=IV");
    host.take(boss);
    // Ann's output is cleared as well, since IV sends a notice to the others on the chat channel.
    host.take(ann);

    host.type(ann, "=Q");
    std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "<216>")) << got;
    EXPECT_TRUE(has(got, "<217>")) << got;  // Ann herself
    // Message 218 is the row of an invisible user: Ann gets none, while Boss, who holds the SYSOP
    // key, sees it below.
    EXPECT_FALSE(has(got, "<218>")) << got;
    EXPECT_TRUE(has(got, "<219>")) << got;

    host.type(boss, "=Q");
    EXPECT_TRUE(has(host.take(boss), "<218>"));
}

struct CallCase {
    // Calls start on 3 January 2027; off_day lets one end on the next day.
    int on_hour, on_minute, off_day, off_hour, off_minute;
    const char *line_end;
};

class RecentCallsShown : public ::testing::TestWithParam<CallCase> {};

TEST_P(RecentCallsShown, ShowTheMinutesOfTheCall)
{
    const CallCase &c = GetParam();
    TestHost host(host_options(3));
    host.set_clock(2027, 1, 3, c.on_hour, c.on_minute);
    int ann = on_line(host, "Ann");
    host.type(ann, "=RC");
    std::string empty = host.take(ann);
    // Ann's own call is still open, and an open call is not listed.
    EXPECT_TRUE(has(empty, "<254>")) << empty;

    int carol = on_line(host, "Carol", {.sex = 'F'});
    // The clock has to move before the hangup, which fixes the end of the call.
    host.set_clock(2027, 1, c.off_day, c.off_hour, c.off_minute);
    host.hangup(carol);
    host.type(ann, "=RC");
    std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "<255>")) << got;
    EXPECT_TRUE(has(got, "<256|Carol")) << got;
    EXPECT_TRUE(has(got, c.line_end)) << got;
    EXPECT_TRUE(has(got, "<257>")) << got;
}

// The first call crosses midnight: 23:50 to 00:10 must give 20 minutes, not a negative number. The
// second crosses an hour, and the third ends in the minute it began and gives 0.
INSTANTIATE_TEST_SUITE_P(Calls, RecentCallsShown,
                         ::testing::Values(CallCase{23, 50, 4, 0, 10, "|F|23:50:00|00:10:00|20>"},
                                           CallCase{10, 50, 3, 11, 10, "|F|10:50:00|11:10:00|20>"},
                                           CallCase{9, 0, 3, 9, 0, "|F|09:00:00|09:00:00|0>"}));

}  // namespace
