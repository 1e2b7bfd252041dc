// The global-command hook and the command help: which lines it takes, which
// it leaves to the host, and the checks made before a handler runs.
#include <cstring>
#include <fstream>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// Module messages are tags beginning "<"; a line the hook left to the host
// gets none of them.
// The module's lines under the host's main menu are the host's showing, not
// an answer of the module.
bool module_answered(std::string out)
{
    // The inner loop searches from the start again after each erase and ends at npos; every pass
    // shortens the string, so it cannot run forever. A line the host answered with nothing but its
    // menu and these three hints is left without a "<".
    for (const char *hint : {"<496>", "<497>", "<498|#>"})
        for (std::size_t at; (at = out.find(hint)) != std::string::npos;) out.erase(at, std::strlen(hint));
    return has(out, "<");
}

// One listing heading, <352>, answers H in both cases and its twin "?". The closing "=HX" shows
// that a command name followed by further letters is no match.
TEST(Dispatch, CommandNamesMatchInAnyCaseButOnlyWhole)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    for (const char *line : {"=h", "=H", "=?"}) {
        host.type(ann, line);
        EXPECT_TRUE(has(host.take(ann), "<352>")) << line;
    }
    // Not a command: the prefix and a word are a quick note, and "HX" is
    // nobody's user id, so the host gets the line.
    host.type(ann, "=HX");
    EXPECT_FALSE(has(host.take(ann), "<352>"));
}

// With no notes stored, <241> is the sign that the command ran. "=QNX" must not give it, because
// QN is only the start of that word.
TEST(Dispatch, QuickNoteCommandInAnyCase)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    for (const char *line : {"=qn", "=QN", "=Qn"}) {
        host.type(ann, line);
        EXPECT_TRUE(has(host.take(ann), "<241>")) << line;  // the box is empty
    }
    host.type(ann, "=QNX");
    EXPECT_FALSE(has(host.take(ann), "<241>"));
}

// Option 86 holds the command prefix, "=" in the other tests. The account named "go" makes "/go
// hello" a possible quick note, so the loop shows that neither a command nor a note takes the
// line. "/h" at the end proves that the slash really is the prefix; without it the loop could pass
// with a prefix that had no effect.
TEST(Dispatch, SlashGoIsNeverTakenEvenWithSlashAsPrefix)
{
    TestHost host(host_options(2, {{86, "/"}}));
    host.add_user("go");
    int ann = on_line(host, "Ann");
    for (const char *line : {"/go hello", "/GO hello", "/gO hello", "/Go"}) {
        host.type(ann, line);
        EXPECT_FALSE(module_answered(host.take(ann))) << line;
    }
    host.type(ann, "/h");
    EXPECT_TRUE(has(host.take(ann), "<352>"));
}

// All three prefixes are "=" here, so only the order of the tests decides. "=H" matches a command
// and wins; "=Ben hello" matches none and becomes the chat line "Ben hello" with the name left in
// it, although Ben is on line and could have been sent a note.
TEST(Dispatch, WithOneCharacterForAllThreePrefixesCommandsWorkAndChatTakesTheRest)
{
    TestHost host(host_options(3, {{86, "="}, {87, "="}, {88, "="}}));
    int ben = on_line(host, "Ben");
    int ann = on_line(host, "Ann");
    host.type(ann, "=H");
    EXPECT_TRUE(has(host.take(ann), "<352>"));
    host.type(ann, "=Ben hello");
    EXPECT_TRUE(has(host.take(ben), "<208|Ann|Ben hello>")) << "the chat test comes before the quick note";
}

// The empty line is included because it has no first character to compare with a prefix.
TEST(Dispatch, UnprefixedLinesAndEmptyLinesGoToTheHost)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    for (const char *line : {"h", "hello there", ""}) {
        host.type(ann, line);
        EXPECT_FALSE(module_answered(host.take(ann))) << '"' << line << '"';
    }
}

// Option 20 names the key for H. With a key that Ann does not hold, the module gives no refusal of
// its own: the line passes on as if it were no command.
TEST(Dispatch, ACommandWithoutItsKeyGoesOnToTheHost)
{
    TestHost host(host_options(2, {{20, "NOSUCHKEY"}}));
    int ann = on_line(host, "Ann");
    host.type(ann, "=H");
    EXPECT_FALSE(module_answered(host.take(ann)));
}

// The list has one <212> line for each user, the asking one included, so Ann and Ben make two.
// Text after the prefix, with or without a space, means that the list is not shown.
TEST(Dispatch, TheOnlinePrefixAloneShowsWhoIsOnline)
{
    TestHost host(host_options(3));
    on_line(host, "Ben");
    int ann = on_line(host, "Ann");
    host.type(ann, "#");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "<210|"));
    EXPECT_EQ(count_of(out, "<212>"), 2);
    for (const char *line : {"# more", "#more"}) {
        host.type(ann, line);
        EXPECT_FALSE(has(host.take(ann), "<210|")) << line;
    }
}

// Option 36 guards the bare prefix, and a missing key sends the line on to the host just as it
// does for a command.
TEST(Dispatch, TheOnlinePrefixNeedsItsKey)
{
    TestHost host(host_options(2, {{36, "NOSUCHKEY"}}));
    int ann = on_line(host, "Ann");
    host.type(ann, "#");
    EXPECT_FALSE(module_answered(host.take(ann)));
}

// Option 101 is the highest level let through. With 1, "heck" (level 1) passes and "darn" (level
// 2) is refused.
class Profanity : public ::testing::Test {
protected:
    Profanity() : host(host_options(3, {{101, "1"}}))
    {
        // The data directory is known only once the host exists, so the word list is written
        // afterwards and the restart makes the module read it. The users come on line after that
        // restart, which keeps their channel numbers valid for the tests.
        std::ofstream(host.data_dir() / "profanity.txt") << "darn 2\nheck 1\n";
        host.restart();
        ann = on_line(host, "Ann");
        ben = on_line(host, "Ben");
    }
    TestHost host;
    int ann, ben;
};

TEST_F(Profanity, AChatLineAboveTheLimitIsRefused)
{
    host.type(ann, "!darn it");
    EXPECT_TRUE(has(host.take(ann), "<400>"));
    EXPECT_FALSE(has(host.take(ben), "darn"));
    host.type(ann, "!heck it");
    std::string out = host.take(ann);
    EXPECT_FALSE(has(out, "<400>"));
    EXPECT_TRUE(has(out, "<208|Ann|heck it>")) << "a line within the limit reaches the channel";
}

// Without the word check this line would ask for help on "darn" and get either a help text, <399>,
// or the answer for an unknown word, <351|darn>. The search for "<351" leaves the word out so that
// any such answer counts.
TEST_F(Profanity, ACommandLineAboveTheLimitRunsNoHandler)
{
    host.type(ann, "=H darn");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "<400>"));
    EXPECT_FALSE(has(out, "<399>"));
    EXPECT_FALSE(has(out, "<351"));
}

// Option 3 names the chat key.
TEST(Dispatch, AChatLineWithoutTheChatKeyGoesToTheHost)
{
    TestHost host(host_options(2, {{3, "NOSUCHKEY"}}));
    int ann = on_line(host, "Ann");
    host.type(ann, "!hello");
    EXPECT_FALSE(module_answered(host.take(ann)));
}

// ---- help and listing ----------------------------------------------------------------

TEST(Help, OnOneCommand)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    struct {
        const char *line, *answer;
    } cases[] = {
        {"=H =no", "<399><332>"},  // NO shares the text of NF
        {"=H =U", "<399><341>"},  {"=? =h", "<399><331>"},
        {"=H qn", "<399><316>"},  // the prefix may be left out
        {"=H zz", "<351|zz>"},    {"=H =zz", "<351|=zz>"},  {"=H qnx", "<351|qnx>"}, {"=H !", "<307>"},
        // The preference editor is no command, yet asked about it is explained.
        {"=H config", "<399><531>"}, {"=H =CONFIG", "<399><531>"},
    };
    // Each answer is taken before the next line is typed, so one case cannot pass on the output of
    // another.
    for (auto &c : cases) {
        host.type(ann, c.line);
        std::string out = host.take(ann);
        EXPECT_TRUE(has(out, c.answer)) << c.line << ": " << out;
    }
}

// H keeps its own key here; only the keys behind U and chat are withheld. Asking about either is
// answered with <188>, not passed to the host as typing the command itself would be.
TEST(Help, OnACommandWhoseKeyTheUserLacks)
{
    TestHost host(host_options(2, {{36, "NOSUCHKEY"}, {3, "NOSUCHKEY"}}));
    int ann = on_line(host, "Ann");
    host.type(ann, "=H =U");
    EXPECT_TRUE(has(host.take(ann), "<188>"));
    host.type(ann, "=H !");
    EXPECT_TRUE(has(host.take(ann), "<188>"));
}

TEST(Help, TheListingFollowsTheKeysInItsFixedOrder)
{
    TestHost host(host_options(2));
    int ann = on_line(host, "Ann");
    host.type(ann, "=H");
    std::string out = host.take(ann);
    size_t heading = out.find("<352>"), h = out.find("<359>"), u = out.find("<377>"), chat = out.find("<398>"),
           editor = out.find("<530>"), online = out.find("<150|#>");
    // These checks must come before the comparisons: find returns npos for a missing tag, and as
    // npos is the largest size_t, a missing later line would still satisfy EXPECT_LT.
    ASSERT_NE(heading, std::string::npos);
    ASSERT_NE(h, std::string::npos);
    ASSERT_NE(u, std::string::npos);
    ASSERT_NE(chat, std::string::npos);
    ASSERT_NE(editor, std::string::npos) << "the preference editor is named too";
    ASSERT_NE(online, std::string::npos);
    EXPECT_LT(heading, h);
    EXPECT_LT(h, u);
    EXPECT_LT(u, chat);
    EXPECT_LT(chat, editor);
    EXPECT_LT(editor, online);
    EXPECT_EQ(count_of(out, "<359>"), 1) << "? shares the line of H";
    EXPECT_FALSE(has(out, "<381>")) << "no sysop lines without the sysop keys";
}

TEST(Help, ASysopSeesTheSysopLinesAfterTheUserLines)
{
    TestHost host(host_options(2));
    TestAccount sysop;
    sysop.keys = {"SYSOP"};
    int boss = on_line(host, "Boss", sysop);
    host.type(boss, "=H");
    std::string out = host.take(boss);
    size_t online = out.find("<150|#>"), lookup = out.find("<386>");
    ASSERT_NE(online, std::string::npos);
    ASSERT_NE(lookup, std::string::npos);
    EXPECT_LT(online, lookup);
}

// H itself needs a key, so "no keys" is a user who holds just that one.
TEST(Help, AUserWithoutOtherKeysSeesOnlyTheFrame)
{
    // Options 2 to 52 except 20 all get a key that nobody holds, which leaves H as the one usable
    // command.
    std::map<int, std::string> none;
    for (int k = 2; k <= 52; ++k)
        if (k != 20) none[k] = "NOSUCHKEY";
    TestHost host(host_options(2, none));
    int ann = on_line(host, "Ann");
    host.type(ann, "=H");
    std::string out = host.take(ann);
    EXPECT_TRUE(has(out, "<352>"));
    EXPECT_TRUE(has(out, "<359>"));
    EXPECT_TRUE(has(out, "<530>"));
    EXPECT_TRUE(has(out, "<150|#>"));
    // Each tag opens with one "<", so four means the heading, the line of H, the preference editor
    // and the online prefix, and nothing else. The online line stays although its key, option 36,
    // is among those withheld.
    EXPECT_EQ(count_of(out, "<"), 4) << out;
}

}  // namespace
