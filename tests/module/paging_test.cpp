// Paging through the in-process test host with tagged messages: the page
// line's name/text parsing, refusals, PP, and the console's paging hours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Types page lines on a new host for each test and checks what the pager, the other users and the
// main console each receive. The parsing rows log on the same people, with or without Johnny, and
// compare who got the page and with what text. The other tests go through the reasons a page is
// refused, the repeat command and the console's opening hours, which need a set clock. Page flag,
// busy state, visibility and last target carry over from line to line, so the order of steps
// matters, and output is taken in between to keep old messages out of the next check.
struct ParseCase {
    const char *line;
    // With Johnny on line, "john" fits two ids, Johnny and John Smith, and no longer settles the
    // target alone.
    bool johnny_on_line;
    const char *paged;   // who receives the page, "" = nobody
    const char *text;    // the page text shown to him, "" = a page without text
    const char *answer;  // what the pager sees
};

class PageParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PageParsing, FindsTargetAndText)
{
    const ParseCase &c = GetParam();
    TestHost host(host_options(6));
    int alice = on_line(host, "Alice");
    // The ids are compared with the paged field letter by letter, so a row must spell the target
    // as it is here, "bob" in lower case.
    std::vector<std::pair<std::string, int>> others = {{"bob", on_line(host, "bob")},
                                                       {"John Smith", on_line(host, "John Smith")}};
    if (c.johnny_on_line) others.emplace_back("Johnny", on_line(host, "Johnny"));

    host.type(alice, c.line);
    EXPECT_TRUE(has(host.take(alice), c.answer)) << c.line;
    for (auto &[id, chan] : others) {
        std::string got = host.take(chan);
        if (id != c.paged) {
            // Matches any tag from 260 to 269, which covers both forms of the page, 268 and 269.
            EXPECT_FALSE(has(got, "<26")) << id << " got " << got;
            continue;
        }
        // A page without text is a 268 alone; one with text is a 269 followed by the text in a
        // 270.
        if (*c.text == '\0') {
            EXPECT_TRUE(has(got, "<268|Alice|")) << got;
            EXPECT_FALSE(has(got, "<270|")) << got;
        } else {
            EXPECT_TRUE(has(got, "<269|Alice|")) << got;
            EXPECT_TRUE(has(got, std::string("<270|") + c.text + ">")) << got;
        }
    }
}

// Without Johnny, "john" is enough for John Smith, and "smith" is still taken as part of the name,
// leaving "hi there". With Johnny the same line is ambiguous and pages nobody, unless a colon
// marks the end of the name or the line is the full id and nothing else. When nobody fits, the 263
// repeats the whole rest of the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, PageParsing,
    ::testing::Values(ParseCase{"=P bob", false, "bob", "", "<264|bob>"},
                      ParseCase{"=P bob hello", false, "bob", "hello", "<264|bob>"},
                      ParseCase{"=P john smith hi there", false, "John Smith", "hi there", "<264|John Smith>"},
                      ParseCase{"=P john smith hi there", true, "", "", "<272|john|=p>"},
                      ParseCase{"=P john smith: hi there", true, "John Smith", "hi there", "<264|John Smith>"},
                      ParseCase{"=P john smith:hi there", true, "John Smith", "hi there", "<264|John Smith>"},
                      ParseCase{"=P john: hello", true, "", "", "<273|john>"},
                      ParseCase{"=P bob: hello", false, "bob", "hello", "<264|bob>"},
                      ParseCase{"=P John Smith", true, "John Smith", "", "<264|John Smith>"},
                      ParseCase{"=P zzz hello", false, "", "", "<263|zzz hello>"}));

TEST(Paging, RefusalsAndPageFlag)
{
    TestHost host(host_options(4));
    int alice = on_line(host, "Alice");
    int bob = on_line(host, "Bob");

    // A colon with nothing before it names nobody, so it gets the help just as the bare command
    // does.
    for (const char *line : {"=P", "=P :bob"}) {
        host.type(alice, line);
        std::string help = host.take(alice);
        EXPECT_TRUE(has(help, "<399><317>")) << line << ": " << help;
    }
    EXPECT_EQ(host.take(bob), "");

    host.type(bob, "=p off");
    EXPECT_TRUE(has(host.take(bob), "<266>"));
    host.type(alice, "=P bob");
    EXPECT_TRUE(has(host.take(alice), "<265|Bob>"));
    EXPECT_EQ(host.take(bob), "");

    host.type(bob, "=p on");
    EXPECT_TRUE(has(host.take(bob), "<267>"));
    // Busy refuses pages with the same 265 as the page flag, although the flag was just turned on
    // again. The second =B lifts it.
    host.type(bob, "=B");
    host.take(bob);
    host.type(alice, "=P bob");
    EXPECT_TRUE(has(host.take(alice), "<265|Bob>"));
    host.type(bob, "=B");
    host.take(bob);
    host.type(alice, "=P bob");
    EXPECT_TRUE(has(host.take(alice), "<264|Bob>"));
}

TEST(Paging, PageFlagSurvivesLogon)
{
    TestHost host(host_options(4));
    int alice = on_line(host, "Alice");
    int bob = on_line(host, "Bob");
    host.type(bob, "=p off");
    // The new session starts without the old one's state, so the refusal below can only come from
    // what was saved.
    host.hangup(bob);
    bob = host.logon("Bob");
    host.take(bob);
    host.type(alice, "=P bob");
    EXPECT_TRUE(has(host.take(alice), "<265|Bob>"));
}

TEST(Paging, InvisibleUsersAreNotOnLine)
{
    TestHost host(host_options(4));
    host.add_user("Boss", {.keys = {"SYSOP"}});
    int boss = host.logon("Boss");
    int alice = on_line(host, "Alice");
    host.type(boss, "=IV");
    // Clears both users' output from the switch to invisible, so the checks below see only what
    // the pages cause.
    host.take(boss);
    host.take(alice);

    // By a prefix of the id and by the exact id: the same answer as for nobody.
    host.type(alice, "=P bo");
    EXPECT_TRUE(has(host.take(alice), "<263|bo>"));
    host.type(alice, "=P boss");
    EXPECT_TRUE(has(host.take(alice), "<263|Boss>"));
    EXPECT_FALSE(has(host.take(boss), "<26"));

    // An invisible user cannot page either.
    host.type(boss, "=P alice");
    EXPECT_TRUE(has(host.take(boss), "<262>"));
}

TEST(Paging, AnInvisibleSysopRingsTheConsole)
{
    // Hours from 0 to 24 leave no closed time, so the test needs no set clock.
    TestHost host(host_options(3, {{69, "0"}, {70, "24"}}));
    int sysop = host.logon("Sysop");
    int alice = on_line(host, "Alice");
    host.type(sysop, "=IV");
    host.take(sysop);
    host.take(alice);
    host.take_console();
    host.type(alice, "=P sysop");
    EXPECT_TRUE(has(host.take(alice), "<264|Sysop (at main console)>"));
    EXPECT_TRUE(has(host.take_console(), "Alice"));
    // The page goes to the console alone; the invisible session must not get a copy.
    EXPECT_FALSE(has(host.take(sysop), "<26"));
}

TEST(Paging, RepageFollowsTheLastTarget)
{
    TestHost host(host_options(4));
    int alice = on_line(host, "Alice");
    int bob = on_line(host, "Bob");

    host.type(alice, "=PP");
    EXPECT_TRUE(has(host.take(alice), "<274>"));
    // The target is remembered as the user found, not as the "bo" typed, and =PP takes all that
    // follows it as text.
    host.type(alice, "=P bo");
    host.take(alice);
    host.take(bob);
    host.type(alice, "=PP come back");
    EXPECT_TRUE(has(host.take(alice), "<264|Bob>"));
    EXPECT_TRUE(has(host.take(bob), "<270|come back>"));

    host.hangup(bob);
    host.take(alice);
    // The first repeat after the hangup reports the target gone and forgets him, so the second
    // answers as if nobody had been paged.
    host.type(alice, "=PP");
    EXPECT_TRUE(has(host.take(alice), "<275>"));
    host.type(alice, "=PP");
    EXPECT_TRUE(has(host.take(alice), "<274>"));
}

struct HourCase {
    int hour, minute;
    bool open;
};

class ConsoleHours : public ::testing::TestWithParam<HourCase> {};

TEST_P(ConsoleHours, FromHourIncludedToHourExcluded)
{
    const HourCase &c = GetParam();
    TestHostOptions o = host_options(2);
    o.options = {{69, "8"}, {70, "22"}};
    TestHost host(o);
    int alice = on_line(host, "Alice");
    host.set_clock(2027, 1, 3, c.hour, c.minute);  // a Sunday, day 0
    // Drops what the console printed so far, as the check below searches it for Alice's name.
    host.take_console();
    host.type(alice, "=P sysop please call");
    std::string got = host.take(alice);
    if (c.open) {
        EXPECT_TRUE(has(got, "<264|Sysop (at main console)>")) << got;
        EXPECT_TRUE(has(host.take_console(), "Alice"));
    } else {
        EXPECT_TRUE(has(got, "<288>")) << got;
        EXPECT_FALSE(has(host.take_console(), "Alice"));
    }
}

// Both sides of each edge: 8:00 is open and 7:59 is not, 21:59 is open and 22:00 is not.
INSTANTIATE_TEST_SUITE_P(Edges, ConsoleHours,
                         ::testing::Values(HourCase{7, 59, false}, HourCase{8, 0, true}, HourCase{21, 59, true},
                                           HourCase{22, 0, false}));

TEST(Paging, OtherDaysUseTheirOwnHours)
{
    TestHostOptions o = host_options(2);
    // Each day has its own pair of hours, Sunday in 69 and 70, Monday in 71 and 72. From 0 to 0 is
    // an empty range.
    o.options = {{69, "8"}, {70, "22"}, {71, "0"}, {72, "0"}};  // Monday: never
    TestHost host(o);
    int alice = on_line(host, "Alice");
    // Noon would be open under Sunday's 8 to 22, so the refusal shows that Monday's pair was used.
    host.set_clock(2027, 1, 4, 12, 0);  // Monday
    host.type(alice, "=P Sysop");
    EXPECT_TRUE(has(host.take(alice), "<288>"));
}

}  // namespace
