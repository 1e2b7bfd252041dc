// KY, SW, PS and PD through the in-process test host with tagged messages:
// what each changes through the host's key, class and credit services, what
// the caller is told, and the "KARVEN AUDIT" entries option 104 governs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_api/host.h"
#include "server/accounts/account_service.h"
#include "tests/module/core_support.h"
#include "tests/module/sysop_support.h"

using namespace core_test;
using sysop_test::exchange;
using sysop_test::without_prompt;

namespace {

std::string own_keys(const std::string &id)
{
    char buf[1024];
    return getlst(id.c_str(), buf) ? buf : "";
}

struct Desk {
    TestHost host;
    int sysop;
    size_t audit_start;
    explicit Desk(std::map<int, std::string> options = {})
        : host(host_options(4, std::move(options))), sysop(host.logon("Sysop")), audit_start(host.audit().size())
    {
        host.take(sysop);
    }
    std::string say(const std::string &line) { return exchange(host, sysop, line); }
    // The "KARVEN AUDIT" details written since the desk opened.
    std::vector<std::string> postings() const
    {
        std::vector<std::string> out;
        const auto all = host.audit();
        for (size_t i = audit_start; i < all.size(); ++i) {
            EXPECT_EQ(all[i].caption, "KARVEN AUDIT");
            out.push_back(all[i].detail);
        }
        return out;
    }
};

TEST(GiveKey, GivesAndRemovesInUpperCase)
{
    Desk d;
    d.host.add_user("Bob Smith");
    // Two blanks between the words of the id are looked up as one.
    EXPECT_EQ(d.say("=KY chat  bob  smith"), "<202|bob smith|CHAT>");
    EXPECT_EQ(own_keys("Bob Smith"), "CHAT");
    EXPECT_EQ(d.say("=KY -Chat Bob Smith"), "<203|Bob Smith|CHAT>");
    EXPECT_EQ(own_keys("Bob Smith"), "");
    // The host's answer is not used: removing a key he lacks answers the same.
    EXPECT_EQ(d.say("=KY -chat Bob Smith"), "<203|Bob Smith|CHAT>");
    EXPECT_EQ(d.postings(),
              (std::vector<std::string>{"Key [CHAT] given to [Bob Smith]", "Key [CHAT] added by [Sysop]",
                                        "Key [CHAT] removed from [Bob Smith]", "Key [CHAT] removed by [Sysop]",
                                        "Key [CHAT] removed from [Bob Smith]", "Key [CHAT] removed by [Sysop]"}));
}

TEST(GiveKey, RefusalsChangeNothing)
{
    Desk d;
    d.host.add_user("Bob");
    EXPECT_EQ(d.say("=KY chat Nobody"), "<258>");
    EXPECT_EQ(d.say("=KY chat"), "<399><322>");
    // Sixteen characters do not fit a key name: refused, never cut into another key.
    EXPECT_EQ(d.say("=KY ABCDEFGHIJKLMNOP Bob"), "<399><322>");
    EXPECT_EQ(d.say("=KY - Bob"), "<399><322>");
    EXPECT_EQ(d.say("=KY ABCDEFGHIJKLMNO Bob"), "<202|Bob|ABCDEFGHIJKLMNO>");
    EXPECT_EQ(own_keys("Bob"), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(d.postings().size(), 2u);
}

TEST(SwitchClass, KeepsOrDropsTheDaysByOption142)
{
    for (const char *keep : {"yes", "no"}) {
        Desk d({{142, keep}});
        d.host.add_class("GOLD", 0, {"USER"});
        d.host.add_user("Bob", {.days_left = 17});
        EXPECT_EQ(d.say("=SW GOLD bob"), "<204|bob|GOLD>") << keep;
        const account_rec r = account("Bob");
        EXPECT_STREQ(r.class_name, "GOLD");
        EXPECT_EQ(r.days_left, std::string(keep) == "yes" ? 17 : 0) << keep;
        EXPECT_EQ(d.postings(),
                  (std::vector<std::string>{"User [Bob] switched to class [GOLD]", "User class switched by [Sysop]"}));
    }
}

TEST(SwitchClass, AnOnLineUserIsSwitchedToo)
{
    Desk d;
    d.host.add_class("GOLD", 0, {"USER"});
    int bob = on_line(d.host, "Bob");
    EXPECT_EQ(d.say("=SW GOLD Bob"), "<204|Bob|GOLD>");
    EXPECT_STREQ(uacoff(bob)->class_name, "GOLD");
}

TEST(SwitchClass, RefusalsChangeNothing)
{
    Desk d;
    d.host.add_user("Bob");
    // The class is tested first: a missing class answers so whatever the id.
    EXPECT_EQ(d.say("=SW PLATINUM Nobody"), "<259|PLATINUM>");
    EXPECT_EQ(d.say("=SW NEWUSER Nobody"), "<258>");
    EXPECT_EQ(d.say("=SW NEWUSER"), "<399><321>");
    EXPECT_EQ(d.say("=SW ABCDEFGHIJKLMNOP Bob"), "<399><321>");
    EXPECT_STREQ(account("Bob").class_name, "NEWUSER");
    EXPECT_TRUE(d.postings().empty());
}

TEST(PostCredits, PaidAndFreeByTheirTypeWords)
{
    Desk d;
    d.host.add_user("Bob Smith");
    struct Case {
        const char *line, *answer;
        long paid, free;
    } cases[] = {
        {"=PS 100 paid bob smith", "<205|bob smith|100>", 100, 0},
        {"=PS 5 P Bob Smith", "<205|Bob Smith|5>", 105, 0},
        {"=PS 7 FREEDOM Bob Smith", "<206|Bob Smith|7>", 105, 7},
        {"=PS -5 p Bob Smith", "<205|Bob Smith|-5>", 100, 7},
        {"=PS lots F Bob Smith", "<399><324>", 100, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(d.say(c.line), c.answer) << c.line;
        const auto b = karven::host::credit_balance("Bob Smith");
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->paid, c.paid) << c.line;
        EXPECT_EQ(b->free, c.free) << c.line;
    }
    EXPECT_EQ(d.postings(),
              (std::vector<std::string>{"PAID Credits posted by [Sysop]", "PAID Credits posted by [Sysop]",
                                        "FREE Credits posted by [Sysop]", "PAID Credits posted by [Sysop]"}));
}

// An amount is what was typed or nothing: a word that is not a whole number
// within what the host's balances (32 bits) and days (16 bits) hold gets the
// command's help, and nothing is posted or audited.
TEST(Postings, AmountsThatAreNoWholeNumberInRangeAreRefused)
{
    Desk d;
    const int bob = on_line(d.host, "Bob", {.paid_credits = 75, .days_left = 10});
    d.host.take(bob);
    for (const char *line : {"=PS 4294967306 PAID bob", "=PS 99999999999 PAID bob", "=PS 2147483648 PAID bob",
                             "=PS abc PAID bob", "=PS 12x PAID bob", "=PS 1.5 PAID bob", "=PS - PAID bob"}) {
        EXPECT_EQ(d.say(line), "<399><324>") << line;
    }
    for (const char *line : {"=PD 65536 bob", "=PD -65536 bob", "=PD 99999999999 bob", "=PD x bob", "=PD 4e3 bob"}) {
        EXPECT_EQ(d.say(line), "<399><325>") << line;
    }
    EXPECT_EQ(karven::host::credit_balance("Bob")->paid, 75);
    EXPECT_EQ(account("Bob").days_left, 10u);
    EXPECT_TRUE(d.postings().empty());
    EXPECT_EQ(d.host.take(bob), "") << "Bob hears of nothing";
    // The edges themselves are amounts.
    EXPECT_EQ(d.say("=PS -2147483648 FREE bob"), "<413>") << "free credits cannot go below zero";
    // A sum the account cannot hold is not cut: nothing is posted.
    EXPECT_EQ(d.say("=PD -11 bob"), "<499|bob|10>");
    EXPECT_EQ(d.say("=PD 65526 bob"), "<499|bob|10>");
    EXPECT_EQ(account("Bob").days_left, 10u);
    EXPECT_TRUE(d.postings().empty());
    EXPECT_EQ(d.say("=PD 65525 bob"), "<207|bob|65525>");
    EXPECT_EQ(account("Bob").days_left, 65535u);
    EXPECT_EQ(d.say("=PD -65535 bob"), "<207|bob|-65535>");
    EXPECT_EQ(account("Bob").days_left, 0u);
}

// A posting the host refuses (the balance would pass what it holds) is a
// failure to the Sysop; Bob hears nothing and nothing is audited.
TEST(Postings, APostingTheHostRefusesIsAFailure)
{
    Desk d;
    const int bob = on_line(d.host, "Bob", {.paid_credits = 75});
    d.host.take(bob);
    EXPECT_EQ(d.say("=PS 2147483600 PAID bob"), "<413>");
    EXPECT_EQ(karven::host::credit_balance("Bob")->paid, 75);
    EXPECT_EQ(d.host.take(bob), "");
    EXPECT_TRUE(d.postings().empty());
    EXPECT_EQ(d.say("=PS 2147483572 PAID bob"), "<205|bob|2147483572>") << "up to the largest balance";
}

TEST(PostCredits, TheAccountIsTestedBeforeTheTypeWord)
{
    Desk d;
    d.host.add_user("Bob");
    EXPECT_EQ(d.say("=PS 10 GIFT Nobody"), "<258>");
    EXPECT_EQ(d.say("=PS 10 GIFT Bob"), "<399><324>");
    EXPECT_EQ(d.say("=PS 10 PAID"), "<399><324>");
    EXPECT_EQ(karven::host::credit_balance("Bob")->paid, 0);
    EXPECT_TRUE(d.postings().empty());
}

TEST(PostCredits, AnOnLineTargetIsToldByTheHost)
{
    Desk d;
    int bob = on_line(d.host, "Bob");
    EXPECT_EQ(d.say("=PS 25 PAID Bob"), "<205|Bob|25>");
    EXPECT_TRUE(has(d.host.take(bob), "25 paid credits have been posted"));
    EXPECT_EQ(uacoff(bob)->credits, 25);
}

TEST(PostDays, AddsOrTakesDaysInTheOwnClass)
{
    Desk d;
    d.host.add_user("Bob", {.days_left = 10});
    struct Case {
        const char *line, *answer;
        unsigned days_left;
    } cases[] = {
        {"=PD 5 Bob", "<207|Bob|5>", 15},
        {"=PD -3 bob", "<207|bob|-3>", 12},
        {"=PD 0 Bob", "<207|Bob|0>", 12},
        // More days than the host can hold is refused, not wrapped.
        {"=PD 70000 Bob", "<399><325>", 12},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(d.say(c.line), c.answer) << c.line;
        EXPECT_EQ(account("Bob").days_left, c.days_left) << c.line;
        EXPECT_STREQ(account("Bob").class_name, "NEWUSER");
    }
    const std::vector<std::string> p = d.postings();
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], "User [Bob] posted [5] days");
    EXPECT_EQ(p[1], "[5] Days posted by [Sysop]");
    EXPECT_EQ(p[2], "User [Bob] posted [-3] days");
    EXPECT_EQ(d.say("=PD 5 Nobody"), "<258>");
    EXPECT_EQ(d.say("=PD 5"), "<399><325>");
}

TEST(Postings, Option104OffWritesNoAuditEntry)
{
    Desk d({{104, "no"}});
    d.host.add_class("GOLD", 0, {"USER"});
    d.host.add_user("Bob");
    EXPECT_EQ(d.say("=KY CHAT Bob"), "<202|Bob|CHAT>");
    EXPECT_EQ(d.say("=SW GOLD Bob"), "<204|Bob|GOLD>");
    EXPECT_EQ(d.say("=PS 3 P Bob"), "<205|Bob|3>");
    EXPECT_EQ(d.say("=PD 3 Bob"), "<207|Bob|3>");
    EXPECT_TRUE(d.postings().empty());
    // The account actions are audited whatever the option says.
    EXPECT_EQ(d.say("=DL Bob"), "<199>");
    EXPECT_EQ(d.host.audit().size(), d.audit_start + 2);
}

}  // namespace
