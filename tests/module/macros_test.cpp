// Macros, the language, the logon message and the calendar through the
// in-process test host with tagged messages; the language switch also with
// the real texts, to see German arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/preferences.h"
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Each test gets a host of its own with Ann already on line, so macros, logon message and language
// start unset. say() types one line as Ann and hands back what she saw; take() empties her output,
// so an answer holds only what came since the last call.
struct Personal : ::testing::Test {
    Personal() : host(host_options(3, {{83, "yes"}, {84, "yes"}})) { ann = on_line(host, "Ann"); }
    std::string say(const std::string &line)
    {
        host.type(ann, line);
        return host.take(ann);
    }
    // Looks at Ann's preference record itself, so a test can compare what was kept with what the
    // answer claimed. p starts as zeros and so is defined even when the read fails and the
    // expectation reports it.
    user_prefs stored()
    {
        user_prefs p{};
        EXPECT_TRUE(read_prefs("Ann", p));
        return p;
    }
    // Built in the initialiser list, because the constructor's body already logs Ann on through
    // it.
    TestHost host;
    int ann = -1;
};

// ---- macros ----------------------------------------------------------------------

TEST_F(Personal, AStoredMacroIsListedAndRunsAsIfTyped)
{
    EXPECT_TRUE(has(say("=M1 ?"), "<281|1>"));
    EXPECT_STREQ(stored().macros[1], "?");
    const std::string list = say("=ML");
    EXPECT_TRUE(has(list, "<278>"));
    // All ten slots are listed, used or not: slot 1 gives <279|1|?>, slot 0 gives <279|0|>.
    for (int d = 0; d < 10; ++d)
        EXPECT_TRUE(has(list, "<279|" + std::to_string(d) + "|" + (d == 1 ? "?" : "") + ">")) << d;
    // "?" at the top level is the host's menu.
    EXPECT_TRUE(has(say("=M1"), "Change language"));
}

TEST_F(Personal, AMacroStartingWithThePrefixIsNeitherStoredNorRun)
{
    // The macro's text is what follows the slot number, here =X, which would log Ann off if it
    // were run.
    EXPECT_TRUE(has(say("=M2 =X"), "<282>"));
    EXPECT_TRUE(has(say("=M2  =X"), "<282>")) << "blanks before the prefix change nothing";
    EXPECT_EQ(stored().macros[2][0], '\0');

    // One that got into the record some other way is not run either.
    dfa_file *f = dfaOpen("KARVENB.DAT", sizeof(user_prefs), nullptr);
    // The dfa calls below name no file and work on the one set here. dfaRstBlk() must follow
    // before the host goes on, so that the host's code finds its own file current again.
    dfaSetBlk(f);
    user_prefs p{};
    // Reads the whole record first, so that the update changes slot 3 and writes every other field
    // back as it was.
    ASSERT_TRUE(dfaAcqLock(&p, "Ann", 0, DFA_EQUAL, 0));
    std::strcpy(p.macros[3], "=X");
    dfaUpdate(&p);
    dfaRstBlk();
    dfaClose(f);
    say("=M3");
    // A logoff takes effect only as the loop runs. Without this, Ann would still be on line here
    // even if the macro had been run.
    host.run();
    EXPECT_TRUE(host.on_line(ann));
    // 189 is the goodbye that =X shows.
    EXPECT_FALSE(has(host.take(ann), "<189>"));
}

TEST_F(Personal, TextsBeginningWithEClearTheSlot)
{
    say("=M4 ?");
    // Only the first letter counts, in either case: a whole word, a single letter and a longer
    // text all clear the slot.
    for (const char *text : {"exit", "E", "Echo this"}) {
        // Fills the slot again in each round; otherwise the second and third text would find it
        // empty already and prove nothing.
        say("=M4 ?");
        EXPECT_TRUE(has(say(std::string("=M4 ") + text), "<280|4>")) << text;
        EXPECT_EQ(stored().macros[4][0], '\0') << text;
    }
}

TEST_F(Personal, AMacroKeepsAtMost69Characters)
{
    const std::string text(80, 'w');
    say("=M9 " + text);
    // Comparing as a string also checks the terminator: 80 characters typed must leave exactly 69
    // before the null.
    EXPECT_EQ(std::string(stored().macros[9]), text.substr(0, 69));
}

TEST_F(Personal, MAloneShowsTheHelp)
{
    EXPECT_TRUE(has(say("=M"), "<399><318>"));
}

// ---- logon message -----------------------------------------------------------------

TEST_F(Personal, TheLogonMessageIsShownSetAndDeleted)
{
    EXPECT_TRUE(has(say("=LM"), "<228|>"));
    EXPECT_TRUE(has(say("=LM Hello there"), "<230>"));
    EXPECT_TRUE(has(say("=LM"), "<228|Hello there>"));
    EXPECT_STREQ(stored().logon_message, "Hello there");
    // A single d is the delete command here, not a one-letter message.
    EXPECT_TRUE(has(say("=LM d"), "<229>"));
    EXPECT_STREQ(stored().logon_message, "");
    EXPECT_TRUE(has(say("=LM"), "<228|>"));
    EXPECT_TRUE(has(say("=LM ?"), "<399><348>"));
}

TEST_F(Personal, TheLogonMessageIsCutTo38)
{
    // At the limit, over it and far below it. The rounds overwrite each other without a delete
    // between them, so the last one also shows that "x" leaves nothing of the 38 b's behind.
    struct {
        std::string text, kept;
    } cases[] = {
        {std::string(38, 'a'), std::string(38, 'a')}, {std::string(45, 'b'), std::string(38, 'b')}, {"x", "x"}};
    for (auto &c : cases) {
        EXPECT_TRUE(has(say("=LM " + c.text), "<230>"));
        EXPECT_EQ(std::string(stored().logon_message), c.kept);
        EXPECT_TRUE(has(say("=LM"), "<228|" + c.kept + ">"));
    }
}

TEST_F(Personal, OthersSeeTheLogonMessageInTheLogonNotice)
{
    say("=LM back from holidays");
    // Ben has to be on line before Ann comes back, or he would miss her logon notice. Her message
    // must outlast the hangup, since it is set in the earlier call.
    int ben = on_line(host, "Ben");
    host.hangup(ann);
    ann = host.logon("Ann");
    EXPECT_TRUE(has(host.take(ben), "<231|Ann|back from holidays|"));
}

// ---- language ------------------------------------------------------------------------

TEST_F(Personal, TheLanguagesAreListed)
{
    const std::string list = say("=L");
    EXPECT_TRUE(has(list, "<224><225|1|English|texts in English><225|2|Deutsch|Texte auf Deutsch>")) << list;
}

TEST_F(Personal, ANumberOutsideTheListIsRefused)
{
    // The list has two entries, so 0 and 3 lie just outside it. 65538 is 65536 + 2 and would pass
    // as 2 if the number were cut to 16 bits.
    for (const char *n : {"0", "3", "-1", "abc", "65538"}) {
        EXPECT_TRUE(has(say(std::string("=L ") + n), "<226>")) << n;
        EXPECT_EQ(usroff(ann)->language_index, 0u) << n;
    }
}

TEST_F(Personal, AValidNumberSwitchesAndResetsTheScreen)
{
    EXPECT_TRUE(has(say("=L 2"), "<227>\n!|*\n"));
    // The user types numbers from 1, while language_index counts from 0: typing 2 gives index 1.
    EXPECT_EQ(usroff(ann)->language_index, 1u);
    say("=L 1");
    EXPECT_EQ(usroff(ann)->language_index, 0u);
}

TEST(Language, GermanTextsAfterTheSwitchAndEnglishAfterTheSwitchBack)
{
    TestHostOptions o = host_options(2);
    // The options are read when the host is built, so tagging has to be switched off before that;
    // the fixture above cannot be used here.
    o.tagged_messages = false;
    TestHost host(o);
    int ann = on_line(host, "Ann");
    host.type(ann, "=L 2");
    EXPECT_TRUE(has(host.take(ann), "Changing your language")) << "told in the old language";
    host.type(ann, "=TD");
    std::string seen = host.take(ann);
    EXPECT_TRUE(has(seen, "Es ist ")) << seen;
    EXPECT_TRUE(has(seen, "Hauptmenü")) << "the host's own texts follow";
    host.type(ann, "=L 1");
    // The notice is again in the language being left, which is now German.
    EXPECT_TRUE(has(host.take(ann), "Deine Sprache wird gewechselt"));
    host.type(ann, "=TD");
    EXPECT_TRUE(has(host.take(ann), "It is "));
}

// ---- calendar -----------------------------------------------------------------------

struct CalendarCase {
    int year, month, day;
    std::string expected;  // a part of the output
    std::string absent;    // "" = nothing
};

class Calendar : public ::testing::TestWithParam<CalendarCase> {};

// Each heading's argument is itself a tagged message, the name of a weekday. The line break
// belongs to the constant, so a case that adds to it also pins how the first week begins.
const std::string week_heading = "<404|<482>><404|<483>><404|<484>><404|<485>><404|<486>><404|<487>><404|<488>>\n";

TEST_P(Calendar, ShowsTheMonthWithTodayMarked)
{
    const CalendarCase &c = GetParam();
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    // The calendar has no date argument: the month it shows and the day it marks both come from
    // this clock.
    host.set_clock(c.year, c.month, c.day, 10, 0);
    host.type(ann, "=CL");
    const std::string cal = host.take(ann);
    EXPECT_TRUE(has(cal, c.expected)) << cal;
    if (!c.absent.empty()) {
        EXPECT_FALSE(has(cal, c.absent)) << cal;
    }
    // Today carries 405 and the other days 406. The closing bracket keeps day 3 from matching day
    // 31.
    EXPECT_TRUE(has(cal, "<405|" + std::to_string(c.day) + ">")) << cal;
    EXPECT_FALSE(has(cal, "<406|" + std::to_string(c.day) + ">")) << cal;
    EXPECT_TRUE(has(cal, "<407>")) << cal;
}

// The indent is four blanks for each weekday skipped: a month starting on a Tuesday passes over
// Sunday and Monday, hence the eight blanks. 27 February 2027 is a Saturday, so the line breaks
// after it and the 28th stands alone. An absent part such as "|29>" leaves out the tag number and
// so rules the day out both as today and as any other day.
INSTANTIATE_TEST_SUITE_P(Months, Calendar,
                         ::testing::Values(
                             // 1 February 2028 is a Tuesday; 2028 is a leap year.
                             CalendarCase{2028, 2, 10, "<403|<471>|2028>", ""},
                             CalendarCase{2028, 2, 29, week_heading + "        <406|1>", "<406|30>"},
                             CalendarCase{2027, 2, 3, "<406|27>\n<406|28><407>", "|29>"},
                             // Gregorian: 2100 is no leap year, 2000 was.
                             CalendarCase{2100, 2, 3, "<406|28><407>", "|29>"},
                             CalendarCase{2000, 2, 3, "<406|28><406|29><407>", "|30>"},
                             // 1 August 2027 is a Sunday: no indent, and the 8th starts a new line.
                             CalendarCase{2027, 8, 15, week_heading + "<406|1>", ""},
                             CalendarCase{2027, 8, 16, "<406|7>\n<406|8>", ""},
                             CalendarCase{2027, 8, 31, "<406|28>\n<406|29><406|30><405|31><407>", ""}));

}  // namespace
