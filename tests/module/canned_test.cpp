// Canned messages through the in-process test host with tagged messages:
// the confirmation prompt, who may pay how much (class flag 0x10 and
// options 63, 64), and the refusals before anything is charged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Reads the balance afresh on each call, so a test sees what the host holds after the charge. The
// result is dereferenced unchecked: id must name an account that exists.
long paid_of(const std::string &id)
{
    return karven::host::credit_balance(id)->paid;
}
long free_of(const std::string &id)
{
    return karven::host::credit_balance(id)->free;
}

// Ann sends, Bob (ANSI on) receives.
struct Pair {
    explicit Pair(TestHostOptions o, TestAccount ann_spec = {}) : host(std::move(o))
    {
        // The class has to be there before Ann logs on, because her spec may name it. Tests that
        // leave class_name empty get a sender without CLF_FLAG10.
        host.add_class("Flagged", CLF_FLAG10, {"USER"});
        ann = on_line(host, "Ann", ann_spec);
        // Bob needs ANSI on: a target without it is refused with <153>, as Cy shows further down.
        bob = on_line(host, "Bob", {.ansi = true});
    }
    TestHost host;
    int ann = -1, bob = -1;
};

// One row of the table: the sender's class, options and balances, then what must come of it. sent
// and charged are separate because a flagged sender can have the message delivered without paying,
// as in FlaggedFreeWith63.
struct ChargeCase {
    const char *name;
    bool flagged;
    const char *opt63, *opt64;
    long paid, free, cost;
    bool sent;
    bool charged;  // message 187 shown
    long paid_after, free_after;
};

class Charges : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(Charges, TestAndChargeFollowTheClassAndOptions)
{
    const ChargeCase &c = GetParam();
    // Option 58 is the price of G1, so the cost of the row goes in there. Each row builds its own
    // host, and no balance carries over to the next.
    Pair p(host_options(3, {{58, std::to_string(c.cost)}, {63, c.opt63}, {64, c.opt64}}),
           {.class_name = c.flagged ? "Flagged" : "", .paid_credits = c.paid, .free_credits = c.free});
    p.host.type(p.ann, "=G1 Bob");
    // The prompt names the message and its cost in the refused rows too: credits are tested after
    // the Y, not before the question.
    EXPECT_TRUE(has(p.host.take(p.ann), "<301|1|" + std::to_string(c.cost) + ">"));
    p.host.type(p.ann, "Y");
    // Kept in a string because take empties the output, and two checks below need the same text.
    // The prompt was taken above, so this holds just what followed the Y.
    const std::string ann = p.host.take(p.ann);
    EXPECT_EQ(has(p.host.take(p.bob), "<302|Ann>"), c.sent) << ann;
    EXPECT_EQ(has(ann, "<152>"), !c.sent) << ann;
    EXPECT_EQ(has(ann, "<187|" + std::to_string(c.cost) + ">"), c.charged) << ann;
    EXPECT_EQ(paid_of("Ann"), c.paid_after);
    EXPECT_EQ(free_of("Ann"), c.free_after);
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
}

// Plain senders may use free credits: 0 paid and 10 free less 5 leaves 0 and 5, while 2 + 2 = 4 is
// short of 5. Flagged senders need an option: 63 alone skips test and charge, 64 alone tests and
// charges paid credits (10 becomes 5, free stays 10), and both together test paid credits but take
// nothing. With a cost of 0 the test passes on an empty balance and <187|0> is still shown.
INSTANTIATE_TEST_SUITE_P(
    Table, Charges,
    ::testing::Values(ChargeCase{"PlainClassPays", false, "no", "no", 0, 10, 5, true, true, 0, 5},
                      ChargeCase{"PlainClassShort", false, "no", "no", 2, 2, 5, false, false, 2, 2},
                      ChargeCase{"PlainClassIgnoresBothOptions", false, "yes", "yes", 0, 10, 5, true, true, 0, 5},
                      ChargeCase{"PlainClassCostZero", false, "no", "no", 0, 0, 0, true, true, 0, 0},
                      ChargeCase{"FlaggedNeitherOptionRefused", true, "no", "no", 100, 100, 5, false, false, 100, 100},
                      ChargeCase{"FlaggedFreeWith63", true, "yes", "no", 0, 0, 5, true, false, 0, 0},
                      ChargeCase{"FlaggedPaysPaidWith64", true, "no", "yes", 10, 10, 5, true, true, 5, 10},
                      ChargeCase{"FlaggedFreeCreditsDoNotCountWith64", true, "no", "yes", 4, 100, 5, false, false, 4,
                                 100},
                      ChargeCase{"FlaggedBothTestedNotCharged", true, "yes", "yes", 10, 0, 5, true, false, 10, 0},
                      ChargeCase{"FlaggedBothStillTested", true, "yes", "yes", 4, 100, 5, false, false, 4, 100},
                      ChargeCase{"FlaggedCostZeroWith64", true, "no", "yes", 0, 0, 0, true, true, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Confirmation, YesInEitherCaseSendsNoInEitherCaseReturns)
{
    struct {
        const char *answer;
        bool sends;
    } cases[] = {{"Y", true}, {"y", true}, {"N", false}, {"n", false}};
    for (auto &c : cases) {
        // A new pair for each answer, so each one starts from 5 free credits and a yes must leave
        // exactly 4.
        Pair p(host_options(3, {{58, "1"}}), {.free_credits = 5});
        p.host.type(p.ann, "=G1 Bob");
        p.host.take(p.ann);
        // While the question is open the substate equals the number of the prompt message, 301.
        EXPECT_EQ(usroff(p.ann)->substate, 301) << c.answer;
        p.host.type(p.ann, c.answer);
        EXPECT_EQ(has(p.host.take(p.bob), "<302|Ann>"), c.sends) << c.answer;
        EXPECT_EQ(free_of("Ann"), c.sends ? 4 : 5) << c.answer;
        EXPECT_EQ(usroff(p.ann)->module_number, 0u) << c.answer;
        // Both flags must be clear after a no as well as after a yes, or the sender would still
        // count as busy or inside a module.
        EXPECT_FALSE(usroff(p.ann)->channel_flags & (CHF_BUSY | CHF_INMODULE)) << c.answer;
    }
}

TEST(Confirmation, AnyOtherAnswerRepeatsThePromptUntilX)
{
    Pair p(host_options(3, {{60, "7"}}), {.free_credits = 50});
    p.host.type(p.ann, "=G3 Bob");
    EXPECT_TRUE(has(p.host.take(p.ann), "<301|3|7>"));
    // "yes" fails although "Y" is accepted, so the whole answer is compared and not its first
    // letter. "G3" without the prefix is just another wrong answer.
    for (const char *answer : {"yes", "", "maybe so", "G3"}) {
        p.host.type(p.ann, answer);
        EXPECT_TRUE(has(p.host.take(p.ann), "<301|3|7>")) << answer;
        EXPECT_EQ(usroff(p.ann)->substate, 301) << answer;
    }
    p.host.type(p.ann, "x");
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
    // Bob's output was not taken before, so this covers the whole exchange: none of the wrong
    // answers sent the message either.
    EXPECT_FALSE(has(p.host.take(p.bob), "<304|"));
    EXPECT_EQ(free_of("Ann"), 50);
}

TEST(Confirmation, TheChosenMessageAndCostArrive)
{
    Pair p(host_options(3, {{62, "3"}}), {.free_credits = 5});
    // Command and user id are both matched without regard to case. G5 takes its price from option
    // 62 and arrives as message 306, where G1 uses 58 and 302; 5 credits less 3 leave 2.
    p.host.type(p.ann, "=g5 bob");
    EXPECT_TRUE(has(p.host.take(p.ann), "<301|5|3>"));
    p.host.type(p.ann, "y");
    EXPECT_TRUE(has(p.host.take(p.ann), "<187|3>"));
    EXPECT_TRUE(has(p.host.take(p.bob), "<306|Ann>"));
    EXPECT_EQ(free_of("Ann"), 2);
}

TEST(Target, TheRestOfTheLineIsOneUserId)
{
    TestHost host(host_options(4));
    int ann = on_line(host, "Ann", {.free_credits = 5});
    int john = on_line(host, "John Smith", {.ansi = true});
    // Cutting the line at the first blank would look for a user "John" and find nobody.
    host.type(ann, "=G2 John Smith");
    host.take(ann);
    host.type(ann, "Y");
    EXPECT_TRUE(has(host.take(john), "<303|Ann>"));
}

// A target who cannot get the message is refused before the prompt: nobody
// confirms a send that cannot happen.
TEST(Refusals, ATargetWhoCannotReceiveIsRefusedBeforeThePrompt)
{
    Pair p(host_options(4, {{58, "1"}}), {.free_credits = 5});
    on_line(p.host, "Cy");  // ANSI off
    struct {
        const char *line;
        const char *answer;
    } cases[] = {{"=G1 Nobody", "<154>"}, {"=G1 Cy", "<153>"}};
    for (auto &c : cases) {
        p.host.type(p.ann, c.line);
        const std::string out = p.host.take(p.ann);
        EXPECT_TRUE(has(out, c.answer)) << c.line << ": " << out;
        EXPECT_FALSE(has(out, "<301")) << c.line << ": " << out;
        EXPECT_EQ(usroff(p.ann)->module_number, 0u) << c.line;
    }
    EXPECT_EQ(free_of("Ann"), 5);
}

// The target may leave while the sender thinks: "Y" checks again.
TEST(Refusals, ATargetWhoLeftDuringThePromptIsRefusedAtY)
{
    Pair p(host_options(4, {{58, "1"}}), {.free_credits = 5});
    p.host.type(p.ann, "=G1 Bob");
    EXPECT_TRUE(has(p.host.take(p.ann), "<301|1|1>"));
    p.host.hangup(p.bob);
    p.host.take(p.ann);
    p.host.type(p.ann, "Y");
    EXPECT_TRUE(has(p.host.take(p.ann), "<154>"));
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
    EXPECT_EQ(free_of("Ann"), 5);
}

TEST(Refusals, ADeliveryTheHostRefusesCostsNothing)
{
    Pair p(host_options(3, {{58, "1"}}), {.free_credits = 5});
    // Bob is on line with ANSI on, so he passes the checks behind <153> and <154>; the refusal
    // comes from the delivery itself.
    p.host.hold(p.bob, 8);
    p.host.type(p.ann, "=G1 Bob");
    p.host.take(p.ann);
    p.host.type(p.ann, "Y");
    EXPECT_TRUE(has(p.host.take(p.ann), "<155>"));
    EXPECT_EQ(free_of("Ann"), 5);
}

// The message is out when the charge fails to be stored: the sender is not
// told he paid.
TEST(Refusals, AChargeTheHostCannotStoreIsNotReported)
{
    Pair p(host_options(3, {{58, "1"}}), {.free_credits = 5});
    p.host.type(p.ann, "=G1 Bob");
    p.host.take(p.ann);
    ASSERT_EQ(sqlite3_exec(p.host.database("host.db"), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    p.host.type(p.ann, "Y");
    EXPECT_FALSE(has(p.host.take(p.ann), "<187"));
    EXPECT_TRUE(has(p.host.take(p.bob), "<302|Ann>"));
    sqlite3_exec(p.host.database("host.db"), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
    EXPECT_EQ(free_of("Ann"), 5);
}

TEST(Refusals, WithoutATargetTheHelpAndNoPrompt)
{
    Pair p(host_options(3));
    p.host.type(p.ann, "=G4");
    EXPECT_TRUE(has(p.host.take(p.ann), "<399><308>"));
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
}

TEST(Refusals, AnInvisibleSenderIsRefused)
{
    Pair p(host_options(3));
    // Set straight in the flags, without a command. The refusal comes at once, with no question to
    // answer first.
    usroff(p.ann)->channel_flags |= CHF_INVISIBLE;
    p.host.type(p.ann, "=G1 Bob");
    EXPECT_TRUE(has(p.host.take(p.ann), "<156>"));
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
}

TEST(Refusals, InsideAModuleWhenTheOptionsSaySo)
{
    for (int i = 0; i < 2; ++i) {
        const bool top_only = i == 0;
        TestHostOptions o =
            top_only ? host_options(3, {{136, "yes"}}) : host_options(3, {{137, "yes"}, {139, karven_name}});
        Pair p(o);
        // Module number 0 stands for being in no module, so a module number of 0 would make the
        // setup below meaningless.
        ASSERT_GT(karven_module(), 0);
        usroff(p.ann)->module_number = static_cast<uint32_t>(karven_module());
        p.host.type(p.ann, "=G1 Bob");
        EXPECT_TRUE(has(p.host.take(p.ann), top_only ? "<401>" : std::string("<402|") + karven_name + ">"));
        // A substate of 301 would mean that the prompt had been opened in spite of the refusal.
        EXPECT_NE(usroff(p.ann)->substate, 301);
    }
}

TEST(List, GLShowsTheListWithoutAPrompt)
{
    Pair p(host_options(3));
    p.host.type(p.ann, "=GL");
    EXPECT_TRUE(has(p.host.take(p.ann), "<151>"));
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
    // A user id after GL changes nothing: the list comes again and no message is offered to Bob.
    p.host.type(p.ann, "=gl Bob");
    EXPECT_TRUE(has(p.host.take(p.ann), "<151>"));
    EXPECT_EQ(usroff(p.ann)->module_number, 0u);
}

}  // namespace
