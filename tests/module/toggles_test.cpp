// The preference toggles through the in-process test host with tagged
// messages: each flips, answers, and what it stores lasts to the next logon.
#include <gtest/gtest.h>

#include <string>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

int relogon(TestHost &host, int chan, const std::string &id)
{
    host.hangup(chan);
    chan = host.logon(id);
    host.take(chan);
    return chan;
}

struct FlipCase {
    const char *command;
    const char *first;   // answer to the first use on a new user
    const char *second;  // answer to the second
};

class Flip : public ::testing::TestWithParam<FlipCase> {};

// Options 84 and 85 (notice defaults) are off in the default file.
TEST_P(Flip, AnswersAlternateAndTheSettingSurvivesLogon)
{
    // The logon sits between the first and second use: had the setting been lost, the first answer
    // would come again. For =A the sequence is 157, logon, 158, 157, so the third use also shows
    // that the toggle returns to its start.
    const FlipCase &c = GetParam();
    TestHost host(host_options(2, {{84, "no"}, {85, "no"}}));
    int ann = on_line(host, "Ann");
    host.type(ann, c.command);
    EXPECT_TRUE(has(host.take(ann), c.first)) << c.command;
    ann = relogon(host, ann, "Ann");
    host.type(ann, c.command);
    EXPECT_TRUE(has(host.take(ann), c.second)) << c.command;
    host.type(ann, c.command);
    EXPECT_TRUE(has(host.take(ann), c.first)) << c.command;
}

// `first` is the answer that leaves a new user's default, so it depends on the starting state; =E
// answers 166 before 165.
INSTANTIATE_TEST_SUITE_P(Commands, Flip,
                         ::testing::Values(FlipCase{"=A", "<157>", "<158>"}, FlipCase{"=B", "<159>", "<160>"},
                                           FlipCase{"=E", "<166>", "<165>"}, FlipCase{"=NF", "<167>", "<168>"},
                                           FlipCase{"=NO", "<169>", "<170>"}, FlipCase{"=QT", "<250>", "<251>"},
                                           // Test-host users start without screen pause.
                                           FlipCase{"=SP", "<171>", "<172>"}));

TEST(Notices, OnlyTheLetterFPicksTheLogoffNotice)
{
    TestHost host(host_options(2, {{84, "no"}, {85, "no"}}));
    int ann = on_line(host, "Ann");
    struct {
        // The order of the rows matters, since all run in one session. The four F lines share one
        // flag whatever their case and alternate 167, 168, 167, 168. The O lines then begin with
        // their own first answer, 169, so they work on a separate flag.
        const char *line, *answer;
    } cases[] = {{"=nf", "<167>"}, {"=NF", "<168>"}, {"=nF", "<167>"},
                 {"=Nf", "<168>"}, {"=NO", "<169>"}, {"=no", "<170>"}};
    for (auto &c : cases) {
        host.type(ann, c.line);
        EXPECT_TRUE(has(host.take(ann), c.answer)) << c.line;
    }
}

TEST(Notices, TheReceiversOwnLogonFlagDecides)
{
    // Option 83 is on in both halves of the test, so it cannot account for the difference; only
    // Ann's own =NO changes between them.
    TestHost host(host_options(3, {{83, "yes"}, {84, "no"}}));
    int ann = on_line(host, "Ann");
    host.add_user("Ben");
    int ben = host.logon("Ben");
    // The open prefix matches any tag from 230 to 239, not just the 231 expected below.
    EXPECT_FALSE(has(host.take(ann), "<23"));
    host.type(ann, "=NO");
    host.take(ann);
    host.hangup(ben);
    ben = host.logon("Ben");
    EXPECT_TRUE(has(host.take(ann), "<231|Ben|"));
}

TEST(Busy, BusyFromTheMomentOfLogon)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    int ben = on_line(host, "Ben");
    host.type(ben, "=B");
    // Ben does nothing after this logon, so what follows can only come from the stored busy
    // setting.
    ben = relogon(host, ben, "Ben");
    // Neither user has chosen a channel, so both are on the same default one, and only Ben's busy
    // state keeps the line from him.
    host.type(ann, "!hi");
    EXPECT_FALSE(has(host.take(ben), "<208|"));
    // The sender of a page gets an answer naming the busy user.
    host.type(ann, "=P ben");
    EXPECT_TRUE(has(host.take(ann), "<265|Ben>"));
}

TEST(Ibm, SwitchesToIbmAndBack)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, "=D");
    std::string first = host.take(ann);
    host.type(ann, "=D");
    std::string second = host.take(ann);
    // A terminal (0) becomes IBM and then terminal again; an IBM PC (1)
    // goes to terminal and back: either way the two answers differ.
    EXPECT_TRUE((has(first, "<161>") && has(second, "<162>")) || (has(first, "<162>") && has(second, "<161>")))
        << first << second;
}

TEST(Handle, SetCutAndRemoved)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    int ben = on_line(host, "Ben");
    host.type(ann, "=UH The Mighty Ann");
    EXPECT_TRUE(has(host.take(ann), "<276>"));
    // Ben reads the handle through =I, which shows what others see and not just the answer to =UH.
    // The spaces within the handle are kept.
    host.type(ben, "=I ann");
    EXPECT_TRUE(has(host.take(ben), "<180|Ann|The Mighty Ann|"));

    std::string long_handle = "abcdefghijklmnopqrstuvwxyz0123456789";
    host.type(ann, "=UH " + long_handle);
    host.take(ann);
    host.type(ben, "=I ann");
    // The handle typed has 36 characters and 29 are kept, up to the digit 2. The closing bar in
    // the expected text makes the cut exact: a 30th character would stand before it.
    EXPECT_TRUE(has(host.take(ben), "<180|Ann|" + long_handle.substr(0, 29) + "|"));

    host.type(ann, "=UH");
    EXPECT_TRUE(has(host.take(ann), "<277>"));
    host.type(ben, "=I ann");
    EXPECT_TRUE(has(host.take(ben), "<180|Ann||"));
}

struct ChannelCase {
    const char *line;
    const char *listing;  // what the chat prefix alone shows afterwards
};

class ChannelArgument : public ::testing::TestWithParam<ChannelCase> {};

// The number is cut to 16 bits and read as signed: 65541 is 65536 + 5 and gives channel 5, while
// -5 stays -5. A word that is no number gives 0 and is not refused.
TEST_P(ChannelArgument, KeepsTheLow16Bits)
{
    const ChannelCase &c = GetParam();
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, c.line);
    host.type(ann, "!");
    EXPECT_TRUE(has(host.take(ann), c.listing)) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Lines, ChannelArgument,
                         ::testing::Values(ChannelCase{"=T 0", "<191|0>"}, ChannelCase{"=T abc", "<191|0>"},
                                           ChannelCase{"=T 65541", "<191|5>"}, ChannelCase{"=T -5", "<191|-5>"},
                                           ChannelCase{"=T 9", "<191|9>"}));

TEST(ChatChannel, WrongWordCountShowsUsage)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    for (const char *line : {"=T", "=T 5 6"}) {
        host.type(ann, line);
        std::string got = host.take(ann);
        EXPECT_TRUE(has(got, "<209>")) << line;
    }
    // Still channel 1, the default: neither line changed it, and "=T 5 6" did not take its first
    // number.
    host.type(ann, "!");
    EXPECT_TRUE(has(host.take(ann), "<191|1>"));
}

TEST(ChatChannel, ChoiceLastsToTheNextLogon)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, "=T 42");
    // A new session without the stored choice would show the default 1 and not 42.
    ann = relogon(host, ann, "Ann");
    host.type(ann, "!");
    EXPECT_TRUE(has(host.take(ann), "<191|42>"));
}

TEST(Relog, AtTheTopLevelRelogsAtOnce)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, "=RE");
    EXPECT_TRUE(has(host.take(ann), "Relogging..."));
    // Checks the same channel number as before: the relog keeps the connection and needs no new
    // logon from the test.
    EXPECT_TRUE(host.on_line(ann));
}

}  // namespace
