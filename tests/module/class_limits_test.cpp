// What a class makes the host do on the in-process test host with its
// settable clock: time per call and per day, the charge per minute within
// the credit limit, the same rule for the module's credit tests, the days
// counted down by the daily cleanup with the move to the next class, and
// the cleanup done once per day across restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/accounts/account_service.h"
#include "server/accounts/admin.h"
#include "server/common/test_clock.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using karven::host::ClassChange;
using std::chrono::seconds;

namespace {

void limits(const std::string &name, const ClassChange &change)
{
    karven::host::change_class(name, change, !karven::host::class_exists(name), "test");
}

long credits_of(const std::string &id)
{
    const auto b = karven::host::credit_balance(id);
    return b->paid + b->free;
}

account_rec stored(const std::string &id)
{
    account_rec rec{};
    EXPECT_TRUE(karven::host::load_account(id, rec));
    return rec;
}

std::string class_of(const std::string &id)
{
    const account_rec rec = stored(id);
    return std::string(rec.class_name, strnlen(rec.class_name, KEYSIZ));
}

// Logs on at the host's prompts; what the caller saw.
std::string call(TestHost &host, const std::string &id, int &chan)
{
    chan = host.connect();
    host.type(chan, id);
    host.type(chan, "secret");
    return host.take(chan);
}

// Seconds on line until the channel is hung up (at most `most`), with
// everything it was shown meanwhile.
std::string stay(TestHost &host, int chan, int most, int &lasted)
{
    std::string seen;
    for (lasted = 0; lasted < most && host.on_line(chan); ++lasted) {
        host.advance(seconds(1));
        seen += host.take(chan);
    }
    return seen;
}

// Ann in a class of 3 minutes a day, on line from the given time on.
int daily_caller(TestHost &host, int hour, int minute)
{
    host.set_clock(2027, 1, 3, hour, minute);
    limits("DAILY", {.second_minute_limit = 3});
    host.add_user("Ann", {.class_name = "DAILY"});
    int ann = 0;
    call(host, "Ann", ann);
    return ann;
}

TEST(ClassLimits, TheFirstLimitWarnsAndEndsTheCallWithItsReason)
{
    TestHost host(host_options(4));
    limits("SHORT", {.first_minute_limit = 2});
    host.add_user("Ann", {.class_name = "SHORT"});
    const int ann = host.logon("Ann");
    host.take(ann);
    host.advance(seconds(1));
    EXPECT_TRUE(has(host.take(ann), "You have 2 minutes left in this call."));
    host.advance(seconds(58));
    EXPECT_EQ(host.take(ann), "");
    host.advance(seconds(1));
    EXPECT_TRUE(has(host.take(ann), "You have 1 minute left in this call."));
    int lasted = 0;
    const std::string end = stay(host, ann, 90, lasted);
    EXPECT_TRUE(has(end, "Your time for this call is up.")) << end;
    EXPECT_EQ(lasted, 60);
    EXPECT_FALSE(host.on_line(ann));
    EXPECT_EQ(stored("Ann").time_used, 120u);
}

TEST(ClassLimits, TheDayLimitRefusesTheCallAfterItWasUsedAndAdmitsHimTomorrow)
{
    TestHost host(host_options(4));
    int ann = daily_caller(host, 22, 0);
    host.advance(seconds(120));
    host.hangup(ann);
    EXPECT_EQ(stored("Ann").time_used, 120u);

    call(host, "Ann", ann);
    host.advance(seconds(1));
    EXPECT_TRUE(has(host.take(ann), "You have 1 minute left of your time for today."));
    int lasted = 0;
    EXPECT_TRUE(has(stay(host, ann, 90, lasted), "Your time for today is used up."));
    EXPECT_EQ(lasted, 59);

    const std::string refused = call(host, "Ann", ann);
    EXPECT_TRUE(has(refused, "Your time for today is used up. Please call again tomorrow.")) << refused;
    EXPECT_FALSE(usroff(ann)->channel_state == CHS_ACTIVE);
    host.hangup(ann);

    host.set_clock(2027, 1, 3, 23, 59, 50);
    host.advance(seconds(15));
    EXPECT_EQ(stored("Ann").time_used, 0u);
    call(host, "Ann", ann);
    EXPECT_EQ(usroff(ann)->channel_state, CHS_ACTIVE);
}

// A second logon that the class refuses is no take-over: the session on
// line is neither told nor dropped.
TEST(ClassLimits, ATakeOverTheClassRefusesLeavesTheSessionOnLine)
{
    TestHost host(host_options(4));
    const int ann = daily_caller(host, 22, 0);
    host.take(ann);
    // Today's time as the account has it (from an earlier call), not as the
    // session on line counts it.
    account_rec rec = stored("Ann");
    rec.time_used = 180;
    ASSERT_TRUE(karven::host::store_account(rec));

    int again = 0;
    EXPECT_TRUE(has(call(host, "Ann", again), "Take that session over (Y/N)?"));
    host.type(again, "y");
    const std::string refused = host.take(again);
    EXPECT_TRUE(has(refused, "Your time for today is used up.")) << refused;
    EXPECT_TRUE(host.on_line(ann));
    EXPECT_FALSE(has(host.take(ann), "taken over")) << "the session on line is not told";
    EXPECT_FALSE(usroff(again)->channel_state == CHS_ACTIVE);
}

// A call over midnight: the new day's time starts at midnight, not at logon.
TEST(ClassLimits, ACallOverMidnightCountsOnlyTheNewDaysMinutesAgainstIt)
{
    TestHost host(host_options(4));
    const int ann = daily_caller(host, 23, 58);
    host.advance(seconds(150));  // 2.5 minutes, two of them before midnight
    EXPECT_TRUE(host.on_line(ann));
    host.advance(seconds(60));
    host.hangup(ann);
    EXPECT_EQ(stored("Ann").time_used, 90u);
}

TEST(ClassLimits, TheChargePerMinuteWarnsAndEndsTheCallWhenTheCreditsCannotPayTheNextMinute)
{
    TestHost host(host_options(4));
    host.configure({{"charge_per_minute", "10"}});
    limits("PAYING", {.credit_limit = 0});
    host.add_user("Ann", {.class_name = "PAYING", .paid_credits = 20, .free_credits = 5});
    int ann = 0;
    call(host, "Ann", ann);
    host.advance(seconds(1));
    EXPECT_TRUE(has(host.take(ann), "Your credits pay for 2 more minutes."));
    host.advance(seconds(59));
    EXPECT_EQ(credits_of("Ann"), 15);
    // Free credits are spent first.
    EXPECT_EQ(karven::host::credit_balance("Ann")->free, 0);
    EXPECT_TRUE(has(host.take(ann), "Your credits pay for 1 more minute."));
    int lasted = 0;
    EXPECT_TRUE(has(stay(host, ann, 90, lasted), "Your credits are used up."));
    EXPECT_EQ(lasted, 60);
    EXPECT_EQ(credits_of("Ann"), 5);

    const std::string refused = call(host, "Ann", ann);
    EXPECT_TRUE(has(refused, "Your credits cannot pay for a minute on line (10 credits a minute).")) << refused;
    host.hangup(ann);

    // A credit limit lets the balance go that far below zero.
    limits("PAYING", {.credit_limit = 15});
    call(host, "Ann", ann);
    stay(host, ann, 200, lasted);
    EXPECT_EQ(lasted, 120);
    EXPECT_EQ(credits_of("Ann"), -15);
}

TEST(ClassLimits, TheMasterKeyAndTheExemptFlagAreHeldToNoLimit)
{
    TestHost host(host_options(4));
    host.configure({{"charge_per_minute", "10"}});
    limits("SYSOP", {.first_minute_limit = 1, .second_minute_limit = 1, .credit_limit = 0});
    limits("STAFF", {.first_minute_limit = 1,
                     .credit_limit = 0,
                     .class_flags = static_cast<long>(karven::host::class_flag_exempt)});
    host.add_user("Sam", {.class_name = "STAFF"});
    const int sysop = host.logon("Sysop");
    const int sam = host.logon("Sam");
    host.advance(seconds(180));
    EXPECT_TRUE(host.on_line(sysop));
    EXPECT_TRUE(host.on_line(sam));
    EXPECT_FALSE(has(host.take(sam), "minute"));
    EXPECT_EQ(credits_of("Sam"), 0);
}

TEST(ClassLimits, AGraphicalClientGetsTheWarningsAsTextAndTheSameEnd)
{
    TestHost host(host_options(4));
    limits("SHORT", {.first_minute_limit = 2});
    host.add_user("Ann", {.class_name = "SHORT"});
    const int ann = host.client_logon("Ann");
    host.client_frames(ann);
    std::string texts;
    bool bye = false;
    for (int s = 0; s < 130 && !bye; ++s) {
        host.advance(seconds(1));
        for (const auto &f : host.client_frames(ann)) {
            if (f.value("type", "") == "text") texts += f.value("text", "");
            if (f.value("type", "") == "bye") bye = true;
        }
    }
    EXPECT_TRUE(has(texts, "You have 2 minutes left in this call.")) << texts;
    EXPECT_TRUE(has(texts, "You have 1 minute left in this call.")) << texts;
    EXPECT_TRUE(has(texts, "Your time for this call is up.")) << texts;
    EXPECT_TRUE(bye);
    EXPECT_FALSE(host.on_line(ann));
}

// The module's credit tests follow the class's credit limit as the host's
// own charge does.
TEST(ClassLimits, TheModulesCreditTestsUseTheCreditLimit)
{
    TestHost host(host_options(4, {{103, "yes"}}));
    limits("DEBTOR", {.credit_limit = 100, .add_keys = {"USER"}});
    host.add_user("Bob");
    const int ann = on_line(host, "Ann", {.class_name = "DEBTOR", .paid_credits = 10});
    EXPECT_EQ(sysop_test::exchange(host, ann, "=XF 60 Bob"), "<296>");
    EXPECT_EQ(credits_of("Ann"), -50);
    EXPECT_EQ(sysop_test::exchange(host, ann, "=XF 51 Bob"), "<294>");
    EXPECT_EQ(sysop_test::exchange(host, ann, "=XF 50 Bob"), "<296>");
    EXPECT_EQ(credits_of("Ann"), -100);
    EXPECT_EQ(credits_of("Bob"), 110);
}

TEST(ClassDays, TheLastDayMovesTheAccountToTheNextClassAuditedAndToldOnce)
{
    TestHost host(host_options(4));
    limits("MEMBER", {.day_limit = 30});
    limits("VISITOR", {.day_limit = 7, .next_class = "MEMBER"});
    limits("TRIAL", {.day_limit = 3});
    host.add_user("Ann", {.class_name = "VISITOR", .days_left = 1});
    host.add_user("Bob", {.class_name = "VISITOR"});
    host.add_user("Cy", {.class_name = "TRIAL", .days_left = 1});
    EXPECT_EQ(stored("Bob").days_left, 7u);  // a new member gets the class's days

    host.set_clock(2027, 1, 3, 23, 59, 59);
    host.advance(seconds(1));
    EXPECT_EQ(class_of("Ann"), "MEMBER");
    EXPECT_EQ(stored("Ann").days_left, 30u);
    EXPECT_EQ(class_of("Bob"), "VISITOR");
    EXPECT_EQ(stored("Bob").days_left, 6u);
    EXPECT_EQ(class_of("Cy"), "TRIAL");
    EXPECT_EQ(stored("Cy").days_left, 0u);
    int moves = 0;
    for (const auto &e : host.audit())
        if (e.caption == "Daily Cleanup") {
            ++moves;
            EXPECT_TRUE(has(e.detail, "Ann: days in class VISITOR ran out; now in class MEMBER")) << e.detail;
        }
    EXPECT_EQ(moves, 1);

    int chan = 0;
    EXPECT_TRUE(has(call(host, "Ann", chan), "Your days in class VISITOR have run out.\nYou are now in class MEMBER."));
    host.hangup(chan);
    EXPECT_FALSE(has(call(host, "Ann", chan), "have run out"));
    host.hangup(chan);
    EXPECT_TRUE(has(call(host, "Cy", chan), "Your days in class TRIAL have run out.\nPlease ask the sysop."));
    host.hangup(chan);
}

TEST(ClassDays, TheCleanupRunsOncePerDayAcrossRestartsAndCatchesUpMissedDays)
{
    TestHost host(host_options(4));
    limits("MEMBER", {});
    limits("VISITOR", {.day_limit = 10, .next_class = "MEMBER"});
    host.add_user("Ann", {.class_name = "VISITOR", .days_left = 5});
    host.set_clock(2027, 1, 3, 23, 59, 59);
    host.advance(seconds(1));
    EXPECT_EQ(stored("Ann").days_left, 4u);
    host.restart();
    EXPECT_EQ(stored("Ann").days_left, 4u);

    // Down over three midnights: the start counts all three.
    karven::host::clock_advance(3 * 86400);
    host.restart();
    EXPECT_EQ(stored("Ann").days_left, 1u);
    host.advance(seconds(5));
    EXPECT_EQ(stored("Ann").days_left, 1u);
    karven::host::clock_advance(86400);
    host.restart();
    EXPECT_EQ(class_of("Ann"), "MEMBER");
}

}  // namespace
